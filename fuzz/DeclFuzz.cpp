// Declaration files of every type the engine parses now, and guide files
// (types without a folder, such as fx and playerModel, come typed in any file).
// The first byte, read as a digit, picks the file the rest goes into:
// 0 materials (tables too), 1 skins, 2 sound shaders, 3 material types,
// 4 lip syncs, 5 playbacks, 6 effects, 7 beams, 8 entity definitions,
// 9 guides. The manager starts over each input and every declaration found
// is parsed, printed and listed; articulated figures are also finished
// against a made-up pose and written back.

#include "FuzzSupport.h"
#include "framework/DeclAF.h"
#include "framework/DeclFixture.h"
#include "library/math/Matrix.h"

namespace {

const char* const declFiles[] = {
    "materials/fuzz.mtr",   "skins/fuzz.skin",         "sound/fuzz.sndshd", "materials/types/fuzz.mtt",
    "lipsync/fuzz.lipsync", "playbacks/fuzz.playback", "effects/fuzz.fx",   "beams/fuzz.beam",
    "def/fuzz.def",         "guides/fuzz.guide",
};

// Joints whose names start with 'j' exist; the rest are missing.
bool FuzzJoint(void*, const koJointMat*, const char* name, koVec3& origin, koMat3& axis) {
    origin.Set(1.0f, 2.0f, 3.0f);
    axis = mat3_identity;
    return name[0] == 'j';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static koDeclTestFileSystem* files = FuzzNewDeclFiles();
    koFuzzInput in(data, size);
    const int pick = (static_cast<int>(in.Byte()) - '0' + 256) % 10;
    files->files.clear();
    files->timestamps.clear();
    // A material using a guide, so guide files are put to use.
    files->Put("materials/guided.mtr", "guide table guidedTable fuzz_guide( 1, 2 )\n");
    files->Put(declFiles[pick], in.Rest());
    try {
        declManagerLocal.Init();
        declManagerLocal.RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);
        for (int type = 0; type < DECL_MAX_TYPES; type++) {
            const declType_t t = static_cast<declType_t>(type);
            for (int i = 0; i < declManagerLocal.GetNumDecls(t); i++) {
                const koDecl* decl = declManagerLocal.DeclByIndex(t, i, true);
                if (decl != nullptr) {
                    decl->Print();
                    decl->List();
                    if (t == DECL_AF) {
                        // Resolving and saving a figure go over everything it read.
                        koDeclAF* af = const_cast<koDeclAF*>(static_cast<const koDeclAF*>(decl));
                        af->Finish(FuzzJoint, nullptr, nullptr);
                        af->RebuildTextSource();
                    }
                }
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    declManagerLocal.Shutdown();
    declManagerLocal.guides.DeleteContents(true);
    declManagerLocal.SetInsideLevelLoad(false);
    static_cast<koRecordingGame*>(game)->entityDefs.clear();
    services.common.Clear();
    return 0;
}
