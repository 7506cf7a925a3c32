// The render window: a one-light scene built from window variables through
// the game module, animated and drawn each frame.

#include "gui/RenderWindow.h"

#include <cmath>
#include <cstring>

#include "framework/Common.h"
#include "gui/UserInterfaceLocal.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/Parser.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "renderer/Model.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderSystem.h"
#include "renderer/models/Model_md5.h"

// The scene structures are zeroed because their model and joint pointers are tested for null later
// on. The world can be null when there is no render system, and PreRender, Render and Draw each
// check for that. The scene itself is built at the first Draw, since needsRender starts out true.
koRenderWindow::koRenderWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    std::memset(&sceneView, 0, sizeof(sceneView));
    std::memset(&modelEntity, 0, sizeof(modelEntity));
    std::memset(static_cast<void*>(&sceneLight), 0, sizeof(sceneLight));
    sceneWorld = renderSystem != nullptr ? renderSystem->AllocRenderWorld() : nullptr;
    animHandle = nullptr;
    lightHandle = -1;
    entityHandle = -1;
    lightOrigin = koVec4(-128.0f, 0.0f, 0.0f, 1.0f);
    lightColor = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    modelOrigin = koVec4(0.0f, 0.0f, 0.0f, 0.0f);
    // A definition without a rotation shows the model unrotated.
    modelRotate = koVec4(0.0f, 0.0f, 0.0f, 0.0f);
    viewOffset = koVec4(-128.0f, 0.0f, 0.0f, 1.0f);
    needsRender = true;
    cycleLength = 0;
    cycleEnd = -1;
    // Makes the first Render that has a model look up the animation; the joint count is not known
    // before that.
    animPending = true;
}

// The world goes before the joint buffer, because the entity handed to that world points at those
// joints.
koRenderWindow::~koRenderWindow() {
    if (sceneWorld != nullptr && renderSystem != nullptr) {
        renderSystem->FreeRenderWorld(sceneWorld);
    }
    // The joint buffer is ours even after a rebuild has cleared the entity.
    if (modelEntity.joints != nullptr) {
        Mem_Free16(modelEntity.joints);
    }
}

// These variables can be reached by name. Setting needsRender asks for a rebuild at the next Draw;
// animClass is missing here because it is a plain string that only the parser sets.
koWinVar* koRenderWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    return LookupWinVar(varName,
                        {{"model", &model},
                         {"anim", &anim},
                         {"lightOrigin", &lightOrigin},
                         {"lightColor", &lightColor},
                         {"modelOrigin", &modelOrigin},
                         {"modelRotate", &modelRotate},
                         {"viewOffset", &viewOffset},
                         {"needsRender", &needsRender}},
                        fixup, owner);
}

bool koRenderWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "animClass") == 0) {
        ParseString(src, animClass);
        return true;
    }
    return koWindow::ParseInternalVar(varName, src);
}

// Builds the light and the model entity from spawn arguments, once per request. When the world or
// the editing interface is missing, needsRender stays set and the next Draw tries again.
void koRenderWindow::PreRender() {
    // Mends a fault: without a game module's editing interface (a server's
    // GUI, a tool) the build called through a null pointer.
    if (!static_cast<bool>(needsRender) || sceneWorld == nullptr || gameEdit == nullptr) {
        return;
    }
    // Starting from no map gives an empty world, so the light and the entity have to be added
    // again below and their handles renewed.
    sceneWorld->InitFromMap(nullptr);
    koDict spawnArgs;
    const koVec4& lo = lightOrigin;
    const koVec4& lc = lightColor;
    spawnArgs.Set("classname", "light");
    spawnArgs.Set("name", "light_1");
    // The text keeps two decimals, so 10.126 arrives as 10.13. For the light this does not last:
    // Render puts the exact origin and colour back each frame.
    spawnArgs.Set("origin", va("%.2f %.2f %.2f", lo.x, lo.y, lo.z));
    spawnArgs.Set("_color", va("%.2f %.2f %.2f", lc.x, lc.y, lc.z));
    gameEdit->LightFromSpawnArgs(&spawnArgs, &sceneLight);
    lightHandle = sceneWorld->AddLightDef(&sceneLight);
    if (model.Length() == 0) {
        common->Warning("Window '%s' in gui '%s': no model set", name.c_str(),
                        gui != nullptr ? gui->Name() : "");
    }
    // A rebuild forgets the joints the entity had. Mends a fault: zeroing the
    // entity lost the joint buffer, which then leaked.
    koJointMat* buffer = modelEntity.joints;
    std::memset(&modelEntity, 0, sizeof(modelEntity));
    if (buffer != nullptr) {
        Mem_Free16(buffer);
    }
    spawnArgs.Clear();
    const koVec4& mo = modelOrigin;
    spawnArgs.Set("classname", "func_static");
    spawnArgs.Set("model", model.c_str());
    // Unlike the light's origin and the model's rotation, this origin is not refreshed in Render,
    // so a change to modelOrigin shows only after a rebuild.
    spawnArgs.Set("origin", va("%.2f %.2f %.2f %.2f", mo.x, mo.y, mo.z, mo.w));
    gameEdit->EntityFromSpawnArgs(&spawnArgs, &modelEntity);
    // Without a model no entity is added, and Render stops after updating the light.
    if (modelEntity.model != nullptr) {
        for (int i = 0; i < 4; i++) {
            modelEntity.shaderParms[i] = 1.0f;
        }
        const koVec4& r = modelRotate;
        modelEntity.axis = koAngles(r.x, r.y, r.z).ToMat3();
        entityHandle = sceneWorld->AddEntityDef(&modelEntity);
    }
    // Cleared only once the scene is complete, so later frames go straight to Render.
    needsRender = false;
}

// The model's joints at rest: each bind-pose joint composed with its parent.
static void PoseAtRest(const koRenderModel* model, koJointMat* joints, int numJoints) {
    const koJointQuat* rest = model->GetDefaultPose();
    const koMD5Joint* modelJoints = model->GetJoints();
    for (int i = 0; i < numJoints; i++) {
        koJointMat local;
        local.SetRotation(rest != nullptr ? rest[i].rotation.ToMat3() : koMat3(1, 0, 0, 0, 1, 0, 0, 0, 1));
        local.SetTranslation(rest != nullptr ? rest[i].translation : koVec3(0, 0, 0));
        // The parent is a pointer into the same joint array, so subtracting the array's start
        // gives its index; -1 marks a root.
        const int parent = modelJoints != nullptr && modelJoints[i].parent != nullptr
                               ? static_cast<int>(modelJoints[i].parent - modelJoints)
                               : -1;
        // The parent's matrix must already be final. Joint 2 with parent 1 uses joints[1] from the
        // previous pass of the loop, while a parent that comes later is not filled in yet, so the
        // joint is treated as a root.
        if (parent >= 0 && parent < i) {
            joints[i].SetComposition(joints[parent], local);
        } else {
            joints[i] = local;
        }
    }
}

// Copies the current variables into the scene each frame, which lets expressions animate the light
// and the rotation without a rebuild. PreRender must have run first, as the handles used here come
// from it.
void koRenderWindow::Render(int time) {
    if (sceneWorld == nullptr) {
        return;
    }
    const koVec4& lo = lightOrigin;
    const koVec4& lc = lightColor;
    sceneLight.origin = lo.ToVec3();
    sceneLight.shaderParms[0] = lc.x;
    sceneLight.shaderParms[1] = lc.y;
    sceneLight.shaderParms[2] = lc.z;
    sceneWorld->UpdateLightDef(lightHandle, &sceneLight);
    if (modelEntity.model == nullptr) {
        return;
    }
    if (animPending) {
        anim.Update();
        if (anim.Length() != 0 && animClass.Length() != 0 && gameEdit != nullptr) {
            // The buffer holds one matrix per joint of the model. A model without joints leaves
            // the pointer null.
            modelEntity.numJoints = modelEntity.model->NumJoints();
            if (modelEntity.numJoints > 0) {
                modelEntity.joints = static_cast<koJointMat*>(
                    Mem_Alloc16(modelEntity.numJoints * static_cast<int>(sizeof(koJointMat))));
            }
            animHandle = gameEdit->FindEntityDefAnim(animClass.c_str(), anim.c_str());
            if (animHandle != nullptr) {
                cycleLength = gameEdit->AnimDuration(animHandle);
                // The cycle is tracked by its end time: starting at 5000 with a length of 1200, it
                // ends at 6200.
                cycleEnd = time + cycleLength;
            } else if (modelEntity.joints != nullptr) {
                // Mends a fault: the buffer went to the renderer unwritten,
                // so an animation the game does not know drew garbage.
                PoseAtRest(modelEntity.model, modelEntity.joints, modelEntity.numJoints);
            }
        }
        // Cleared even when no animation was found, so the lookup is not repeated every frame.
        animPending = false;
    }
    if (animHandle != nullptr && gameEdit != nullptr) {
        // Starts the next cycle once the end has passed. At 6200 the last moment is still shown;
        // at 6201 the end moves to 7401 and the position below becomes 0.
        if (cycleEnd < time) {
            cycleEnd = time + cycleLength;
        }
        // The position in the cycle is the length less the time left: with an end of 6200, time
        // 5300 gives 1200 - 900 = 300.
        gameEdit->PoseFromAnim(modelEntity.model, animHandle, modelEntity.numJoints, modelEntity.joints,
                               cycleLength - (cycleEnd - time), vec3_origin, false);
    }
    const koVec4& r = modelRotate;
    modelEntity.axis = koAngles(r.x, r.y, r.z).ToMat3();
    sceneWorld->UpdateEntityDef(entityHandle, &modelEntity);
}

// PreRender comes first because Render needs the entity and handles it makes. The view is filled
// in anew each frame from viewOffset and the window's rectangle, looking along the identity axes.
void koRenderWindow::Draw(int time, float, float) {
    PreRender();
    Render(time);
    std::memset(&sceneView, 0, sizeof(sceneView));
    const koVec4& vo = viewOffset;
    sceneView.viewOrigin = vo.ToVec3();
    sceneView.viewAxis = mat3_identity;
    for (int i = 0; i < 4; i++) {
        sceneView.globalParms[i] = 1.0f;
    }
    sceneView.x = GuiScreenInt(drawRect.x);
    sceneView.y = GuiScreenInt(drawRect.y);
    sceneView.width = GuiScreenInt(drawRect.w);
    sceneView.height = GuiScreenInt(drawRect.h);
    // At 90 degrees across, half the width equals the viewing distance, so the vertical half angle
    // is the arctangent of height over width. A 640 by 480 window gives 2 * atan(0.75), about 73.7
    // degrees.
    sceneView.fovX = 90.0f;
    // Mends a fault: a window of no width divided by zero.
    sceneView.fovY =
        drawRect.w > 0.0f ? koMath::M_RAD2DEG * 2.0f * std::atan(drawRect.h / drawRect.w) : 90.0f;
    sceneView.time = time;
    if (sceneWorld != nullptr) {
        sceneWorld->RenderScene(&sceneView);
    }
}
