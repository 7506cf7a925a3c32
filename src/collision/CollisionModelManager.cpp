// The collision model manager: the model table, loading and freeing a map's
// models, loading models by name, statistics and the trace-model model.
#include <cstring>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionSources.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "library/Heap.h"
#include "library/Timer.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/TraceModel.h"

// Keeps the collision models of one loaded map in a table of pointers, with one extra entry past
// CM_MAX_MODELS for the reusable trace-model model. LoadMap empties the manager, makes the table,
// sets up the trace-model model, then reads the models from a collision file or converts the map's
// entities. Once a map is loaded, LoadModel can append further models by name, and FreeMap gives
// everything back. The loaded flag tells FreeMap whether there is a table to release, and slots
// below numModels may be null, so code that walks the table checks each entry.
koCollisionModelManagerLocal collisionModelManagerLocal;
koCollisionModelManager* collisionModelManager = &collisionModelManagerLocal;

// Members without an initialiser in the class, such as models and loaded, get their first values
// from Clear. The builder's hash pointers have their own initialisers, because Clear does not
// touch them.
koCollisionModelManagerLocal::koCollisionModelManagerLocal() {
    Clear();
}

koCollisionModelManagerLocal::~koCollisionModelManagerLocal() {
    ShutdownHash();
}

// Forgets pointers without freeing them, so whatever the manager owns must be released before the
// call, as FreeMap does. It also restarts the patch and brush-cut budgets, which count per map.
void koCollisionModelManagerLocal::Clear() {
    mapName.Clear();
    mapFileTime = 0;
    loaded = 0;
    checkCount = 0;
    maxModels = 0;
    numModels = 0;
    models = nullptr;
    memset(trmPolygons, 0, sizeof(trmPolygons));
    trmBrushes[0] = nullptr;
    trmMaterial = nullptr;
    numProcNodes = 0;
    procNodes = nullptr;
    getContacts = false;
    contacts = nullptr;
    maxContacts = 0;
    numContacts = 0;
    numInlinedProcClipModels = 0;
    parseTextLength = 0;
    patchBudget.Reset();
    mapBrushCuts = 0;
}

// Keeps the present models when both the name, compared without case, and the file time match. The
// same name with another time, or another name, frees the old map and loads again.
void koCollisionModelManagerLocal::LoadMap(const koMapFile* mapFile, bool forceRebuild) {
    if (mapFile == nullptr) {
        common->Error("koCollisionModelManagerLocal::LoadMap: NULL mapFile");
    }
    if (loaded && mapName.Icmp(mapFile->GetName()) == 0) {
        if (mapFileTime == static_cast<uint64_t>(mapFile->GetFileTime())) {
            common->DPrintf("Using loaded version\n");
            return;
        }
        common->DPrintf("Reloading modified map\n");
    }
    if (loaded) {
        FreeMap(mapName.c_str());
    }
    Clear();
    CM_ResetTouchingPairs(mapFile->GetName());
    maxModels = CM_MAX_MODELS;
    // The extra entry, models[CM_MAX_MODELS], is for the trace-model model. The memory must start
    // zeroed, because an empty slot is recognised by its null pointer.
    models = static_cast<koCollisionModelLocal**>(
        Mem_ClearedAlloc((maxModels + 1) * static_cast<int>(sizeof(koCollisionModelLocal*))));
    SetupHash();
    try {
        SetupTrmModelStructure();
        BuildModels(mapFile, forceRebuild);
    } catch (...) {
        // An engine error abandons the load; what was made so far goes with it.
        loaded = 1;
        // FreeMap only clears the fields when loaded is zero, which would lose the table and its
        // models, hence the flag set just before. The argument is ignored, so null will do.
        FreeMap(nullptr);
        throw;
    }
    // Name and time are recorded only after the build has succeeded, so an abandoned load cannot
    // be taken for a loaded version by the test at the top.
    mapName = mapFile->GetName();
    loaded = 1;
    mapFileTime = mapFile->GetFileTime();
    ShutdownHash();
}

void koCollisionModelManagerLocal::BuildModels(const koMapFile* mapFile, bool forceRebuild) {
    koTimer timer;
    timer.Start();
    // The geometry CRC goes to the reader here and to the writer below, tying the collision file
    // to the map's geometry. A forced rebuild does not try the file at all.
    if (forceRebuild || !LoadCollisionModelFile(mapFile->GetName(), mapFile->GetGeometryCRC())) {
        if (mapFile->GetNumEntities() == 0) {
            return;
        }
        LoadProcBSP(mapFile->GetName());
        for (int i = 0; i < mapFile->GetNumEntities(); i++) {
            if (numModels >= CM_MAX_MODELS) {
                common->Error("koCollisionModelManagerLocal::BuildModels: more than %d collision models",
                              CM_MAX_MODELS);
            }
            // A null result leaves numModels as it was, so the next entity uses the same slot
            // again.
            models[numModels] = CollisionModelForMapEntity(mapFile->GetEntity(i));
            if (models[numModels] != nullptr) {
                numModels++;
            }
            // Right after the first model, the slots that follow it are set aside for the inlined
            // clip models. With 3 of them numModels jumps from 1 to 4: slots 1 to 3 are kept and
            // the next entity's model goes into slot 4. The count is then past 1, so the jump
            // happens once.
            if (numInlinedProcClipModels != 0 && numModels == 1) {
                numModels = numInlinedProcClipModels + 1;
            }
        }
        FreeProcNodes();
        WriteCollisionModelsToFile(mapFile->GetName(), 0, numModels, mapFile->GetGeometryCRC());
    }
    timer.Stop();

    // Only a holder for the sums; it never enters the model table.
    koCollisionModelLocal model;
    AccumulateModelInfo(&model);
    common->Printf("collision data:\n");
    common->Printf("%6i models\n", numModels);
    PrintModelInfo(&model);
    common->Printf("%.0f msec to load collision data.\n", timer.Milliseconds());
}

// Works from the loaded state alone; the map name is not looked at. The order matters: the
// trace-model model is found through the table, so it must go before the table is freed, and Clear
// comes after that because it drops the pointers.
void koCollisionModelManagerLocal::FreeMap(const char*) {
    if (!loaded) {
        Clear();
        return;
    }
    // Runs over all maxModels slots and not just numModels, so a model stored before the count was
    // raised is found too. The trace-model entry at index maxModels lies outside this loop.
    for (int i = 0; i < maxModels; i++) {
        if (models[i] != nullptr) {
            koCollisionModelLocal* model = models[i];
            models[i] = nullptr;
            FreeModel(model);
        }
    }
    FreeTrmModelStructure();
    // Needed for a load abandoned while entities were being converted; a completed build has
    // already released the nodes.
    FreeProcNodes();
    Mem_Free(models);
    Clear();
    ShutdownHash();
}

// Linear search without regard to case; the first match wins and empty slots are skipped. Returns
// -1 when no model has the name.
int koCollisionModelManagerLocal::FindModelSlot(const char* name) const {
    for (int i = 0; i < numModels; i++) {
        if (models[i] != nullptr && models[i]->name.Icmp(name) == 0) {
            return i;
        }
    }
    return -1;
}

koCollisionModel* koCollisionModelManagerLocal::FindModel(const char* name) {
    if (models == nullptr || name == nullptr) {
        return nullptr;
    }
    const int slot = FindModelSlot(name);
    return slot >= 0 ? models[slot] : nullptr;
}

// Tries three sources in turn: the table, a collision file, then the render model. The result
// stays in the table, so a later call with the same name finds it there.
koCollisionModel* koCollisionModelManagerLocal::LoadModel(const char*, const char* modelName, bool precache) {
    // Without a loaded map there is no table to put the model in.
    if (!loaded || models == nullptr || modelName == nullptr) {
        return nullptr;
    }
    int slot = FindModelSlot(modelName);
    if (slot >= 0) {
        return models[slot];
    }
    if (numModels >= CM_MAX_MODELS) {
        common->Error("koCollisionModelManagerLocal::LoadModel: no free slots\n");
    }
    // Only the file name gets the new extension; the lookup after reading still uses modelName.
    // For "a/box.lwo" the file read is "a/box.cm", and it must hold a model named "a/box.lwo".
    koStr fileName = modelName;
    fileName.SetFileExtension("cm");
    if (LoadCollisionModelFile(fileName.c_str(), 0)) {
        slot = FindModelSlot(modelName);
        if (slot >= 0) {
            return models[slot];
        }
        common->Warning(
            "koCollisionModelManagerLocal::LoadModel: collision file for '%s' contains different model",
            modelName);
    }
    // Precaching stops at the collision file: null here means the render model was not tried.
    if (precache) {
        return nullptr;
    }
    // Checked a second time because reading the collision file may have added models even though
    // none had the wanted name.
    if (numModels >= CM_MAX_MODELS) {
        common->Error("koCollisionModelManagerLocal::LoadModel: no free slots\n");
    }
    koCollisionModelLocal* model = LoadRenderModel(modelName);
    if (model != nullptr) {
        models[numModels++] = model;
        return model;
    }
    return nullptr;
}

// The upper bound is inclusive because the table has one entry more than CM_MAX_MODELS, so that
// index returns the trace-model model. An empty slot gives null.
koCollisionModel* koCollisionModelManagerLocal::GetCollisionModel(int index) {
    if (models == nullptr || index < 0 || index > CM_MAX_MODELS) {
        return nullptr;
    }
    return models[index];
}

// Overwrites the target's counters with sums over the slots below numModels. The trace-model model
// sits beyond them and is not counted.
void koCollisionModelManagerLocal::AccumulateModelInfo(koCollisionModelLocal* target) {
    target->numVertices = target->numEdges = target->numPolygons = target->polygonMemory = 0;
    target->numBrushes = target->brushMemory = target->numNodes = target->numBrushRefs = 0;
    target->numPolygonRefs = target->numInternalEdges = target->numSharpEdges = 0;
    target->numRemovedPolygons = target->numMergedPolygons = target->usedMemory = 0;
    for (int i = 0; i < numModels; i++) {
        const koCollisionModelLocal* m = models[i];
        if (m == nullptr) {
            continue;
        }
        target->numVertices += m->numVertices;
        target->numEdges += m->numEdges;
        target->numPolygons += m->numPolygons;
        target->polygonMemory += m->polygonMemory;
        target->numBrushes += m->numBrushes;
        target->brushMemory += m->brushMemory;
        target->numNodes += m->numNodes;
        target->numBrushRefs += m->numBrushRefs;
        target->numPolygonRefs += m->numPolygonRefs;
        target->numInternalEdges += m->numInternalEdges;
        target->numSharpEdges += m->numSharpEdges;
        target->numRemovedPolygons += m->numRemovedPolygons;
        target->numMergedPolygons += m->numMergedPolygons;
        target->usedMemory += m->usedMemory;
    }
}

// Sizes are whole KB rounded down: 100 vertices at 32 bytes make 3200 bytes, printed as 3 KB.
// Polygons and brushes vary in length, so their byte totals are kept in the model instead of being
// multiplied out here.
void koCollisionModelManagerLocal::PrintModelInfo(const koCollisionModelLocal* model) {
    common->Printf("%6i vertices (%i KB)\n", model->numVertices,
                   (model->numVertices * CM_VERTEX_BYTES) >> 10);
    common->Printf("%6i edges (%i KB)\n", model->numEdges, (model->numEdges * CM_EDGE_BYTES) >> 10);
    common->Printf("%6i polygons (%i KB)\n", model->numPolygons, model->polygonMemory >> 10);
    common->Printf("%6i brushes (%i KB)\n", model->numBrushes, model->brushMemory >> 10);
    common->Printf("%6i nodes (%i KB)\n", model->numNodes, (model->numNodes * CM_NODE_BYTES) >> 10);
    common->Printf("%6i polygon refs (%i KB)\n", model->numPolygonRefs,
                   (model->numPolygonRefs * CM_REF_BYTES) >> 10);
    common->Printf("%6i brush refs (%i KB)\n", model->numBrushRefs,
                   (model->numBrushRefs * CM_REF_BYTES) >> 10);
    common->Printf("%6i internal edges\n", model->numInternalEdges);
    common->Printf("%6i sharp edges\n", model->numSharpEdges);
    common->Printf("%6i contained polygons removed\n", model->numRemovedPolygons);
    common->Printf("%6i polygons merged\n", model->numMergedPolygons);
    common->Printf("%6i KB total memory used\n", model->usedMemory >> 10);
}

// A negative number asks for the totals of all models; otherwise it is a slot index as printed by
// ListModels.
void koCollisionModelManagerLocal::ModelInfo(int num) {
    if (num < 0) {
        koCollisionModelLocal model;
        AccumulateModelInfo(&model);
        common->Printf("models loaded: %d\n", numModels);
        PrintModelInfo(&model);
        return;
    }
    if (num < numModels && models != nullptr && models[num] != nullptr) {
        common->Printf("collision model %d: %s\n", num, models[num]->name.c_str());
        PrintModelInfo(models[num]);
        return;
    }
    common->Printf("invalid collision model index %d (loaded: %d)\n", num, numModels);
}

void koCollisionModelManagerLocal::ListModels() {
    int totalMemory = 0;
    for (int i = 0; i < numModels; i++) {
        const koCollisionModelLocal* m = models[i];
        // Mends a fault: slots kept for inlined clip models may be empty, and
        // reading their model crashed.
        if (m == nullptr) {
            continue;
        }
        common->Printf("%4d: %5d KB   %s\n", i, m->usedMemory >> 10, m->name.c_str());
        totalMemory += m->usedMemory;
    }
    // The total is rounded once, from bytes, so it can exceed the sum of the rows: two models of
    // 1536 bytes show 1 KB each and 3 KB together.
    common->Printf("%4d KB in %d models\n", totalMemory >> 10, numModels);
}

// ---------------------------------------------------------------------------
// The trace-model model: made with the map, reused for every trace model.

void koCollisionModelManagerLocal::SetupTrmModelStructure() {
    koCollisionModelLocal* model = AllocModel();
    model->isTraceModel = true;
    // Entered in the table before the rest is built, so that if a later step throws,
    // FreeTrmModelStructure can still find the model and release what it has.
    models[CM_MAX_MODELS] = model;
    model->node = AllocNode(model, 1);
    model->node->planeType = -1;
    model->numNodes = 1;
    model->maxVertices = 32;
    model->vertices = static_cast<cm_vertex_s*>(Mem_ClearedAlloc(32 * static_cast<int>(sizeof(cm_vertex_s))));
    // The sign of an edge number gives its direction and 0 has no negative, so 33 entries provide
    // 32 edges, 1 to 32, that can be named both ways.
    model->maxEdges = 33;
    model->edges = static_cast<cm_edge_s*>(Mem_ClearedAlloc(33 * static_cast<int>(sizeof(cm_edge_s))));

    trmMaterial = declManager->FindMaterial("_tracemodel", false);
    if (trmMaterial == nullptr) {
        common->FatalError("_tracemodel material not found");
    }

    model->polygonTable = static_cast<cm_polygon_s**>(
        Mem_ClearedAlloc(CM_MAX_TRACEMODEL_POLYGONS * static_cast<int>(sizeof(cm_polygon_s*))));
    model->numTokens = CM_MAX_TRACEMODEL_POLYGONS;
    for (int i = 0; i < CM_MAX_TRACEMODEL_POLYGONS; i++) {
        trmPolygons[i] = AllocPolygonReference(model, CM_MAX_TRACEMODEL_POLYGONS);
        // Makes room for 16 edges up front, while numEdges below starts at 0: the record is a
        // reusable container and holds no shape yet.
        cm_polygon_s* poly = AllocPolygon(model, 16);
        trmPolygons[i]->p = poly;
        trmPolygons[i]->next = nullptr;
        poly->bounds.Clear();
        poly->plane.Zero();
        poly->checkCount = 0;
        // All bits are set, so a test against any non-zero contents mask succeeds.
        poly->contents = -1;
        poly->material = trmMaterial;
        poly->numEdges = 0;
        // Token and table index must stay equal, since a contact's token is looked up in
        // polygonTable.
        poly->token = i;
        model->polygonTable[i] = poly;
    }
    trmBrushes[0] = AllocBrushReference(model, 1);
    cm_brush_s* brush = AllocBrush(model, 16);
    trmBrushes[0]->b = brush;
    trmBrushes[0]->next = nullptr;
    brush->bounds.Clear();
    brush->checkCount = 0;
    brush->contents = -1;
    brush->material = nullptr;
    brush->primitiveNum = 0;
    brush->numPlanes = 0;
}

// Copes with a half-built structure: without a table or a trace-model entry it does nothing, and
// references not yet made are skipped.
void koCollisionModelManagerLocal::FreeTrmModelStructure() {
    if (models == nullptr || models[CM_MAX_MODELS] == nullptr) {
        return;
    }
    koCollisionModelLocal* model = models[CM_MAX_MODELS];
    for (int i = 0; i < CM_MAX_TRACEMODEL_POLYGONS; i++) {
        if (trmPolygons[i] != nullptr && trmPolygons[i]->p != nullptr) {
            FreePolygon(model, trmPolygons[i]->p);
        }
    }
    if (trmBrushes[0] != nullptr && trmBrushes[0]->b != nullptr) {
        FreeBrush(model, trmBrushes[0]->b);
    }
    // The polygons and the brush have just been freed one by one; emptying the node's lists keeps
    // FreeModelRecords from reaching them again through the tree.
    model->node->polygons = nullptr;
    model->node->brushes = nullptr;
    models[CM_MAX_MODELS] = nullptr;
    FreeModelRecords(model);
}
