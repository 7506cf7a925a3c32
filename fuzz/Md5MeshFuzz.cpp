// Skinned MD5 mesh files: the whole input is the file. A model that loads is
// instantiated twice with identity joints (the second time scaled, reusing
// the snapshot) and asked for the nearest joint of every snapshot surface.

#include <vector>

#include "RendererFuzzSupport.h"
#include "library/simd/Simd.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_md5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(false);
    if (SIMDProcessor == nullptr) {
        koSIMD::Init();
    }
    files->files["models/fuzz.md5mesh"] = std::string(reinterpret_cast<const char*>(data), size);
    try {
        koRenderModelMD5 model;
        model.InitFromFile("models/fuzz.md5mesh");
        std::vector<koJointMat> joints(model.NumJoints());
        for (koJointMat& j : joints) {
            j.SetRotation(mat3_identity);
            j.SetTranslation(koVec3(1.0f, 2.0f, 3.0f));
        }
        renderEntity_s ent = {};
        ent.axis.Identity();
        ent.numJoints = model.NumJoints();
        ent.joints = joints.data();
        koRenderModel* snapshot = model.InstantiateDynamicModel(&ent, nullptr, nullptr);
        ent.shaderParms[8] = 0.5f;
        snapshot = model.InstantiateDynamicModel(&ent, nullptr, snapshot);
        if (snapshot != nullptr) {
            for (int s = 0; s < snapshot->NumSurfaces(); s++) {
                model.NearestJoint(s, 0, 1, 2);
            }
        }
        delete snapshot;
        model.Memory();
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
