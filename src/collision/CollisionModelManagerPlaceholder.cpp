// Replaced by the collision model manager (map collision models, traces, contents and contacts).
#include "collision/CollisionModel.h"
#include "library/math/Vector.h"

// Answers the whole collision manager interface with nothing: no model is ever loaded or built,
// loads and conversions report null or false, and contents, contacts and model counts are zero. It
// keeps no state, so calls may come in any order and freeing is a no-op. The one instance is
// reached through the global collisionModelManager pointer, and callers have to cope with null
// models.
class koCollisionModelManagerPlaceholder : public koCollisionModelManager {
public:
    void LoadMap(const koMapFile*, bool) override {}
    void FreeMap(const char*) override {}
    koCollisionModel* LoadModel(const char*, const char*, bool) override { return nullptr; }
    void FreeModel(koCollisionModel*) override {}
    koCollisionModel* ModelFromTrm(const char*, const char*, const koTraceModel&, const koMaterial*) override {
        return nullptr;
    }
    bool TrmFromModel(const char*, const char*, koTraceModel&) override { return false; }
    // The trace result is left unwritten, here and in Rotation, so whatever the caller had in it
    // before the call is what it reads afterwards.
    void Translation(trace_s*, const koVec3&, const koVec3&, const koTraceModel*, const koMat3&, int,
                     koCollisionModel*, const koVec3&, const koMat3&) override {}
    void Rotation(trace_s*, const koVec3&, const koRotation&, const koTraceModel*, const koMat3&, int,
                  koCollisionModel*, const koVec3&, const koMat3&) override {}
    int Contents(const koVec3&, const koTraceModel*, const koMat3&, int, koCollisionModel*, const koVec3&,
                 const koMat3&) override {
        return 0;
    }
    int Contacts(contactInfo_t*, int, const koVec3&, const koVec6&, float, const koTraceModel*, const koMat3&, int,
                 koCollisionModel*, const koVec3&, const koMat3&) override {
        return 0;
    }
    void DebugOutput(const koVec3&) override {}
    const char* ContentsName(int) const override { return ""; }
    void ModelInfo(int) override {}
    void ListModels() override {}
    bool WriteCollisionModelForMapEntity(const koMapEntity*, const char*, bool) override { return false; }
    void DrawModel(koCollisionModel*, const koVec3&, const koMat3&, const koVec3&, const koMat3&, float) override {}
    int GetNumInlinedProcClipModels() override { return 0; }
    koCollisionModel* GetCollisionModel(int) override { return nullptr; }
    int PointContents(const koVec3, koCollisionModel*) override { return 0; }
};

static koCollisionModelManagerPlaceholder collisionModelManagerPlaceholder;
// An address of a static object is a constant initialiser, so the pointer is already set when
// constructors of other globals run.
koCollisionModelManager* collisionModelManager = &collisionModelManagerPlaceholder;
