#ifndef TW_COLLISION_TRACE_H
#define TW_COLLISION_TRACE_H

// Results of the collision queries. The game module reads these records
// directly, so field order, widths and offsets never change.

#include <cstddef>

#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koMaterial;
class wyDeclMatType;

enum contactType_t : int {
    CONTACT_NONE,          // no contact
    CONTACT_EDGE,          // a trace-model edge met a polygon edge
    CONTACT_MODEL_VERTEX,  // a vertex of the collision model met a trace-model polygon
    CONTACT_TRM_VERTEX     // a trace-model vertex met a polygon, or the trace model is inside a brush
};

struct contactInfo_t {
    contactType_t type;
    koVec3 point;    // world space
    koVec3 normal;   // world space, facing the trace model
    float distance;  // normal * x = distance on the contact plane
    int contents;
    const koMaterial* material;
    int modelFeature;
    int trmFeature;
    int callerNum;  // the caller's; only ever copied
    int callerId;
    const wyDeclMatType* materialType;

    contactInfo_t()
        : type(CONTACT_NONE),
          distance(0.0f),
          contents(0),
          material(nullptr),
          modelFeature(0),
          trmFeature(0),
          callerNum(0),
          callerId(0),
          materialType(nullptr) {}
};

static_assert(sizeof(contactInfo_t) == 72, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, point) == 4, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, normal) == 16, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, distance) == 28, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, contents) == 32, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, material) == 40, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, modelFeature) == 48, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, trmFeature) == 52, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, callerNum) == 56, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, callerId) == 60, "contactInfo_t layout");
static_assert(offsetof(contactInfo_t, materialType) == 64, "contactInfo_t layout");

struct trace_s {
    float fraction;  // 1 when nothing was hit
    koVec3 endPosition;
    koMat3 endAxis;
    contactInfo_t contact;  // meaningful only when fraction < 1
};

static_assert(sizeof(trace_s) == 128, "trace_s layout");
static_assert(offsetof(trace_s, endPosition) == 4, "trace_s layout");
static_assert(offsetof(trace_s, endAxis) == 16, "trace_s layout");
static_assert(offsetof(trace_s, contact) == 56, "trace_s layout");

#endif
