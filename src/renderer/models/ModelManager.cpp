/*
 * Keeps the engine's render models in one list with a hash of their names, and loads, reloads and
 * purges them as levels change. Lookups go through GetModel, which returns a registered model or
 * builds one by file extension and registers it. BeginLevelLoad clears the reference marks,
 * lookups set them again, and EndLevelLoad purges what stayed unmarked and loads what is marked
 * but absent. RoomToRead bounds the bytes read for a level by lookups and by EndLevelLoad.
 * R_InstallModelManager has to set the global pointer, and Init has to run, before lookups can
 * return a model.
 */
#include "renderer/ModelManager.h"

#include <memory>

#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/HashIndex.h"
#include "library/List.h"
#include "library/NameHash.h"
#include "library/ReplacingFile.h"
#include "library/Str.h"
#include "renderer/MemInfo.h"
#include "renderer/RenderRecords.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"
#include "sys/Sys.h"

class koRenderModelManagerLocal : public koRenderModelManager {
public:
    koRenderModelManagerLocal();
    ~koRenderModelManagerLocal() override {}

    void Init() override;
    void Shutdown() override;
    void BeginLevelLoad() override;
    void EndLevelLoad() override;
    int CountPendingLevelLoads() const override;
    koRenderModel* AllocModel() override;
    void FreeModel(koRenderModel* model) override;
    koRenderModel* FindModel(const char* modelName) override;
    koRenderModel* CheckModel(const char* modelName) override;
    koRenderModel* DefaultModel() override;
    void AddModel(koRenderModel* model) override;
    void RemoveModel(koRenderModel* model) override;
    void ReloadModels(bool forceAll = false) override;
    void WritePrecacheCommands(koFile* file) override;
    void FreeModelVertexCaches() override;
    void PrintMemInfo(MemInfo_t* mi) override;

    static void PrintModel_f(const koCmdArgs& args);
    static void ListModels_f(const koCmdArgs& args);
    static void ReloadModels_f(const koCmdArgs& args);
    static void TouchModel_f(const koCmdArgs& args);

private:
    koRenderModel* GetModel(const char* modelName, bool createIfNotFound);
    static int NameKey(const char* name);
    // Counts the model file about to be read against what one level load may
    // read; false, said once a level load, when it would pass the bound.
    bool RoomToRead(const char* modelName);

    // A model's position here is the number stored for it in the hash, so the two must change
    // together and the list must not be reordered.
    koList<koRenderModel*> models;
    koHashIndex hash;
    // Also tells whether the manager is running: while it is null, GetModel returns null for every
    // name.
    koRenderModel* defaultModel;
    koRenderModel* beamModel;
    koRenderModel* spriteModel;
    // True between BeginLevelLoad and EndLevelLoad; GetModel then touches the data of a loaded
    // model on its first use in the new level.
    bool insideLevelLoad;
    int64_t modelFileBytesRead = 0;  // since the last level load began
    // Only keeps the warning from repeating. A smaller file that still fits is read even after
    // this is set.
    bool modelFilesFull = false;
};

// Far above the model files a real level reads, and a minute's reading at the
// slowest reader's pace. Each file is bounded, but a pack may hold a thousand
// large files that deflate to a few kilobytes each, and a map may name them
// all: a file that loads or not costs its reading.
static constexpr int64_t MAX_LEVEL_MODEL_FILE_BYTES = int64_t{384} << 20;

// Asks the file system for the length alone by passing no buffer, and counts it only when the file
// is accepted. The bound is 402653184 bytes: with 400000000 already counted, a file of 3000000 is
// refused and the count stays, so a later one of 2000000 still passes.
bool koRenderModelManagerLocal::RoomToRead(const char* modelName) {
    const int length = fileSystem->ReadFile(modelName, nullptr, nullptr);
    // A file with no length to count is let through, leaving the loader to deal with it.
    if (length <= 0) {
        return true;
    }
    // The count never passes the bound, so the difference is never negative, and no sum of lengths
    // has to be formed before the check.
    if (length > MAX_LEVEL_MODEL_FILE_BYTES - modelFileBytesRead) {
        if (!modelFilesFull) {
            common->Warning("%s: the model files read for this level would pass %d MB; not read", modelName,
                            static_cast<int>(MAX_LEVEL_MODEL_FILE_BYTES >> 20));
        }
        modelFilesFull = true;
        return false;
    }
    modelFileBytesRead += length;
    return true;
}

static koRenderModelManagerLocal localModelManager;

void R_InstallModelManager() {
    renderModelManager = &localModelManager;
}

// Collision and the map compiler read models' triangles through this access;
// both programs start the manager, so both get real geometry from here.
namespace {

// CheckModel goes first because FindModel alone would register a default model under a name that
// can't be loaded. Once the check succeeds the model is in the list, so FindModel finds it by its
// hash.
koRenderModel* CollisionModelFind(const char* fileName) {
    if (renderModelManager->CheckModel(fileName) == nullptr) {
        return nullptr;
    }
    return renderModelManager->FindModel(fileName);
}

void CollisionModelBounds(koRenderModel* model, koBounds& bounds) {
    bounds = model->Bounds(nullptr);
}

int CollisionModelNumSurfaces(koRenderModel* model) {
    return model->NumSurfaces();
}

// The vertex and index pointers are lent, not copied: they still belong to the model's geometry,
// so they must not be used after the model is purged, reloaded or freed. On a bad index or a
// surface without geometry it returns false and leaves `surface` untouched.
bool CollisionModelSurface(koRenderModel* model, int index, cm_renderSurface_t& surface) {
    const modelSurface_s* surf = index >= 0 && index < model->NumSurfaces() ? model->Surface(index) : nullptr;
    if (surf == nullptr || surf->geometry == nullptr) {
        return false;
    }
    surface.material = surf->shader;
    surface.verts = surf->geometry->verts;
    surface.numVerts = surf->geometry->numVerts;
    surface.indexes = surf->geometry->indexes;
    surface.numIndexes = surf->geometry->numIndexes;
    return true;
}

}  // namespace

// Runs during static initialisation, so it only sets an empty state; the built-in models are made
// in Init.
koRenderModelManagerLocal::koRenderModelManagerLocal() : hash(1024, 1024) {
    models.SetGranularity(16);
    defaultModel = nullptr;
    beamModel = nullptr;
    spriteModel = nullptr;
    insideLevelLoad = false;
}

// Mends a fault: the key was a weighted sum of the letters, so a map could
// name thousands of models that share one chain, each walked by the next;
// model names come from files, and are hashed with a key they cannot know.
int koRenderModelManagerLocal::NameKey(const char* name) {
    // Case is folded because AddModel hashes a model's name as it was given while GetModel hashes
    // a lowered copy; both must reach the same chain. The mask clears the sign bit, so the key is
    // never negative.
    return static_cast<int>(koNameHashFolded(name, koStr::lowerCaseCharacter) & 0x7fffffff);
}

// The lookup is CheckModel, so printing a model that isn't loaded yet loads it and marks it as
// referenced.
void koRenderModelManagerLocal::PrintModel_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("usage: printModel <modelName>\n");
        return;
    }
    koRenderModel* model = renderModelManager->CheckModel(args.GetArg(1));
    if (!model) {
        common->Printf("model \"%s\" not found\n", args.GetArg(1));
        return;
    }
    model->Print();
}

void koRenderModelManagerLocal::ListModels_f(const koCmdArgs&) {
    int totalMem = 0;
    int inUse = 0;
    common->Printf(" mem   srf verts tris\n");
    common->Printf(" ---   --- ----- ----\n");
    for (int i = 0; i < localModelManager.models.Num(); i++) {
        koRenderModel* model = localModelManager.models[i];
        if (!model->IsLoaded()) {
            continue;
        }
        model->List();
        totalMem += model->Memory();
        inUse++;
    }
    common->Printf(" ---   --- ----- ----\n");
    common->Printf(" mem   srf verts tris\n");
    common->Printf("%i loaded models\n", inUse);
    common->Printf("total memory: %4.1fM\n", static_cast<float>(totalMem) / (1024 * 1024));
}

void koRenderModelManagerLocal::ReloadModels_f(const koCmdArgs& args) {
    renderModelManager->ReloadModels(koStr::Icmp(args.GetArg(1), "all") == 0);
}

// The lookup itself does the work: it loads the model if needed and marks it as referenced, so
// EndLevelLoad keeps it. WritePrecacheCommands writes lines in the form this command takes.
void koRenderModelManagerLocal::TouchModel_f(const koCmdArgs& args) {
    const char* model = args.GetArg(1);
    if (!model[0]) {
        common->Printf("usage: touchModel <modelName>\n");
        return;
    }
    common->Printf("touchModel %s\n", model);
    // Drawn before the lookup, since the lookup may spend a while reading the file.
    session->UpdateScreen(true);
    if (!renderModelManager->CheckModel(model)) {
        common->Printf("...not found\n");
    }
}

// Models are named by InitEmpty before AddModel, which hashes the name. The default model must be
// added first: ReloadModels starts at index 1 to pass over it.
void koRenderModelManagerLocal::Init() {
    // From here on collision code reaches models through these four functions, which use the
    // global manager pointer and not this object.
    cm_renderModelAccess = {CollisionModelFind, CollisionModelBounds, CollisionModelNumSurfaces,
                            CollisionModelSurface};

    cmdSystem->AddCommand("listModels", ListModels_f, CMDF_RENDERER, "lists all models");
    cmdSystem->AddCommand("printModel", PrintModel_f, CMDF_RENDERER, "prints model info",
                          koCmdSystem::ArgCompletion_ModelName);
    cmdSystem->AddCommand("reloadModels", ReloadModels_f, CMDF_RENDERER | CMDF_CHEAT, "reloads models");
    cmdSystem->AddCommand("touchModel", TouchModel_f, CMDF_RENDERER, "touches a model",
                          koCmdSystem::ArgCompletion_ModelName);

    insideLevelLoad = false;

    koRenderModelStatic* model = new koRenderModelStatic;
    model->InitEmpty("_DEFAULT");
    model->MakeDefaultModel();
    model->SetLevelLoadReferenced(true);
    defaultModel = model;
    AddModel(model);

    koRenderModelStatic* beam = new koRenderModelBeam;
    beam->InitEmpty("_BEAM");
    beam->SetLevelLoadReferenced(true);
    beamModel = beam;
    AddModel(beam);

    koRenderModelStatic* sprite = new koRenderModelSprite;
    sprite->InitEmpty("_SPRITE");
    sprite->SetLevelLoadReferenced(true);
    spriteModel = sprite;
    AddModel(sprite);
}

// The list owns its models, so they are deleted here. Clearing defaultModel makes later lookups
// return null until Init runs again.
void koRenderModelManagerLocal::Shutdown() {
    models.DeleteContents(true);
    hash.Free();
    defaultModel = nullptr;
    beamModel = nullptr;
    spriteModel = nullptr;
}

// Looks the name up without regard to case, then falls back to building a model by extension. With
// createIfNotFound a failed load still yields a registered default model under that name; without
// it the result is null and nothing is registered. A name already registered is returned either
// way, even if it holds default geometry.
koRenderModel* koRenderModelManagerLocal::GetModel(const char* modelName, bool createIfNotFound) {
    if (!modelName || !modelName[0]) {
        return nullptr;
    }
    // Before the render system starts the manager there are no surface pools
    // to build models in.
    if (!defaultModel) {
        return nullptr;
    }

    koStr canonical = modelName;
    canonical.ToLower();
    const int key = NameKey(canonical.c_str());

    for (int i = hash.First(key); i != -1; i = hash.Next(i)) {
        koRenderModel* model = models[i];
        // Different names may share a key, so the chain is only a list of candidates and the full
        // name decides.
        if (canonical.Icmp(model->Name()) == 0) {
            if (!model->IsLoaded()) {
                // When the level's bound is reached the model is returned without being loaded,
                // but is still marked below, so EndLevelLoad considers it again if it is
                // reloadable.
                if (RoomToRead(model->Name())) {
                    model->LoadModel();
                }
            } else if (insideLevelLoad && !model->IsLevelLoadReferenced()) {
                model->TouchData();
            }
            model->SetLevelLoadReferenced(true);
            return model;
        }
    }

    koStr extension;
    canonical.ExtractFileExtension(extension);

    koRenderModelStatic* model = nullptr;
    // These four formats are all read by the plain static model; R_NewModelOfKind picks the class
    // for other extensions, and a null from it leads to the unknown type branch below.
    if (extension.Icmp("ase") == 0 || extension.Icmp("lwo") == 0 || extension.Icmp("flt") == 0 ||
        extension.Icmp("ma") == 0) {
        model = new koRenderModelStatic;
    } else {
        model = R_NewModelOfKind(extension);
    }

    // A refused file gets default geometry under its own name. FindModel registers that, so later
    // lookups of the name end at the hash and don't ask for the file again.
    if (model && !RoomToRead(modelName)) {
        model->InitEmpty(modelName);
        model->MakeDefaultModel();
    } else if (model) {
        // Mends a fault (a leak): a file whose load ends in an engine error
        // left the new model owned by no one.
        std::unique_ptr<koRenderModelStatic> pending(model);
        model->InitFromFile(modelName);
        pending.release();
    } else {
        if (extension.Length()) {
            common->Warning("unknown model type '%s'", canonical.c_str());
        }
        if (!createIfNotFound) {
            return nullptr;
        }
        model = new koRenderModelStatic;
        model->InitEmpty(modelName);
        model->MakeDefaultModel();
    }

    model->SetLevelLoadReferenced(true);

    // The load fell back to default geometry and the caller only wanted a real model. It isn't in
    // the list yet, so it can simply be deleted, and a later check will try the file again.
    if (!createIfNotFound && model->IsDefaultModel()) {
        delete model;
        return nullptr;
    }

    AddModel(model);
    return model;
}

// The new model is not in the list, so lookups can't find it until AddModel is called, and until
// then the caller has to free it.
koRenderModel* koRenderModelManagerLocal::AllocModel() {
    return new koRenderModelStatic();
}

// Deletes the model but takes nothing out of the list or the hash. For a registered model
// RemoveModel has to come first, as it needs the model's name to find its hash entry.
void koRenderModelManagerLocal::FreeModel(koRenderModel* model) {
    if (!model) {
        return;
    }
    // The beam and sprite models derive from the static class and pass this test, which is why
    // they are checked by pointer below.
    if (!dynamic_cast<koRenderModelStatic*>(model)) {
        common->Error("koRenderModelManager::FreeModel: model '%s' is not a static model", model->Name());
    }
    if (model == defaultModel) {
        common->Error("koRenderModelManager::FreeModel: can't free the default model");
    }
    if (model == beamModel) {
        common->Error("koRenderModelManager::FreeModel: can't free the beam model");
    }
    if (model == spriteModel) {
        common->Error("koRenderModelManager::FreeModel: can't free the sprite model");
    }
    // Has to run while the model still exists, since it looks for entities that refer to it.
    R_CheckForEntityDefsUsingModel(model);
    delete model;
}

koRenderModel* koRenderModelManagerLocal::FindModel(const char* modelName) {
    return GetModel(modelName, true);
}

koRenderModel* koRenderModelManagerLocal::CheckModel(const char* modelName) {
    return GetModel(modelName, false);
}

koRenderModel* koRenderModelManagerLocal::DefaultModel() {
    return defaultModel;
}

// Append gives the new position, which the hash stores under the name's key. From then on Shutdown
// deletes the model. No check is made for a name already present, and the name must not change
// while the model is registered, or its key would no longer match.
void koRenderModelManagerLocal::AddModel(koRenderModel* model) {
    hash.Add(NameKey(model->Name()), models.Append(model));
}

// Hash and list drop the same index, so that the remaining entries keep leading to the right
// models. The model is not deleted and passes back to the caller; one that isn't registered is
// ignored.
void koRenderModelManagerLocal::RemoveModel(koRenderModel* model) {
    const int index = models.FindIndex(model);
    if (index < 0) {
        return;
    }
    hash.RemoveIndex(NameKey(model->Name()), index);
    models.RemoveIndex(index);
}

void koRenderModelManagerLocal::ReloadModels(bool forceAll) {
    if (forceAll) {
        common->Printf("Reloading all model files...\n");
    } else {
        common->Printf("Checking for changed model files...\n");
    }

    // Data derived from the models' geometry has to go before LoadModel replaces that geometry;
    // R_ReCreateWorldReferences at the end puts the world's references back.
    R_FreeDerivedData();

    // the default model is never reloaded
    for (int i = 1; i < models.Num(); i++) {
        koRenderModel* model = models[i];
        if (!model->IsReloadable()) {
            continue;
        }
        if (!forceAll) {
            int64_t current = 0;
            fileSystem->ReadFile(model->Name(), nullptr, &current);
            // Only a strictly newer file is read again: with a stored time of 100, a file at 100
            // is skipped and one at 101 is reloaded. Reloads here are not counted by RoomToRead.
            if (current <= model->Timestamp()) {
                continue;
            }
        }
        common->DPrintf("reloading %s.\n", model->Name());
        model->LoadModel();
    }

    R_ReCreateWorldReferences();
}

void koRenderModelManagerLocal::FreeModelVertexCaches() {
    for (int i = 0; i < models.Num(); i++) {
        models[i]->FreeVertexCache();
    }
}

// Each reloadable model becomes a touchModel line, so running the written file as console commands
// looks the same models up again.
void koRenderModelManagerLocal::WritePrecacheCommands(koFile* file) {
    for (int i = 0; i < models.Num(); i++) {
        koRenderModel* model = models[i];
        if (!model || !model->IsReloadable()) {
            continue;
        }
        char str[1024];
        snprintf(str, sizeof(str), "touchModel %s\n", model->Name());
        common->Printf("%s", str);
        file->Printf("%s", str);
    }
}

// Starts the marking for a new level: each model loses its reference mark, and the reading bound
// and its warning start afresh. Models stay loaded so that the next level can reuse them, unless
// com_purgeAll is set, which purges the reloadable ones at once.
void koRenderModelManagerLocal::BeginLevelLoad() {
    insideLevelLoad = true;
    modelFileBytesRead = 0;
    modelFilesFull = false;
    const bool purgeAll = cvarSystem->GetCVarInteger("com_purgeAll") != 0;
    for (int i = 0; i < models.Num(); i++) {
        koRenderModel* model = models[i];
        if (purgeAll && model->IsReloadable()) {
            R_CheckForEntityDefsUsingModel(model);
            model->PurgeModel();
        }
        model->SetLevelLoadReferenced(false);
    }
    R_PurgeTriSurfData(frameData);
}

// Purges in a first pass and loads in a second, so that the old level's models are released before
// memory is taken for new ones. It relies on the marks set since BeginLevelLoad.
void koRenderModelManagerLocal::EndLevelLoad() {
    common->Printf("----- koRenderModelManagerLocal::EndLevelLoad -----\n");
    const int start = Sys_Milliseconds();
    insideLevelLoad = false;

    int purgeCount = 0;
    int keepCount = 0;
    int loadCount = 0;

    for (int i = 0; i < models.Num(); i++) {
        koRenderModel* model = models[i];
        // Only a model that can be read again from its file is purged; one that isn't reloadable
        // stays, marked or not.
        if (!model->IsLevelLoadReferenced() && model->IsLoaded() && model->IsReloadable()) {
            purgeCount++;
            R_CheckForEntityDefsUsingModel(model);
            model->PurgeModel();
        } else {
            // Counts whatever was not purged, including models that aren't loaded at this point.
            keepCount++;
        }
    }

    R_PurgeTriSurfData(frameData);

    for (int i = 0; i < models.Num(); i++) {
        koRenderModel* model = models[i];
        if (model->IsLevelLoadReferenced() && !model->IsLoaded() && model->IsReloadable()) {
            // A model that would pass the bound stays registered but unloaded, and the loop goes
            // on, as a smaller one may still fit.
            if (!RoomToRead(model->Name())) {
                continue;
            }
            loadCount++;
            model->LoadModel();
            session->AdvanceLoadingAssetQueue(1);
            // True at every sixteenth model loaded (16, 32, 48), which keeps the loading screen
            // alive without updating it for each model.
            if ((loadCount & 15) == 0) {
                session->PacifierUpdate();
            }
        }
    }

    const int end = Sys_Milliseconds();
    common->Printf("%5i models purged from previous level, ", purgeCount);
    common->Printf("%5i models kept.\n", keepCount);
    if (loadCount) {
        // The time runs from the start of the function, so it includes the purge; 2500
        // milliseconds print as 2.5 seconds.
        common->Printf("%5i new models loaded in %5.1f seconds\n", loadCount, (end - start) * 0.001);
    }
    common->Printf("---------------------------------------------------\n");
}

// Uses the same test as the loading pass of EndLevelLoad, and the two should stay alike, since
// that pass advances the loading queue by one per model. Files refused by RoomToRead are counted
// here but don't advance it.
int koRenderModelManagerLocal::CountPendingLevelLoads() const {
    int count = 0;
    for (int i = 0; i < models.Num(); i++) {
        koRenderModel* model = models[i];
        if (model->IsLevelLoadReferenced() && !model->IsLoaded() && model->IsReloadable()) {
            count++;
        }
    }
    return count;
}

// If the output file can't be opened it returns early and leaves modelAssetsTotal as it was.
void koRenderModelManagerLocal::PrintMemInfo(MemInfo_t* mi) {
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out((mi->filebase + "_models.txt").c_str(), "fs_savepath");
    koFile* f = out.File();
    if (!f) {
        return;
    }

    const int num = models.Num();
    // Positions are sorted instead of the models themselves, because the hash refers to models by
    // their place in the list.
    koList<int> sortIndex;
    sortIndex.SetNum(num);
    for (int i = 0; i < num; i++) {
        sortIndex[i] = i;
    }
    // An exchange sort, largest first. Sizes 10, 30, 20 start as order 0, 1, 2; the first round
    // swaps to 1, 0, 2 and the second to 1, 2, 0. The work grows with the square of the number of
    // models.
    for (int i = 0; i < num - 1; i++) {
        for (int j = i + 1; j < num; j++) {
            if (models[sortIndex[i]]->Memory() < models[sortIndex[j]]->Memory()) {
                const int temp = sortIndex[i];
                sortIndex[i] = sortIndex[j];
                sortIndex[j] = temp;
            }
        }
    }

    int totalMem = 0;
    for (int i = 0; i < num; i++) {
        koRenderModel* model = models[sortIndex[i]];
        if (!model->IsLoaded()) {
            continue;
        }
        const int mem = model->Memory();
        totalMem += mem;
        f->Printf("%s %s\n", koStr::FormatNumber(mem).c_str(), model->Name());
    }

    mi->modelAssetsTotal = totalMem;
    f->Printf("\nTotal model bytes allocated: %s\n", koStr::FormatNumber(totalMem).c_str());
    // Must come last: only now does the finished text take the place of the earlier file.
    out.Commit();
}
