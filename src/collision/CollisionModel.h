#ifndef TW_COLLISION_COLLISIONMODEL_H
#define TW_COLLISION_COLLISIONMODEL_H

class koVec3;
class koVec6;
class koMat3;
class koRotation;
class koTraceModel;
class koMaterial;
class koMapFile;
class koMapEntity;
class koCollisionModel;
struct trace_s;
struct contactInfo_t;

// The collision model manager's interface, shared with the game module: the
// slot order is a binary interface.
class koCollisionModelManager {
public:
    virtual ~koCollisionModelManager() {}
    virtual void LoadMap(const koMapFile* mapFile, bool forceRebuild) = 0;
    virtual void AppendMap(const koMapFile*) {}
    virtual bool WillUseAlreadyLoadedCollisionMap(const koMapFile*) { return false; }
    virtual void FreeMap(const char* mapName) = 0;
    virtual koCollisionModel* LoadModel(const char* mapName, const char* modelName, bool precache) = 0;
    virtual void FreeModel(koCollisionModel* model) = 0;
    virtual koCollisionModel* ModelFromTrm(const char* mapName, const char* modelName,
                                           const koTraceModel& trm, const koMaterial* material) = 0;
    virtual bool TrmFromModel(const char* mapName, const char* modelName, koTraceModel& trm) = 0;
    virtual void Translation(trace_s* results, const koVec3& start, const koVec3& end,
                             const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                             koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    virtual void Rotation(trace_s* results, const koVec3& start, const koRotation& rotation,
                          const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                          koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    virtual int Contents(const koVec3& start, const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                         koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    virtual int Contacts(contactInfo_t* contacts, int maxContacts, const koVec3& start, const koVec6& dir,
                         float depth, const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                         koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    virtual void DebugOutput(const koVec3& origin) = 0;
    virtual const char* ContentsName(int contents) const = 0;
    virtual void ModelInfo(int num) = 0;
    virtual void ListModels() = 0;
    virtual bool WriteCollisionModelForMapEntity(const koMapEntity* mapEnt, const char* filename,
                                                 bool testTraceModel = true) = 0;
    virtual void DrawModel(koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis,
                           const koVec3& viewOrigin, const koMat3& viewAxis, float radius) = 0;
    virtual int GetNumInlinedProcClipModels() = 0;
    virtual koCollisionModel* GetCollisionModel(int index) = 0;
    virtual int PointContents(const koVec3 point, koCollisionModel* model) = 0;
};

extern koCollisionModelManager* collisionModelManager;

#endif
