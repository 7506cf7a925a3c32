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
    // Loads the map's collision file when its geometry CRC matches, else builds the models from the map
    // (and writes the file); the same map with the same file time keeps its models. Null map: engine error.
    virtual void LoadMap(const koMapFile* mapFile, bool forceRebuild) = 0;
    // Does nothing.
    virtual void AppendMap(const koMapFile*) {}
    // Always false.
    virtual bool WillUseAlreadyLoadedCollisionMap(const koMapFile*) { return false; }
    // Frees every model of the loaded map (the name is not used); no map loaded: only resets.
    virtual void FreeMap(const char* mapName) = 0;
    // The model named so (case ignored): from the table, its ".cm" file or, unless precaching, its render
    // model; null when none gives it. The map name is not used.
    virtual koCollisionModel* LoadModel(const char* mapName, const char* modelName, bool precache) = 0;
    // Frees one model and forgets it in the table; null and the trace-model model are left alone.
    virtual void FreeModel(koCollisionModel* model) = 0;
    // The one shared trace-model model reshaped to trm (null material: "_tracemodel"); null while no map
    // is loaded.
    virtual koCollisionModel* ModelFromTrm(const char* mapName, const char* modelName,
                                           const koTraceModel& trm, const koMaterial* material) = 0;
    // Fills trm from the named model (LoadModel); false, with a message, when it is missing or does not fit
    // a trace model (too many vertices, edges or polygons).
    virtual bool TrmFromModel(const char* mapName, const char* modelName, koTraceModel& trm) = 0;
    // Moves trm (or a point, trm null) from start to end against model placed at modelOrigin/modelAxis;
    // results->fraction is 0..1 of the move done (1: nothing hit) with the first contact. World units.
    virtual void Translation(trace_s* results, const koVec3& start, const koVec3& end,
                             const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                             koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    // Turns trm at start by rotation (degrees) against the model; results->fraction is the part of the
    // angle turned before the first contact (1: free).
    virtual void Rotation(trace_s* results, const koVec3& start, const koRotation& rotation,
                          const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                          koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    // The contents bits (within contentMask) of the model's brushes and polygons trm overlaps at start; 0 when none.
    virtual int Contents(const koVec3& start, const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                         koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    // Fills at most maxContacts contacts trm would make moving depth world units along dir (a linear and
    // an angular part); returns their count, 0 when none.
    virtual int Contacts(contactInfo_t* contacts, int maxContacts, const koVec3& start, const koVec6& dir,
                         float depth, const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                         koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) = 0;
    // Runs and prints the collision tests the cm_test cvars ask for, around origin.
    virtual void DebugOutput(const koVec3& origin) = 0;
    // The names of the set contents bits, comma-separated, in a buffer the next call reuses.
    virtual const char* ContentsName(int contents) const = 0;
    // Prints the statistics of model num, or summed over all models when num is negative.
    virtual void ModelInfo(int num) = 0;
    // Prints each model's memory in KB and name, then the total.
    virtual void ListModels() = 0;
    // Builds the entity's model and writes it to filename as a collision file; false when it has no
    // collision geometry or the file cannot be written.
    virtual bool WriteCollisionModelForMapEntity(const koMapEntity* mapEnt, const char* filename,
                                                 bool testTraceModel = true) = 0;
    // Does nothing; models draw through the debug cvars.
    virtual void DrawModel(koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis,
                           const koVec3& viewOrigin, const koMat3& viewAxis, float radius) = 0;
    // Clip models the compiled world carried inline, in table slots 1 to this count.
    virtual int GetNumInlinedProcClipModels() = 0;
    // The table entry at index (0 to 2048, unchecked; 2048 is the trace-model model); null for an empty slot.
    virtual koCollisionModel* GetCollisionModel(int index) = 0;
    // The contents bits of the model's brushes holding point; 0 when none.
    virtual int PointContents(const koVec3 point, koCollisionModel* model) = 0;
};

extern koCollisionModelManager* collisionModelManager;

#endif
