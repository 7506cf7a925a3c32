// Collision debugging: the cm_ cvars, drawing collision models into the
// session's render world, and the timing harness the game module drives.
#include <cmath>
#include <cstdio>
#include <vector>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/Timer.h"
#include "library/geometry/TraceModel.h"
#include "library/geometry/Winding.h"
#include "library/math/Angles.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"
#include "renderer/RenderWorld.h"

// Shows collision models as arrows or filled polygons and measures how long batches of traces
// take, both steered by the cvars below. DrawModel moves the viewer into model space and raises
// checkCount; DrawNodePolygons then walks the tree and hands accepted polygons to DrawPolygon,
// which passes undrawn edges to DrawEdge. Stamps keep shared polygons and edges from being drawn
// twice. DebugOutput is a separate path: it scatters end points around a start position, times
// translations and optionally rotations, and keeps running totals in statics between calls.
static koCVar cm_drawMask("cm_drawMask", "none", CVF_GAME | CVF_STATIC, "collision mask",
                          cm_contentsNameByIndex, koCmdSystem::ArgCompletion_String<cm_contentsNameByIndex>);
static koCVar cm_drawColor("cm_drawColor", "1 0 0 .5", CVF_GAME | CVF_STATIC,
                           "color used to draw the collision models");
static koCVar cm_drawFilled("cm_drawFilled", "0", CVF_GAME | CVF_STATIC | CVF_BOOL, "draw filled polygons",
                            koCmdSystem::ArgCompletion_Boolean);
static koCVar cm_drawInternal("cm_drawInternal", "1", CVF_GAME | CVF_STATIC | CVF_BOOL,
                              "draw internal edges green", koCmdSystem::ArgCompletion_Boolean);
static koCVar cm_drawNormals("cm_drawNormals", "0", CVF_GAME | CVF_STATIC | CVF_BOOL,
                             "draw polygon and edge normals", koCmdSystem::ArgCompletion_Boolean);
static koCVar cm_backFaceCull("cm_backFaceCull", "0", CVF_GAME | CVF_STATIC | CVF_BOOL,
                              "cull back facing polygons", koCmdSystem::ArgCompletion_Boolean);
static koCVar cm_debugCollision("cm_debugCollision", "0", CVF_GAME | CVF_STATIC | CVF_BOOL,
                                "debug the collision detection", koCmdSystem::ArgCompletion_Boolean);

static koCVar cm_testCollision("cm_testCollision", "0", CVF_GAME | CVF_STATIC | CVF_BOOL, "",
                               koCmdSystem::ArgCompletion_Boolean);
static koCVar cm_testRotation("cm_testRotation", "1", CVF_GAME | CVF_STATIC | CVF_BOOL, "",
                              koCmdSystem::ArgCompletion_Boolean);
// Index handed to GetCollisionModel; when that yields no model, the run is skipped.
static koCVar cm_testModel("cm_testModel", "0", CVF_GAME | CVF_STATIC | CVF_INTEGER, "");
// Number of traces in one timed batch. Zero or less means no run.
static koCVar cm_testTimes("cm_testTimes", "1000", CVF_GAME | CVF_STATIC | CVF_INTEGER, "");
static koCVar cm_testRandomMany("cm_testRandomMany", "0", CVF_GAME | CVF_STATIC | CVF_BOOL, "",
                                koCmdSystem::ArgCompletion_Boolean);
// Written while cm_testWalk is on and read while it is off, so turning walking off keeps timing at
// the last position, rounded to two decimals.
static koCVar cm_testOrigin("cm_testOrigin", "0 0 0", CVF_GAME | CVF_STATIC, "");
// Acts as a one-shot switch: DebugOutput clears the totals and sets it back to 0.
static koCVar cm_testReset("cm_testReset", "0", CVF_GAME | CVF_STATIC | CVF_BOOL, "",
                           koCmdSystem::ArgCompletion_Boolean);
// Lower corner first, then upper corner, as six numbers.
static koCVar cm_testBox("cm_testBox", "-16 -16 0 16 16 64", CVF_GAME | CVF_STATIC, "");
static koCVar cm_testBoxRotation("cm_testBoxRotation", "0 0 0", CVF_GAME | CVF_STATIC, "");
static koCVar cm_testWalk("cm_testWalk", "1", CVF_GAME | CVF_STATIC | CVF_BOOL, "",
                          koCmdSystem::ArgCompletion_Boolean);
// Reach along each axis, not a trace length: 1024 spreads end points through a cube, whose corners
// are about 1774 units from the start.
static koCVar cm_testLength("cm_testLength", "1024", CVF_GAME | CVF_STATIC | CVF_FLOAT, "");
static koCVar cm_testRadius("cm_testRadius", "64", CVF_GAME | CVF_STATIC | CVF_FLOAT, "");
static koCVar cm_testAngle("cm_testAngle", "60", CVF_GAME | CVF_STATIC | CVF_FLOAT, "");

// Parsed from cm_drawColor whenever that changes.
static koVec4 cm_color(1.0f, 0.0f, 0.0f, 0.5f);

// ---------------------------------------------------------------------------
// Drawing

void koCollisionModelLocal::DrawModel(const koVec3& origin, const koMat3& axis, const koVec3& viewOrigin,
                                      float radius) {
    // Returning before the colour check leaves the cvar marked as modified, so a change made
    // meanwhile is picked up once there is a world to draw in.
    if (cm_sessionRenderWorld() == nullptr) {
        return;
    }
    if (cm_drawColor.IsModified()) {
        // Components the text does not hold keep their colour.
        sscanf(cm_drawColor.GetString(), "%f %f %f %f", &cm_color.x, &cm_color.y, &cm_color.z, &cm_color.w);
        cm_drawColor.ClearModified();
    }
    const koVec3 relative = viewOrigin - origin;
    // Dot products with the axis rows undo the model's rotation, so culling can use the stored
    // model data unchanged. With rows (0,1,0), (-1,0,0) and (0,0,1), a viewer at relative (0,10,0)
    // becomes (10,0,0).
    const koVec3 viewPos(axis[0] * relative, axis[1] * relative, axis[2] * relative);
    // Trace queries stamp the same polygons and edges, so drawing needs a fresh count of its own
    // or recently tested ones would be missing.
    collisionModelManagerLocal.checkCount++;
    collisionModelManagerLocal.DrawNodePolygons(this, node, origin, axis, viewPos, radius);
}

// Recurses into children[1] and loops on into children[0], which limits the recursion depth.
// Polygons are looked for on inner nodes as well as leaves, so the list is handled before the leaf
// check. A radius of 0 turns off distance culling and visits the whole tree.
void koCollisionModelManagerLocal::DrawNodePolygons(koCollisionModelLocal* model, cm_node_s* node,
                                                    const koVec3& origin, const koMat3& axis,
                                                    const koVec3& viewPos, float radius) {
    // The value list keeps the integer a row of the table.
    const int drawFlag = cm_contentsFlagByIndex[cm_drawMask.GetInteger()];
    while (node != nullptr) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            if (radius != 0.0f) {
                bool outside = false;
                for (int i = 0; i < 3; i++) {
                    // Compares boxes axis by axis, so the kept region is a cube around the viewer.
                    // With the viewer at 0 and radius 100, a polygon spanning 120 to 150 is
                    // dropped and one spanning 90 to 150 stays.
                    if (p->bounds[0][i] > viewPos[i] + radius || p->bounds[1][i] < viewPos[i] - radius) {
                        outside = true;
                        break;
                    }
                }
                if (outside) {
                    continue;
                }
            }
            // A polygon can be referenced from several nodes; the stamp set after drawing stops
            // the later references.
            if (p->checkCount == checkCount) {
                continue;
            }
            if ((p->contents & drawFlag) == 0) {
                continue;
            }
            DrawPolygon(model, p, origin, axis, viewPos);
            p->checkCount = checkCount;
        }
        if (node->planeType == -1) {
            break;
        }
        if (radius == 0.0f) {
            DrawNodePolygons(model, node->children[1], origin, axis, viewPos, radius);
            node = node->children[0];
            continue;
        }
        const float c = viewPos[node->planeType];
        // Descends one side when the cube around the viewer lies wholly there. With a split at 50
        // and radius 20, a viewer at 80 needs just children[0], as 80 > 70, while one at 60 needs
        // both.
        if (c > node->planeDist + radius) {
            node = node->children[0];
        } else if (c < node->planeDist - radius) {
            node = node->children[1];
        } else {
            DrawNodePolygons(model, node->children[1], origin, axis, viewPos, radius);
            node = node->children[0];
        }
    }
}

// Expects viewPos in model space but draws in world space, using origin and axis. The optional
// normal is drawn first, then either the filled polygon or those of its edges not yet drawn.
void koCollisionModelManagerLocal::DrawPolygon(koCollisionModelLocal* model, cm_polygon_s* p,
                                               const koVec3& origin, const koMat3& axis,
                                               const koVec3& viewPos) {
    koRenderWorld* rw = cm_sessionRenderWorld();
    if (rw == nullptr || p->numEdges <= 0) {
        return;
    }
    if (cm_backFaceCull.GetBool()) {
        const koVec3& corner = model->vertices[model->EdgeStart(p->edges[0])].point;
        // The vector runs from the viewer to a corner, so a positive product means the normal
        // points away from the viewer. Any corner will do, since they all lie in the polygon's
        // plane.
        if ((corner - viewPos) * p->plane.Normal() > 0.0f) {
            return;
        }
    }
    const bool rotated = CM_IsRotated(axis);
    if (cm_drawNormals.GetBool()) {
        koVec3 center(0.0f, 0.0f, 0.0f);
        for (int i = 0; i < p->numEdges; i++) {
            center += model->vertices[model->EdgeStart(p->edges[i])].point;
        }
        center *= 1.0f / static_cast<float>(p->numEdges);
        // The tip is found in model space and turned together with the centre, so the arrow keeps
        // its length of 5 under a pure rotation.
        koVec3 end = center + 5.0f * p->plane.Normal();
        if (rotated) {
            center *= axis;
            end *= axis;
        }
        rw->DebugArrow(colorMagenta, center + origin, end + origin, 1, 0);
    }
    if (cm_drawFilled.GetBool()) {
        koFixedWinding winding;
        // Corners are added last to first, giving the winding the opposite order to the polygon's
        // edges.
        for (int i = p->numEdges - 1; i >= 0; i--) {
            winding.AddPoint(origin + model->vertices[model->EdgeStart(p->edges[i])].point * axis);
        }
        rw->DebugPolygon(cm_color, winding, 0, false);
        // Filled drawing replaces the outline, so edges and their normals are not drawn in this
        // mode.
        return;
    }
    for (int i = 0; i < p->numEdges; i++) {
        const int edgeNum = p->edges[i];
        cm_edge_s* edge = model->edges + (edgeNum < 0 ? -edgeNum : edgeNum);
        // The first polygon drawn with a shared edge draws it; neighbours then find it stamped.
        // Polygons rejected by the mask do not stamp their edges, so an accepted neighbour still
        // shows them.
        if (edge->checkCount == checkCount) {
            continue;
        }
        edge->checkCount = checkCount;
        DrawEdge(model, edgeNum, origin, axis);
    }
}

// The sign of edgeNum decides which end the arrow starts from, while its size selects the edge
// record.
void koCollisionModelManagerLocal::DrawEdge(koCollisionModelLocal* model, int edgeNum, const koVec3& origin,
                                            const koMat3& axis) {
    koRenderWorld* rw = cm_sessionRenderWorld();
    if (rw == nullptr) {
        return;
    }
    const cm_edge_s* edge = model->edges + (edgeNum < 0 ? -edgeNum : edgeNum);
    koVec3 start = model->vertices[model->EdgeStart(edgeNum)].point;
    koVec3 end = model->vertices[model->EdgeEnd(edgeNum)].point;
    const bool rotated = CM_IsRotated(axis);
    if (rotated) {
        start *= axis;
        end *= axis;
    }
    start += origin;
    end += origin;
    // Being internal takes precedence over the user count: such an edge is green or hidden, even
    // with more than two users. Of the rest, those with more than two users are blue and the
    // others take the configured colour.
    if (edge->isInternal) {
        if (cm_drawInternal.GetBool()) {
            rw->DebugArrow(colorGreen, start, end, 1, 0);
        }
    } else if (edge->numUsers > 2) {
        rw->DebugArrow(colorBlue, start, end, 1, 0);
    } else {
        rw->DebugArrow(cm_color, start, end, 1, 0);
    }
    // Independent of the branch above, so the normal of an internal edge shows even when the edge
    // itself is hidden.
    if (cm_drawNormals.GetBool()) {
        const koVec3 mid = (start + end) * 0.5f;
        // The normal turns with the model the way its vertices do.
        const koVec3 normal = rotated ? edge->normal * axis : edge->normal;
        rw->DebugArrow(colorCyan, mid, mid + 5.0f * normal, 1, 0);
    }
}

// ---------------------------------------------------------------------------
// The timing harness

static int min_translation = 999999;
// The extremes start out reversed so that the first run replaces both: a first time of 12 ms
// becomes minimum and maximum alike.
static int max_translation = -999999;
static int num_translation = 0;
static int total_translation = 0;
static int min_rotation = 999999;
static int max_rotation = -999999;
static int num_rotation = 0;
static int total_rotation = 0;
// Shared by DebugOutput and CM_RandomEndPoints, and kept between calls. Components missing from
// the cm_testOrigin text therefore keep their last value.
static koVec3 start(0.0f, 0.0f, 0.0f);

// Fills the end points: each gets its own random offset, or all share the
// first one when cm_testRandomMany is set.
static void CM_RandomEndPoints(koRandom& random, std::vector<koVec3>& testend, float reach) {
    const int count = static_cast<int>(testend.size());
    // This mode draws three random numbers in total instead of three per point, so the rotation
    // axis taken later from the same generator differs between the modes. It writes testend[0], so
    // the list must not be empty.
    if (cm_testRandomMany.GetBool()) {
        testend[0] = start;
        for (int j = 0; j < 3; j++) {
            testend[0][j] += random.NextSignedFloat() * reach;
        }
        for (int i = 1; i < count; i++) {
            testend[i] = testend[0];
        }
        return;
    }
    for (int i = 0; i < count; i++) {
        testend[i] = start;
        for (int j = 0; j < 3; j++) {
            testend[i][j] += random.NextSignedFloat() * reach;
        }
    }
}

// "%4d" for counts below 10000, else thousands as "%3dK".
static koStr CM_CountLabel(int times) {
    // The division drops the remainder, so 12500 is shown as 12K.
    return times >= 10000 ? va("%3dK", times / 1000) : va("%4d", times);
}

// Does one complete timing run per call while cm_testCollision is on: settings are read,
// translations timed and printed, then rotations if enabled. The trace results themselves are
// discarded.
void koCollisionModelManagerLocal::DebugOutput(const koVec3& origin) {
    if (!cm_testCollision.GetBool()) {
        return;
    }
    koCollisionModel* model = GetCollisionModel(cm_testModel.GetInteger());
    const int times = cm_testTimes.GetInteger();
    // A slot outside the table, no loaded map or nothing to time: no run.
    if (model == nullptr || times <= 0) {
        return;
    }
    // Allocated once and filled ahead of the timers, so neither memory nor random numbers count
    // towards the measured time.
    std::vector<koVec3> testend(times);

    // At this point start still holds the previous call's position. A run made from a NaN position
    // is thus wiped from the totals on the next walking call.
    if (cm_testReset.GetBool() ||
        (cm_testWalk.GetBool() && (std::isnan(start.x) || std::isnan(start.y) || std::isnan(start.z)))) {
        total_translation = total_rotation = 0;
        num_translation = num_rotation = 0;
        min_translation = min_rotation = 999999;
        max_translation = max_rotation = -999999;
        cm_testReset.SetBool(false);
    }
    if (cm_testWalk.GetBool()) {
        start = origin;
        cm_testOrigin.SetString(va("%1.2f %1.2f %1.2f", start.x, start.y, start.z));
    } else {
        sscanf(cm_testOrigin.GetString(), "%f %f %f", &start.x, &start.y, &start.z);
    }

    // Components the cvars do not hold keep those of the default box and angles.
    koBounds bounds(koVec3(-16.0f, -16.0f, 0.0f), koVec3(16.0f, 16.0f, 64.0f));
    sscanf(cm_testBox.GetString(), "%f %f %f %f %f %f", &bounds[0].x, &bounds[0].y, &bounds[0].z,
           &bounds[1].x, &bounds[1].y, &bounds[1].z);
    koAngles boxAngles(0.0f, 0.0f, 0.0f);
    sscanf(cm_testBoxRotation.GetString(), "%f %f %f", &boxAngles.pitch, &boxAngles.yaw, &boxAngles.roll);
    const koMat3 boxAxis = boxAngles.ToMat3();
    const koMat3 modelAxis(1, 0, 0, 0, 1, 0, 0, 0, 1);
    const koVec3 modelOrigin(0.0f, 0.0f, 0.0f);
    koTraceModel itm;
    itm.SetupBox(bounds);

    // The fixed seed repeats the same sequence of offsets on each call, so runs with the same
    // settings can be compared.
    koRandom random(0);
    const int mask = 9;  // solid and player clip
    const koStr label = CM_CountLabel(times);
    trace_s trace;

    CM_RandomEndPoints(random, testend, cm_testLength.GetFloat());
    koTimer timer;
    timer.Start();
    for (int i = 0; i < times; i++) {
        Translation(&trace, start, testend[i], &itm, boxAxis, mask, model, modelOrigin, modelAxis);
    }
    timer.Stop();
    // Fractions of a millisecond are cut off, so a small batch can read 0; a larger cm_testTimes
    // gives a more useful figure.
    int t = static_cast<int>(timer.Milliseconds());
    min_translation = t < min_translation ? t : min_translation;
    max_translation = t > max_translation ? t : max_translation;
    num_translation++;
    // The average comes from the running sum: runs of 10 and 15 ms print 12.5.
    total_translation += t;
    common->Printf("%s translations: %4d milliseconds, (min = %d, max = %d, av = %1.1f)\n", label.c_str(), t,
                   min_translation, max_translation,
                   static_cast<float>(total_translation) / static_cast<float>(num_translation));

    // From here on the points serve as centres of rotation scattered around the start, not as
    // destinations.
    CM_RandomEndPoints(random, testend, cm_testRadius.GetFloat());
    if (cm_testRotation.GetBool()) {
        koVec3 vec;
        // z is drawn without a sign while x and y are signed, which keeps the axis from pointing
        // downwards. The order of the draws matters for repeatable results.
        vec.z = random.NextFloat();
        vec.y = random.NextSignedFloat();
        vec.x = random.NextSignedFloat();
        vec.Normalize();
        // The origin given here is a placeholder; the loop sets a new centre before each trace.
        koRotation rotation(modelOrigin, vec, cm_testAngle.GetFloat());
        // The translation batch used the same timer, so its time is cleared before the rotations
        // are measured.
        timer.Clear();
        timer.Start();
        for (int i = 0; i < times; i++) {
            rotation.SetOrigin(testend[i]);
            Rotation(&trace, start, rotation, &itm, boxAxis, mask, model, modelOrigin, modelAxis);
        }
        timer.Stop();
        t = static_cast<int>(timer.Milliseconds());
        min_rotation = t < min_rotation ? t : min_rotation;
        max_rotation = t > max_rotation ? t : max_rotation;
        num_rotation++;
        total_rotation += t;
        common->Printf("%s rotation: %4d milliseconds, (min = %d, max = %d, av = %1.1f)\n", label.c_str(), t,
                       min_rotation, max_rotation,
                       static_cast<float>(total_rotation) / static_cast<float>(num_rotation));
    }
}
