// Render demo records of a world: what the session's world was asked to do
// (map loads, views, definition updates and deletions), written while the
// session records and replayed into a world on playback. Every record starts
// with the render stream marker and its code.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DeclSkin.h"
#include "framework/DemoFile.h"
#include "framework/FileSystemLocal.h"
#include "gui/UserInterface.h"
#include "library/Heap.h"
#include "library/geometry/JointTransform.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/GuiModel.h"

namespace {

// WriteMarker puts this ahead of every record's code. ProcessDemoCommand starts reading at the
// code, so its caller must already have consumed the marker.
constexpr int RENDER_DEMO_MARKER = 1;
// Stored in the load-map record and compared there on playback. The records carry no field tags or
// lengths, so a change to any layout needs a new number here.
constexpr int RENDER_DEMO_VERSION = 4;
// The name field has this fixed width in the file, however short the name, so writer and reader
// must agree on it.
constexpr int DEMO_MAP_NAME_BYTES = 256;
// What a replayed record may ask for: the world refuses handles above the
// first, and no model has anywhere near the second number of joints.
constexpr int MAX_DEMO_DEF_HANDLE = 10000;
// Checked before the joint array is allocated, so a damaged count can neither ask for a huge block
// nor overflow the size calculation.
constexpr int MAX_DEMO_JOINTS = 4096;
constexpr int MAX_DEMO_CROP_SIZE = 16384;
// Each capture under a new name makes a new image of the window's size, kept
// until the images are purged: a small demo of thousands of names took
// gigabytes. Games capture into a handful of images.
constexpr int MAX_DEMO_CAPTURE_IMAGES = 32;

// The capture names of the demo being played, forgotten only when another
// demo starts: the captured images outlive a map change, so a demo that loads
// map after map must not get a fresh allowance with each.
struct demoCaptures_t {
    // Compared by address to notice that another demo has started; null until the first capture is
    // replayed.
    const koDemoFile* demo = nullptr;
    std::vector<koStr> names;
} demoCaptures;

void WriteMarker(koDemoFile* demo, int code) {
    demo->WriteInt(RENDER_DEMO_MARKER);
    demo->WriteInt(code);
}

// The reads of one record: a short read marks the record cut short, and
// every later read of it is skipped.
class koDemoRecordReader {
public:
    // Keeps no position of its own: several readers on one demo carry on from the same place in
    // the stream, but each has its own `good` flag.
    explicit koDemoRecordReader(koDemoFile* demo) : demo(demo) {}

    // The demo file returns the number of bytes read, so anything but 4 is a short read. A failed
    // read gives 0, which lets callers fill a whole structure and test `good` once at the end.
    int Int() {
        int v = 0;
        good = good && demo->ReadInt(v) == 4;
        return good ? v : 0;
    }
    float Float() {
        float v = 0.0f;
        good = good && demo->ReadFloat(v) == 4;
        return good ? v : 0.0f;
    }
    bool Bool() {
        bool v = false;
        good = good && demo->ReadBool(v) == 1;
        return good && v;
    }
    char Char() {
        char v = 0;
        good = good && demo->ReadChar(v) == 1;
        return good ? v : 0;
    }
    // Unlike the scalar reads, this returns whatever arrived, so after a short read the vector may
    // be partly filled. Use it once `good` has been tested.
    koVec3 Vec3() {
        koVec3 v(0.0f, 0.0f, 0.0f);
        good = good && demo->ReadVec3(v) == static_cast<int>(sizeof(v));
        return v;
    }
    koMat3 Mat3() {
        koMat3 m;
        m.Zero();
        good = good && demo->ReadMat3(m) == static_cast<int>(sizeof(m));
        return m;
    }
    // A short read may leave part of `out` written; the caller must test `good` before using the
    // buffer.
    void Bytes(void* out, int len) { good = good && demo->Read(out, len) == len; }
    // A name follows only for a present object; the demo file raises its
    // own error when the string is cut short. Model, skin and material names
    // may lead to files, so a name never leaves the game's folders.
    const char* Name(const char* what) {
        // After a failed read this gives an empty string, not null, and leaves the stream alone.
        // Callers use null for "no name in the record".
        if (!good) {
            return "";
        }
        const char* name = demo->ReadHashString();
        if (!koFileSystemLocal::IsSafeRelativePath(name)) {
            common->Error("%s: bad name \"%s\"", what, name);
        }
        return name;
    }

    // Starts true and is never set back once it has turned false, so one test after the last read
    // covers the whole record.
    bool good = true;

private:
    koDemoFile* demo;
};

// Takes the fields in the order WriteRenderView puts them out. The two must change together, or
// every field after the difference is misread.
void ReadRenderViewRecord(koDemoRecordReader& in, renderView_s& view) {
    std::memset(&view, 0, sizeof(view));
    view.viewId = in.Int();
    view.x = in.Int();
    view.y = in.Int();
    view.width = in.Int();
    view.height = in.Int();
    view.fovX = in.Float();
    view.fovY = in.Float();
    view.viewOrigin = in.Vec3();
    view.viewAxis = in.Mat3();
    view.shrinkZNear = in.Bool();
    view.viewFlag = in.Bool();
    // Steps over the two zero bytes that WriteRenderView puts after the flags.
    in.Char();
    in.Char();
    view.time = in.Int();
    // The array's size decides how many floats are read, so resizing globalParms changes the
    // record's layout.
    for (float& parm : view.globalParms) {
        parm = in.Float();
    }
    // The reference field's bits name nothing in this process.
    in.Int();
    view.viewMaterialOverride = nullptr;
}

// The light record's fields as stored, before any name is read.
struct lightRecordFlags_t {
    bool prelightModel;
    bool material;
};

// Counterpart of WriteLightFields up to the names. These follow the fixed fields, so the two
// presence flags are returned for ReadLightRecord, which reads the names.
lightRecordFlags_t ReadLightFields(koDemoRecordReader& in, renderLight_s& light) {
    std::memset(&light, 0, sizeof(light));
    light.axis = in.Mat3();
    light.origin = in.Vec3();
    light.hideLightInViewId = in.Int();
    light.onlyLightInViewId = in.Int();
    light.noShadows = in.Bool();
    light.gameFlag0 = in.Bool();
    light.pointLight = in.Bool();
    light.parallel = in.Bool();
    light.lightRadius = in.Vec3();
    light.lightCenter = in.Vec3();
    light.target = in.Vec3();
    light.right = in.Vec3();
    light.up = in.Vec3();
    light.start = in.Vec3();
    light.end = in.Vec3();
    lightRecordFlags_t flags;
    // The writer stores 1 or 0 for a pointer that is set or null; no address travels in the
    // record.
    flags.prelightModel = in.Int() != 0;
    light.lightId = in.Int();
    flags.material = in.Int() != 0;
    for (float& parm : light.shaderParms) {
        parm = in.Float();
    }
    in.Int();  // the sound emitter is not replayed
    return flags;
}

// Writes the fixed fields first and then the names of the objects that are present, the prelight
// model before the material. A light with neither ends after the sound emitter's flag.
void WriteLightFields(koDemoFile* f, const renderLight_s* light) {
    f->WriteMat3(light->axis);
    f->WriteVec3(light->origin);
    f->WriteInt(light->hideLightInViewId);
    f->WriteInt(light->onlyLightInViewId);
    f->WriteBool(light->noShadows);
    f->WriteBool(light->gameFlag0);
    f->WriteBool(light->pointLight);
    f->WriteBool(light->parallel);
    f->WriteVec3(light->lightRadius);
    f->WriteVec3(light->lightCenter);
    f->WriteVec3(light->target);
    f->WriteVec3(light->right);
    f->WriteVec3(light->up);
    f->WriteVec3(light->start);
    f->WriteVec3(light->end);
    f->WriteInt(light->prelightModel != nullptr);
    f->WriteInt(light->lightId);
    f->WriteInt(light->material != nullptr);
    for (float parm : light->shaderParms) {
        f->WriteFloat(parm);
    }
    f->WriteInt(light->soundEmitter != nullptr);
    if (light->prelightModel) {
        f->WriteHashString(light->prelightModel->Name());
    }
    if (light->material) {
        f->WriteHashString(light->material->GetName());
    }
}

// Reads the whole light record into `light`; false when it was cut short.
bool ReadLightRecord(koDemoFile* f, renderLight_s& light) {
    // A fresh reader is enough here: ReadRenderLight has already taken the handle from the same
    // stream and checked it.
    koDemoRecordReader in(f);
    const lightRecordFlags_t flags = ReadLightFields(in, light);
    // The names must be read in the order they were written, and only when flagged, or the stream
    // is left out of step for the next record.
    const char* prelight = flags.prelightModel ? in.Name("ReadRenderLight") : nullptr;
    const char* material = flags.material ? in.Name("ReadRenderLight") : nullptr;
    // Models and materials are looked up after this test, so a record cut short loads nothing, and
    // the caller gets a zeroed light instead of a half-filled one.
    if (!in.good) {
        std::memset(&light, 0, sizeof(light));
        return false;
    }
    if (prelight) {
        light.prelightModel = renderModelManager->FindModel(prelight);
    }
    if (material) {
        light.material = declManager->FindMaterial(material);
    }
    return true;
}

// Tests the upper end only: 10000 passes and 10001 is refused. Callers reject negative handles
// themselves.
void CheckDemoHandleLimit(int handle, const char* what) {
    if (handle > MAX_DEMO_DEF_HANDLE) {
        common->Error("%s: index %i out of range", what, handle);
    }
}

// Warns and nothing more; the caller decides whether to go on.
void CutShort(const char* what) {
    common->Warning("%s: render demo record cut short", what);
}

}  // namespace

// Frees the joints and guis that ReadRenderEntity made for this definition. Without parmsFromDemo
// the arrays belong to someone else and are left alone. Clearing the flag at the end makes a
// second call do nothing.
void R_FreeDemoEntityParms(koRenderEntityLocal* def) {
    if (!def->parmsFromDemo) {
        return;
    }
    Mem_Free16(def->parms.joints);
    def->parms.joints = nullptr;
    def->parms.numJoints = 0;
    // Taken by reference to the pointer, so that the slot in parms is nulled and not a copy of it.
    // Deleting an empty slot has no effect.
    for (koUserInterface*& gui : def->parms.guis) {
        delete gui;
        gui = nullptr;
    }
    def->parmsFromDemo = false;
}

// A replaceable hook. As initialised it reports no demo, so DemoOfWorld returns null and the write
// methods that ask it do nothing.
koDemoFile* (*r_sessionRecordingDemo)() = [] { return static_cast<koDemoFile*>(nullptr); };

koDemoFile* R_RenderDemoBeingWritten() {
    return r_sessionRecordingDemo();
}

// ---------------------------------------------------------------------------
// Writing

// Only the world the session renders records; the others are not in the demo.
static koDemoFile* DemoOfWorld(const koRenderWorldLocal* world) {
    koDemoFile* demo = R_RenderDemoBeingWritten();
    if (demo == nullptr || cm_sessionRenderWorld() != world) {
        return nullptr;
    }
    return demo;
}

// The order matters on playback: the map record comes first because it makes the world that the
// portal records then change. Definitions are not written here; they follow from WriteVisibleDefs
// as they come into view.
void koRenderWorldLocal::StartWritingDemo(koDemoFile*) {
    WriteLoadMap();
    if (koDemoFile* demo = R_RenderDemoBeingWritten()) {
        for (int i = 0; i < numInterAreaPortals; i++) {
            // Portals that block nothing are left out of the stream.
            if (interAreaPortals[i].blockMask != 0) {
                // Portal numbers in the stream start at 1: the portal at index 0 is written as 1,
                // and playback hands that number to SetPortalState unchanged.
                WritePortalState(demo, i + 1, interAreaPortals[i].blockMask);
            }
        }
    }
    // A flag left from an earlier recording would keep the definition out of this one, so all are
    // cleared, for lights here and for entities below.
    for (int i = 0; i < lightDefs.Num(); i++) {
        if (lightDefs[i]) {
            lightDefs[i]->writtenToDemo = false;
        }
    }
    for (int i = 0; i < entityDefs.Num(); i++) {
        if (entityDefs[i]) {
            entityDefs[i]->writtenToDemo = false;
        }
    }
}

// There is nothing to finish: each record is written whole by its own method, and none is held
// back.
void koRenderWorldLocal::StopWritingDemo() {}

// Does not ask which world is recording; the caller passes the demo to write to. The
// DC_SET_PORTAL_STATE case reads the two numbers back.
void koRenderWorldLocal::WritePortalState(koDemoFile* demo, int portal, int blockMask) {
    WriteMarker(demo, DC_SET_PORTAL_STATE);
    demo->WriteInt(portal);
    demo->WriteInt(blockMask);
}

void koRenderWorldLocal::WriteLoadMap() {
    koDemoFile* demo = DemoOfWorld(this);
    if (!demo) {
        return;
    }
    WriteMarker(demo, DC_LOADMAP);
    demo->WriteInt(RENDER_DEMO_VERSION);
    // The two structure sizes fill slots of the record that playback reads and ignores.
    demo->WriteInt(static_cast<int>(sizeof(renderEntity_s)));
    demo->WriteInt(static_cast<int>(sizeof(renderLight_s)));
    // a longer name is cut, and the last byte always ends the text
    char name[DEMO_MAP_NAME_BYTES] = {};
    // The buffer starts zeroed and at most 255 characters are copied, so a 300-character name
    // keeps its first 255 and the unused bytes of a short one go out as zeros.
    std::strncpy(name, mapName.c_str(), DEMO_MAP_NAME_BYTES - 1);
    demo->Write(name, DEMO_MAP_NAME_BYTES);
}

// Writes the definitions a view uses just before they are needed. Those that never come into view
// are not recorded here, which keeps them out of the demo.
void koRenderWorldLocal::WriteVisibleDefs(const viewDef_s* viewDef) {
    if (!DemoOfWorld(this)) {
        return;
    }
    for (const viewEntity_s* v = viewDef->viewEntitys; v; v = v->next) {
        koRenderEntityLocal* def = v->entityDef;
        // A view entry may have no definition behind it, and then there is nothing to record. The
        // flag keeps a definition seen in many views from being written each time.
        if (def != nullptr && !def->writtenToDemo) {
            WriteRenderEntity(def->index, &def->parms);
            def->writtenToDemo = true;
        }
    }
    for (const viewLight_s* v = viewDef->viewLights; v; v = v->next) {
        koRenderLightLocal* light = v->lightDef;
        if (light != nullptr && !light->writtenToDemo) {
            WriteRenderLight(light->index, &light->parms);
            light->writtenToDemo = true;
        }
    }
}

void koRenderWorldLocal::WriteFreeEntity(int handle) {
    koDemoFile* demo = DemoOfWorld(this);
    if (!demo) {
        return;
    }
    // Needs no look at writtenToDemo: the deletion is recorded whether or not the definition ever
    // was.
    WriteMarker(demo, DC_DELETE_ENTITYDEF);
    demo->WriteInt(handle);
    if (r_showDemo.GetBool()) {
        common->Printf("write DC_DELETE_ENTITYDEF: %i\n", handle);
    }
}

void koRenderWorldLocal::WriteFreeLight(int handle) {
    koDemoFile* demo = DemoOfWorld(this);
    if (!demo) {
        return;
    }
    WriteMarker(demo, DC_DELETE_LIGHTDEF);
    demo->WriteInt(handle);
    if (r_showDemo.GetBool()) {
        common->Printf("write DC_DELETE_LIGHTDEF: %i\n", handle);
    }
}

// ReadRenderViewRecord reads these fields back by position, so a field added, removed or moved
// here must change there too.
void koRenderWorldLocal::WriteRenderView(const renderView_s* renderView) {
    koDemoFile* demo = DemoOfWorld(this);
    if (!demo) {
        return;
    }
    WriteMarker(demo, DC_RENDERVIEW);
    demo->WriteInt(renderView->viewId);
    demo->WriteInt(renderView->x);
    demo->WriteInt(renderView->y);
    demo->WriteInt(renderView->width);
    demo->WriteInt(renderView->height);
    demo->WriteFloat(renderView->fovX);
    demo->WriteFloat(renderView->fovY);
    demo->WriteVec3(renderView->viewOrigin);
    demo->WriteMat3(renderView->viewAxis);
    demo->WriteBool(renderView->shrinkZNear);
    demo->WriteBool(renderView->viewFlag);
    demo->WriteChar(0);
    demo->WriteChar(0);
    demo->WriteInt(renderView->time);
    for (float parm : renderView->globalParms) {
        demo->WriteFloat(parm);
    }
    // Mends a fault: the slot of the material reference stays in the record,
    // but writing this process's address into a file leaked it.
    demo->WriteInt(0);
    if (r_showDemo.GetBool()) {
        common->Printf("write DC_RENDERVIEW: %i\n", renderView->time);
    }
}

// Writes a fixed part with presence flags, then the names of the objects present, then the joints.
// ReadRenderEntity depends on this exact order.
void koRenderWorldLocal::WriteRenderEntity(int handle, const renderEntity_s* ent) {
    koDemoFile* demo = DemoOfWorld(this);
    if (!demo) {
        return;
    }
    WriteMarker(demo, DC_UPDATE_ENTITYDEF);
    demo->WriteInt(handle);

    // Joints without their array cannot be recorded; they go as none.
    const int numJoints = ent->joints != nullptr && ent->numJoints > 0 ? ent->numJoints : 0;

    demo->WriteInt(ent->model != nullptr);
    demo->WriteInt(ent->gameInt0);
    demo->WriteInt(ent->gameInt1);
    demo->WriteVec3(ent->bounds[0]);
    demo->WriteVec3(ent->bounds[1]);
    // Function and data pointers mean nothing in another process, so just their presence is
    // stored, and playback discards even that.
    demo->WriteInt(ent->callback != nullptr);
    demo->WriteInt(ent->callbackData != nullptr);
    demo->WriteInt(ent->hideSurfaceInViewId);
    demo->WriteInt(ent->hideShadowInViewId);
    demo->WriteInt(ent->hideShadowForLightId);
    demo->WriteInt(ent->onlySurfaceInViewId);
    demo->WriteVec3(ent->origin);
    demo->WriteMat3(ent->axis);
    demo->WriteInt(ent->customMaterial != nullptr);
    demo->WriteInt(ent->referenceMaterial != nullptr);
    demo->WriteInt(ent->customSkin != nullptr);
    demo->WriteInt(ent->soundEmitter != nullptr);
    for (float parm : ent->shaderParms) {
        demo->WriteFloat(parm);
    }
    // A gui's contents are not recorded. Each flag set here makes playback allocate a new gui for
    // the same slot.
    for (const koUserInterface* gui : ent->guis) {
        demo->WriteInt(gui != nullptr);
    }
    demo->WriteInt(ent->remoteCamera != nullptr);
    demo->WriteInt(numJoints);
    // Repeats what the count already says; playback steps over it and goes by the count.
    demo->WriteInt(numJoints > 0);
    demo->WriteFloat(ent->depthHackAmount);
    demo->WriteBool(ent->noSelfShadow);
    demo->WriteBool(ent->noShadow);
    demo->WriteBool(ent->staticInteractionsOnly);
    demo->WriteInt(ent->forceUpdate);

    // The names do not follow the order of their flags: the model's flag is written first, but its
    // name comes third, after the custom material and the skin.
    if (ent->customMaterial) {
        demo->WriteHashString(ent->customMaterial->GetName());
    }
    if (ent->customSkin) {
        demo->WriteHashString(ent->customSkin->GetName());
    }
    if (ent->model) {
        demo->WriteHashString(ent->model->Name());
    }
    if (ent->referenceMaterial) {
        demo->WriteHashString(ent->referenceMaterial->GetName());
    }
    // Written float by float but read back as one block of numJoints * sizeof(koJointMat) bytes,
    // so the matrix must hold nothing besides these elements.
    for (int i = 0; i < numJoints; i++) {
        for (float e : ent->joints[i].elements) {
            demo->WriteFloat(e);
        }
    }

    if (r_showDemo.GetBool()) {
        common->Printf("write DC_UPDATE_ENTITYDEF: %i = %s\n", handle,
                       ent->model ? ent->model->Name() : "NULL");
    }
}

void koRenderWorldLocal::WriteRenderLight(int handle, const renderLight_s* light) {
    koDemoFile* demo = DemoOfWorld(this);
    if (!demo) {
        return;
    }
    WriteMarker(demo, DC_UPDATE_LIGHTDEF);
    // The handle goes ahead of the shared light fields because ReadRenderLight checks it before
    // reading the rest.
    demo->WriteInt(handle);
    WriteLightFields(demo, light);
    if (r_showDemo.GetBool()) {
        common->Printf("write DC_UPDATE_LIGHTDEF: %i\n", handle);
    }
}

// The game module's light records in demos: nothing is written or read; the
// world records its lights itself.
void koRenderWorldLocal::WriteRenderLight(koDemoFile*, const renderLight_s*) {}

void koRenderWorldLocal::ReadRenderLight(koDemoFile*, renderLight_s&) {}

// ---------------------------------------------------------------------------
// Playback

bool koRenderWorldLocal::ReadRenderEntity(koDemoFile* demo) {
    // Returns false when the record is cut short, and in that case no definition has been touched.
    // Everything is gathered in a local `ent` and handed to UpdateEntityDef at the end.
    koDemoRecordReader in(demo);
    const int handle = in.Int();
    if (!in.good) {
        return false;
    }
    if (handle < 0) {
        common->Error("ReadRenderEntity: index < 0");
    }
    CheckDemoHandleLimit(handle, "ReadRenderEntity");

    renderEntity_s ent;
    // Fields the record does not restore, such as the callback, sound emitter and remote camera,
    // stay null through this.
    std::memset(&ent, 0, sizeof(ent));
    const bool hasModel = in.Int() != 0;
    ent.gameInt0 = in.Int();
    ent.gameInt1 = in.Int();
    ent.bounds[0] = in.Vec3();
    ent.bounds[1] = in.Vec3();
    in.Int();  // the callback and its data are the game's, never replayed
    in.Int();
    ent.hideSurfaceInViewId = in.Int();
    ent.hideShadowInViewId = in.Int();
    ent.hideShadowForLightId = in.Int();
    ent.onlySurfaceInViewId = in.Int();
    ent.origin = in.Vec3();
    ent.axis = in.Mat3();
    const bool hasCustomMaterial = in.Int() != 0;
    const bool hasReferenceMaterial = in.Int() != 0;
    const bool hasSkin = in.Int() != 0;
    in.Int();  // the sound emitter
    for (float& parm : ent.shaderParms) {
        parm = in.Float();
    }
    // The flags are kept aside because the guis themselves are made much later, once the record is
    // known to be complete and to have a model.
    bool hasGui[MAX_RENDERENTITY_GUI];
    for (bool& gui : hasGui) {
        gui = in.Int() != 0;
    }
    in.Int();  // the remote camera
    const int numJoints = in.Int();
    in.Int();  // the joint array travels whenever the count is above 0
    ent.depthHackAmount = in.Float();
    ent.noSelfShadow = in.Bool();
    ent.noShadow = in.Bool();
    ent.staticInteractionsOnly = in.Bool();
    ent.forceUpdate = in.Int() != 0;
    // Tested before the names, so that a fixed part cut short leads to no lookups and no
    // allocation.
    if (!in.good) {
        return false;
    }
    if (numJoints < 0 || numJoints > MAX_DEMO_JOINTS) {
        common->Error("ReadRenderEntity: bad joint count %i", numJoints);
    }

    const char* customMaterial = hasCustomMaterial ? in.Name("ReadRenderEntity") : nullptr;
    if (customMaterial) {
        ent.customMaterial = declManager->FindMaterial(customMaterial);
    }
    const char* skin = hasSkin ? in.Name("ReadRenderEntity") : nullptr;
    if (skin) {
        ent.customSkin = declManager->FindSkin(skin);
    }
    const char* model = hasModel ? in.Name("ReadRenderEntity") : nullptr;
    if (model) {
        ent.model = renderModelManager->FindModel(model);
    }
    const char* referenceMaterial = hasReferenceMaterial ? in.Name("ReadRenderEntity") : nullptr;
    if (referenceMaterial) {
        ent.referenceMaterial = declManager->FindMaterial(referenceMaterial);
    }

    if (numJoints > 0) {
        ent.numJoints = numJoints;
        // Comes from the 16-byte aligned allocator, so every path that gives it up uses Mem_Free16
        // and not delete.
        ent.joints = static_cast<koJointMat*>(Mem_Alloc16(numJoints * static_cast<int>(sizeof(koJointMat))));
        in.Bytes(ent.joints, numJoints * static_cast<int>(sizeof(koJointMat)));
    }
    // The joints are all this function has allocated so far. The guis are made after this last
    // failing exit, so none has to be undone here.
    if (!in.good) {
        Mem_Free16(ent.joints);
        return false;
    }

    // Without a model the world refuses the record; nothing is made for it.
    if (ent.model != nullptr) {
        // Each gui goes into the slot it had when recorded; slots without a flag stay null.
        for (int i = 0; i < MAX_RENDERENTITY_GUI; i++) {
            if (hasGui[i]) {
                ent.guis[i] = uiManager->Alloc();
            }
        }
    } else {
        Mem_Free16(ent.joints);
        ent.joints = nullptr;
        ent.numJoints = 0;
    }

    UpdateEntityDef(handle, &ent);
    // What the definition took is its own from now on, whatever the session
    // does next; what it did not take (an unchanged or skipped update) goes.
    koRenderEntityLocal* def = handle < entityDefs.Num() ? entityDefs[handle] : nullptr;
    // Ownership is settled by comparing pointers: the definition took the arrays if it now holds
    // the same joints and the same gui in every slot. A record with neither joints nor guis also
    // matches a definition that has none.
    if (def != nullptr && def->parms.joints == ent.joints &&
        std::equal(std::begin(ent.guis), std::end(ent.guis), std::begin(def->parms.guis))) {
        // From here R_FreeDemoEntityParms is responsible for the joints and guis.
        def->parmsFromDemo = true;
    } else {
        // The definition holds other arrays or does not exist, so the ones made for this record
        // are still ours and would leak if not freed.
        Mem_Free16(ent.joints);
        for (koUserInterface* gui : ent.guis) {
            delete gui;
        }
    }

    if (r_showDemo.GetBool()) {
        common->Printf("DC_UPDATE_ENTITYDEF: %i = %s\n", handle, model ? model : "NULL");
    }
    return true;
}

// Simpler than the entity version, as nothing is allocated for a light: its model and material
// come from their managers, so there is no ownership to settle after the update.
bool koRenderWorldLocal::ReadRenderLight(koDemoFile* demo) {
    koDemoRecordReader in(demo);
    const int handle = in.Int();
    if (!in.good) {
        return false;
    }
    if (handle < 0) {
        common->Error("ReadRenderLight: index < 0 ");
    }
    CheckDemoHandleLimit(handle, "ReadRenderLight");
    renderLight_s light;
    // The rest of the record is read through a second reader, which continues right after the
    // handle.
    if (!ReadLightRecord(demo, light)) {
        return false;
    }
    UpdateLightDef(handle, &light);
    if (r_showDemo.GetBool()) {
        common->Printf("DC_UPDATE_LIGHTDEF: %i\n", handle);
    }
    return true;
}

// Plays one record. True means the end of a frame and nothing else; false covers both a record
// that was applied and one that failed, so it cannot be taken as a sign of an error.
bool koRenderWorldLocal::ProcessDemoCommand(koDemoFile* demo, renderView_s* renderView, int*) {
    if (demo == nullptr) {
        return false;
    }
    int code = 0;
    if (demo->ReadInt(code) != 4) {
        return false;
    }
    koDemoRecordReader in(demo);
    switch (code) {
        case DC_RENDERVIEW: {
            // Read into a local first, so the caller's view keeps its old contents when the record
            // is cut short.
            renderView_s view;
            ReadRenderViewRecord(in, view);
            if (!in.good) {
                CutShort("DC_RENDERVIEW");
                return false;
            }
            // A caller may pass null; the record is still read to its end, which keeps the stream
            // in step.
            if (renderView) {
                *renderView = view;
            }
            if (r_showDemo.GetBool()) {
                common->Printf("DC_RENDERVIEW: %i\n", view.time);
            }
            break;
        }
        case DC_UPDATE_ENTITYDEF:
            // ReadRenderEntity has changed nothing when it reports a short record, so a warning is
            // enough here.
            if (!ReadRenderEntity(demo)) {
                CutShort("ReadRenderEntity");
            }
            break;
        case DC_DELETE_ENTITYDEF: {
            const int handle = in.Int();
            // A failed read returns 0, which is a valid handle. Without this test a record cut
            // short would delete entity 0.
            if (in.good) {
                if (r_showDemo.GetBool()) {
                    common->Printf("DC_DELETE_ENTITYDEF: %i\n", handle);
                }
                FreeEntityDef(handle);
            }
            break;
        }
        case DC_UPDATE_LIGHTDEF:
            if (!ReadRenderLight(demo)) {
                CutShort("ReadRenderLight");
            }
            break;
        case DC_DELETE_LIGHTDEF: {
            const int handle = in.Int();
            // As for entities, the 0 of a failed read must not be taken for light 0.
            if (in.good) {
                if (r_showDemo.GetBool()) {
                    common->Printf("DC_DELETE_LIGHTDEF: %i\n", handle);
                }
                FreeLightDef(handle);
            }
            break;
        }
        case DC_LOADMAP: {
            // The whole record is read before the version is judged, so a short one is reported as
            // cut short and not as a mismatch.
            const int version = in.Int();
            in.Int();  // the record sizes tell nothing the version does not
            in.Int();
            char name[DEMO_MAP_NAME_BYTES];
            in.Bytes(name, DEMO_MAP_NAME_BYTES);
            if (!in.good) {
                CutShort("DC_LOADMAP");
                return false;
            }
            if (version != RENDER_DEMO_VERSION) {
                common->Error("Demo version mismatch.\n");
            }
            // The bytes come straight from the file and need not end in a zero, so one is forced
            // before the name is used as text.
            name[DEMO_MAP_NAME_BYTES - 1] = '\0';
            // the demo names a map to load, never a place outside the game's folders
            if (name[0] != '\0' && !koFileSystemLocal::IsSafeRelativePath(name)) {
                common->Error("DC_LOADMAP: bad map name \"%s\"", name);
            }
            if (r_showDemo.GetBool()) {
                common->Printf("DC_LOADMAP: %s\n", name);
            }
            // An empty name skips the path check above and is passed on as it is.
            InitFromMap(name);
            break;
        }
        case DC_CROP_RENDER: {
            if (r_showDemo.GetBool()) {
                common->Printf("DC_CROP_RENDER\n");
            }
            const int width = in.Int();
            const int height = in.Int();
            const int powerOfTwo = in.Int();
            // The failed reads would give sizes of 0 and end in the error below, so a short record
            // is caught first and costs just a warning.
            if (!in.good) {
                CutShort("DC_CROP_RENDER");
                return false;
            }
            // sizes of the virtual screen; far larger ones would overflow its scaling
            if (width < 1 || height < 1 || width > MAX_DEMO_CROP_SIZE || height > MAX_DEMO_CROP_SIZE) {
                common->Error("DC_CROP_RENDER: bad sizes %i x %i", width, height);
            }
            tr.CropRenderSize(width, height, powerOfTwo != 0, false);
            break;
        }
        case DC_UNCROP_RENDER:
            if (r_showDemo.GetBool()) {
                common->Printf("DC_UNCROP\n");
            }
            // The record is its code alone, with nothing more to read. It undoes the crop set by
            // DC_CROP_RENDER.
            tr.UnCrop();
            break;
        case DC_CAPTURE_RENDER: {
            if (r_showDemo.GetBool()) {
                common->Printf("DC_CAPTURE_RENDER\n");
            }
            // Held as a koStr of its own, because the name may be kept in demoCaptures beyond this
            // record.
            const koStr image = demo->ReadHashString();
            if (!koFileSystemLocal::IsSafeRelativePath(image.c_str())) {
                common->Error("DC_CAPTURE_RENDER: bad image name \"%s\"", image.c_str());
            }
            // Another demo starts with a full allowance, while a new map in the same demo does not
            // come through here and keeps the count.
            if (demoCaptures.demo != demo) {
                demoCaptures.demo = demo;
                demoCaptures.names.clear();
            }
            const bool known = std::any_of(demoCaptures.names.begin(), demoCaptures.names.end(),
                                           [&](const koStr& n) { return n.Icmp(image.c_str()) == 0; });
            // Capturing again under a name already listed costs nothing: with 32 names held, those
            // 32 can be reused without limit, and a 33rd name raises the error.
            if (!known) {
                if (static_cast<int>(demoCaptures.names.size()) >= MAX_DEMO_CAPTURE_IMAGES) {
                    common->Error(
                        "DC_CAPTURE_RENDER: a demo may capture into at most %d images, \"%s\" is one more",
                        MAX_DEMO_CAPTURE_IMAGES, image.c_str());
                }
                demoCaptures.names.push_back(image);
            }
            tr.CaptureRenderToImage(image.c_str());
            break;
        }
        // The one case that returns true, which tells the caller that the records of this frame
        // are done.
        case DC_END_FRAME:
            return true;
        // Accepted so that it does not reach the default error; no data is read for it.
        case DC_DEFINE_MODEL:
            break;
        case DC_SET_PORTAL_STATE: {
            const int portal = in.Int();
            const int blockMask = in.Int();
            if (!in.good) {
                CutShort("DC_SET_PORTAL_STATE");
                return false;
            }
            // The number is passed on as recorded, already counted from 1, so nothing is added
            // here.
            SetPortalState(portal, blockMask);
            if (r_showDemo.GetBool()) {
                common->Printf("DC_SET_PORTAL_STATE: %i %i\n", portal, blockMask);
            }
            break;
        }
        // The gui model reads its own data, so how much of the stream this record takes is decided
        // there.
        case DC_GUI_MODEL:
            if (r_showDemo.GetBool()) {
                common->Printf("DC_GUI_MODEL\n");
            }
            tr.demoGuiModel->ReadFromDemo(demo);
            break;
        default:
            // Records carry no length, so an unknown code cannot be skipped: there is no telling
            // where the next record begins.
            common->Error("Bad token in demo stream");
    }
    return false;
}
