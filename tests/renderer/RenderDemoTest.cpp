// A render world's demo records: a scene recorded, replayed into a fresh
// world and recorded again comes out the same records; the map name is cut and
// padded; damaged or hostile records are refused through the error path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "framework/DemoFile.h"
#include "framework/SessionLocal.h"
#include "gui/UserInterface.h"
#include "library/geometry/JointTransform.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"

namespace {

// Bytes of an uncompressed demo before its first record: the header text
// with its NUL and the compressor number.
constexpr size_t DEMO_HEADER_BYTES = 15 + 4;

// What the session would answer: the world it renders and the demo it records.
koRenderWorld* sessionWorld = nullptr;
koDemoFile* sessionDemo = nullptr;

class RenderDemoTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        savedWorldHook = cm_sessionRenderWorld;
        savedDemoHook = r_sessionRecordingDemo;
        cm_sessionRenderWorld = [] { return sessionWorld; };
        r_sessionRecordingDemo = [] { return sessionDemo; };
        fs.Put("maps/rooms.proc", twoRoomsProc);
        cvarSystem->SetCVarInteger("com_compressDemos", 0);
        box = renderModelManager->AllocModel();
        box->InitEmpty("demo/box");
        modelSurface_s surf = {};
        surf.shader = Material("textures/a");
        surf.geometry = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(surf.geometry, 3);
        R_AllocStaticTriSurfIndexes(surf.geometry, 3);
        const koVec3 corners[3] = {koVec3(-8, -8, -8), koVec3(8, -8, -8), koVec3(0, 8, 8)};
        for (int i = 0; i < 3; i++) {
            surf.geometry->verts[i] = koDrawVert{};
            surf.geometry->verts[i].position = corners[i];
            surf.geometry->indexes[i] = i;
        }
        surf.geometry->numVerts = surf.geometry->numIndexes = 3;
        R_BoundTriSurf(surf.geometry);
        box->AddSurface(surf);
        box->FinishSurfaces();
        renderModelManager->AddModel(box);
        recorded = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
        ASSERT_TRUE(recorded->InitFromMap("maps/rooms"));
        services.common.Clear();
    }

    void TearDown() override {
        sessionDemo = nullptr;
        sessionWorld = nullptr;
        cm_sessionRenderWorld = savedWorldHook;
        r_sessionRecordingDemo = savedDemoHook;
        tr.primaryWorld = nullptr;
        tr.FreeRenderWorld(recorded);
        // the joints and GUIs playback made go with their definitions, also
        // once playback is over
        sessLocal.playbackDemo = nullptr;
        if (replayed) {
            tr.FreeRenderWorld(replayed);
        }
        delete gui;
        renderModelManager->RemoveModel(box);
        delete box;
        koRenderSystemTest::TearDown();
    }

    renderView_s View() const {
        renderView_s view = {};
        view.viewId = 3;
        view.width = 640;
        view.height = 480;
        view.fovX = view.fovY = 90.0f;
        view.viewOrigin.Set(20, 50, 50);
        view.viewAxis.Identity();
        view.time = 1234;
        view.globalParms[5] = 0.5f;
        return view;
    }

    // Records one frame of `world` from its start: the map, its doors, the
    // definitions the view sees and the view.
    std::string Record(koRenderWorldLocal* world, const renderView_s& view, const char* name) {
        koDemoFile demo;
        EXPECT_TRUE(demo.OpenForWriting(name));
        sessionWorld = world;
        sessionDemo = &demo;
        world->StartWritingDemo(&demo);
        tr.BeginFrame(640, 480);
        world->RenderScene(&view);
        tr.EndFrame(nullptr, nullptr);
        sessionDemo = nullptr;
        demo.Close();
        return fs.files[name];
    }

    // Replays every record of the demo into `world`; answers the frames it ended.
    int Replay(koRenderWorldLocal* world, const char* name, renderView_s& view) {
        EXPECT_TRUE(reader.OpenForReading(name));
        sessionWorld = world;
        sessLocal.playbackDemo = &reader;
        int frames = 0;
        int tag = 0;
        while (reader.ReadInt(tag) == 4) {
            EXPECT_EQ(tag, 1);
            frames += world->ProcessDemoCommand(&reader, &view, nullptr) ? 1 : 0;
        }
        sessLocal.playbackDemo = nullptr;
        return frames;
    }

    // Feeds one record (marker and code included) to a fresh world.
    void Feed(const std::string& record) {
        fs.files["bad.demo"] = fs.files["empty.demo"] + record;
        if (!replayed) {
            replayed = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
        }
        ASSERT_TRUE(reader.OpenForReading("bad.demo"));
        int tag = 0;
        ASSERT_EQ(reader.ReadInt(tag), 4);
        sessLocal.playbackDemo = &reader;
        renderView_s view = {};
        replayed->ProcessDemoCommand(&reader, &view, nullptr);
        sessLocal.playbackDemo = nullptr;
    }

    static std::string Ints(std::initializer_list<int> values) {
        std::string s;
        for (int v : values) {
            s.append(reinterpret_cast<const char*>(&v), 4);
        }
        return s;
    }

    koRenderModel* box = nullptr;
    koUserInterface* gui = nullptr;
    koRenderWorldLocal* recorded = nullptr;
    koRenderWorldLocal* replayed = nullptr;
    koDemoFile reader;
    koRenderWorld* (*savedWorldHook)() = nullptr;
    koDemoFile* (*savedDemoHook)() = nullptr;
};

TEST_F(RenderDemoTest, ARecordedSceneReplaysAndRecordsTheSameRecords) {
    recorded->SetPortalState(1, PORTAL_BLOCK_VIEW | PORTAL_BLOCK_ATTR2);

    koJointMat joints[2];
    for (int i = 0; i < 2; i++) {
        joints[i].SetRotation(mat3_identity);
        joints[i].SetTranslation(koVec3(1.0f + i, 2, 3));
    }
    gui = uiManager->Alloc();
    renderEntity_s re = {};
    re.model = box;
    re.gameInt0 = 7;
    re.gameInt1 = 9;
    re.origin.Set(50, 50, 50);
    re.axis.Identity();
    re.customMaterial = Material("textures/b");
    re.referenceMaterial = Material("textures/a");
    re.customSkin = declManager->FindSkin("skins/demo");
    re.shaderParms[0] = 0.25f;
    re.shaderParms[12] = 4.0f;
    re.guis[1] = gui;
    re.numJoints = 2;
    re.joints = joints;
    re.depthHackAmount = 0.5f;
    re.noShadow = true;
    re.staticInteractionsOnly = true;
    re.hideShadowForLightId = 11;
    const int entity = recorded->AddEntityDef(&re);

    renderLight_s rl = {};
    rl.axis.Identity();
    rl.origin.Set(50, 50, 70);
    rl.pointLight = true;
    rl.lightRadius.Set(60, 60, 60);
    rl.lightId = 4;
    rl.noShadows = true;
    rl.shaderParms[0] = 0.75f;
    rl.material = Material("lights/defaultPointLight");
    recorded->AddLightDef(&rl);

    // A second entity and light in the same room, made after the first: a
    // replay makes definitions in the order the demo gives them, so the
    // room's lists, and with them the order of the records written from the
    // view, come out in another order than in the recorded world.
    renderEntity_s second = {};
    second.model = box;
    second.origin.Set(30, 60, 40);
    second.axis.Identity();
    const int secondEntity = recorded->AddEntityDef(&second);
    rl.origin.Set(40, 40, 30);
    rl.lightId = 5;
    const int secondLight = recorded->AddLightDef(&rl);

    const renderView_s view = View();
    const std::string first = Record(recorded, view, "first.demo");

    replayed = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
    renderView_s replayedView = {};
    EXPECT_EQ(Replay(replayed, "first.demo", replayedView), 1);
    EXPECT_EQ(std::memcmp(&replayedView, &view, offsetof(renderView_s, alternateView)), 0);
    EXPECT_EQ(replayedView.time, 1234);
    EXPECT_EQ(replayedView.globalParms[5], 0.5f);
    EXPECT_EQ(replayed->GetPortalState(1), PORTAL_BLOCK_VIEW | PORTAL_BLOCK_ATTR2);
    ASSERT_GT(replayed->entityDefs.Num(), entity);
    const renderEntity_s& got = replayed->entityDefs[entity]->parms;
    EXPECT_EQ(got.model, box);
    EXPECT_EQ(got.customSkin, re.customSkin);
    EXPECT_EQ(got.customMaterial, re.customMaterial);
    ASSERT_EQ(got.numJoints, 2);
    EXPECT_EQ(got.joints[1].ToVec3(), koVec3(2, 2, 3));
    EXPECT_EQ(got.guis[0], nullptr);
    EXPECT_NE(got.guis[1], nullptr);
    EXPECT_EQ(got.callback, nullptr);
    EXPECT_TRUE(got.noShadow && got.staticInteractionsOnly && !got.noSelfShadow);
    EXPECT_EQ(replayed->lightDefs[0]->parms.material, rl.material);
    ASSERT_GT(replayed->entityDefs.Num(), secondEntity);
    EXPECT_EQ(replayed->entityDefs[secondEntity]->parms.origin, second.origin);
    ASSERT_GT(replayed->lightDefs.Num(), secondLight);
    EXPECT_EQ(replayed->lightDefs[secondLight]->parms.lightId, 5);

    // Recorded again, the replay writes the same records, in the order of
    // its own view lists: as many bytes, and a replay of them builds the same
    // definitions.
    EXPECT_EQ(Record(replayed, view, "again.demo").size(), first.size());
    koRenderWorldLocal* third = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
    EXPECT_EQ(Replay(third, "again.demo", replayedView), 1);
    ASSERT_GT(third->entityDefs.Num(), secondEntity);
    EXPECT_EQ(third->entityDefs[entity]->parms.customSkin, re.customSkin);
    EXPECT_EQ(third->entityDefs[secondEntity]->parms.origin, second.origin);
    ASSERT_GT(third->lightDefs.Num(), secondLight);
    EXPECT_EQ(third->lightDefs[secondLight]->parms.lightId, 5);
    tr.FreeRenderWorld(third);
}

TEST_F(RenderDemoTest, OnlyTheSessionsWorldRecordsAndChangesGoAsDeletions) {
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("w.demo"));
    sessionDemo = &demo;
    sessionWorld = nullptr;
    recorded->WriteLoadMap();
    renderView_s view = View();
    recorded->WriteRenderView(&view);
    // doors are recorded for any world, and only when they change
    recorded->SetPortalState(1, PORTAL_BLOCK_VIEW);
    recorded->SetPortalState(1, PORTAL_BLOCK_VIEW);

    // definitions a view has recorded are deleted in the demo when they change or go
    sessionWorld = recorded;
    renderEntity_s re = {};
    re.model = box;
    re.axis.Identity();
    const int entity = recorded->AddEntityDef(&re);
    renderLight_s rl = {};
    rl.axis.Identity();
    rl.pointLight = true;
    rl.lightRadius.Set(10, 10, 10);
    const int light = recorded->AddLightDef(&rl);
    recorded->entityDefs[entity]->writtenToDemo = true;
    recorded->lightDefs[light]->writtenToDemo = true;
    re.origin.Set(1, 0, 0);
    recorded->UpdateEntityDef(entity, &re);
    recorded->FreeLightDef(light);
    // the game module's light slots write nothing and read nothing
    koRenderWorld* slots = recorded;
    slots->WriteRenderLight(&demo, &rl);
    sessionDemo = nullptr;
    demo.Close();
    EXPECT_EQ(
        fs.files["w.demo"].substr(DEMO_HEADER_BYTES),
        Ints({1, DC_SET_PORTAL_STATE, 1, 1, 1, DC_DELETE_ENTITYDEF, entity, 1, DC_DELETE_LIGHTDEF, light}));
    ASSERT_TRUE(reader.OpenForReading("w.demo"));
    renderLight_s read = {};
    read.shaderParms[0] = 7.0f;
    slots->ReadRenderLight(&reader, read);
    EXPECT_EQ(read.shaderParms[0], 7.0f);
    EXPECT_EQ(read.lightRadius, koVec3(0, 0, 0));
    int first = 0;
    ASSERT_EQ(reader.ReadInt(first), 4);
    EXPECT_EQ(first, 1);
}

TEST_F(RenderDemoTest, PlaybackFreesOnlyWhatItMade) {
    koJointMat joints[1];
    joints[0].SetRotation(mat3_identity);
    joints[0].SetTranslation(koVec3(1, 2, 3));
    gui = uiManager->Alloc();
    renderEntity_s re = {};
    re.model = box;
    re.axis.Identity();
    re.numJoints = 1;
    re.joints = joints;
    re.guis[0] = gui;

    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("owned.demo"));
    sessionWorld = recorded;
    sessionDemo = &demo;
    recorded->WriteRenderEntity(0, &re);
    recorded->WriteRenderEntity(0, &re);
    sessionDemo = nullptr;
    demo.Close();

    // a replayed definition owns its joints and GUI; the second record replaces
    // the first's, and the world frees the rest (the leak check sees both)
    replayed = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
    renderView_s view = {};
    Replay(replayed, "owned.demo", view);
    ASSERT_EQ(replayed->entityDefs.Num(), 1);
    EXPECT_NE(replayed->entityDefs[0]->parms.joints, joints);
    EXPECT_NE(replayed->entityDefs[0]->parms.guis[0], gui);

    // the game's definitions keep theirs, even while a demo plays
    const int handle = recorded->AddEntityDef(&re);
    sessLocal.playbackDemo = &reader;
    re.origin.Set(1, 0, 0);
    recorded->UpdateEntityDef(handle, &re);
    recorded->FreeEntityDef(handle);
    sessLocal.playbackDemo = nullptr;
    EXPECT_EQ(joints[0].ToVec3(), koVec3(1, 2, 3));
}

TEST_F(RenderDemoTest, LoadingAMapWhileRecordingWritesTheMapLoad) {
    fs.Put("maps/other.proc", twoRoomsProc);
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("load.demo"));
    sessionWorld = recorded;
    sessionDemo = &demo;
    ASSERT_TRUE(recorded->InitFromMap("maps/rooms"));  // unchanged: kept, nothing to record
    ASSERT_TRUE(recorded->InitFromMap("maps/other"));
    sessionDemo = nullptr;
    demo.Close();
    std::string name = "maps/other";
    name.resize(256, '\0');
    EXPECT_EQ(fs.files["load.demo"].substr(DEMO_HEADER_BYTES), Ints({1, DC_LOADMAP, 4, 328, 240}) + name);

    // played back, the record loads that map
    replayed = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
    renderView_s view = {};
    Replay(replayed, "load.demo", view);
    EXPECT_STREQ(replayed->mapName.c_str(), "maps/other");
    EXPECT_GT(replayed->numPortalAreas, 0);
}

TEST_F(RenderDemoTest, TheMapNameIsCutAndEndsInANul) {
    for (const size_t length : {size_t(255), size_t(300)}) {
        recorded->mapName = std::string(length, 'm').c_str();
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForWriting("map.demo"));
        sessionWorld = recorded;
        sessionDemo = &demo;
        recorded->WriteLoadMap();
        sessionDemo = nullptr;
        demo.Close();
        const std::string bytes = fs.files["map.demo"].substr(DEMO_HEADER_BYTES);
        EXPECT_EQ(bytes, Ints({1, DC_LOADMAP, 4, 328, 240}) + std::string(255, 'm') + '\0') << length;
    }
}

TEST_F(RenderDemoTest, BadRecordsAreRefused) {
    koDemoFile empty;
    ASSERT_TRUE(empty.OpenForWriting("empty.demo"));
    empty.Close();
    // an entity record from the world's own writer, with its handle and
    // joint count patched in
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForWriting("entity.demo"));
    sessionWorld = recorded;
    sessionDemo = &demo;
    renderEntity_s re = {};
    re.model = box;
    re.axis.Identity();
    recorded->WriteRenderEntity(0, &re);
    sessionDemo = nullptr;
    demo.Close();
    const std::string entity = fs.files["entity.demo"].substr(DEMO_HEADER_BYTES);
    constexpr size_t handleAt = 8;
    constexpr size_t jointsAt = 8 + 4 + 4 + 8 + 24 + 8 + 16 + 12 + 36 + 16 + 52 + 12 + 4;
    auto patched = [&](size_t at, int value) {
        std::string s = entity;
        std::memcpy(&s[at], &value, 4);
        return s;
    };
    std::string badModel = entity;
    badModel.replace(badModel.find("demo/box"), 8, "../x/box");
    std::string badMap = Ints({1, DC_LOADMAP, 4, 328, 240}) + "../../etc/passwd";
    badMap.resize(badMap.size() + 256 - 16, '\0');
    std::string oldMap = Ints({1, DC_LOADMAP, 3, 328, 240}) + std::string(256, '\0');

    const struct {
        const char* what;
        std::string record;
        const char* error;
    } cases[] = {
        {"negative entity", patched(handleAt, -1), "ReadRenderEntity: index < 0"},
        {"far entity", patched(handleAt, 1 << 30), "ReadRenderEntity: index 1073741824 out of range"},
        {"negative joints", patched(jointsAt, -2), "ReadRenderEntity: bad joint count -2"},
        {"endless joints", patched(jointsAt, 1 << 24), "ReadRenderEntity: bad joint count 16777216"},
        {"escaping model", badModel, "ReadRenderEntity: bad name \"../x/box\""},
        {"negative light", Ints({1, DC_UPDATE_LIGHTDEF, -3}), "ReadRenderLight: index < 0 "},
        {"old version", oldMap, "Demo version mismatch.\n"},
        {"escaping map", badMap, "DC_LOADMAP: bad map name \"../../etc/passwd\""},
        {"huge crop", Ints({1, DC_CROP_RENDER, 1 << 30, 480, 0}),
         "DC_CROP_RENDER: bad sizes 1073741824 x 480"},
        {"empty crop", Ints({1, DC_CROP_RENDER, 640, 0, 0}), "DC_CROP_RENDER: bad sizes 640 x 0"},
        {"code 13", Ints({1, 13}), "Bad token in demo stream"},
        {"code 0", Ints({1, 0}), "Bad token in demo stream"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        EXPECT_THROW(Feed(c.record), koException) << c.what;
        ASSERT_FALSE(services.common.errors.empty()) << c.what;
        EXPECT_EQ(services.common.errors.back(), c.error) << c.what;
        EXPECT_EQ(replayed->entityDefs.Num(), 0) << c.what;
    }

    // records cut short change nothing and end no frame; code 11 reads nothing
    const std::string cut[] = {
        entity.substr(0, jointsAt + 2),
        patched(jointsAt, 4096),  // joints promised but never sent
        Ints({1, DC_RENDERVIEW, 0, 0}),
        Ints({1, DC_DEFINE_MODEL}),
    };
    for (const std::string& record : cut) {
        Feed(record);
        EXPECT_EQ(replayed->entityDefs.Num(), 0);
    }
    Feed(entity);
    ASSERT_EQ(replayed->entityDefs.Num(), 1);
    EXPECT_EQ(replayed->entityDefs[0]->parms.model, box);
    Feed(Ints({1, DC_DELETE_ENTITYDEF, 0}));
    EXPECT_EQ(replayed->entityDefs[0], nullptr);
}

}  // namespace
