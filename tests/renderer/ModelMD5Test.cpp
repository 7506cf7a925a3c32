#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "collision/CollisionSources.h"
#include "framework/Common.h"
#include "renderer/RenderSystemFixture.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/Model_md5.h"
#include "support/RecordingRenderWorld.h"

extern koCVar r_showSkel;
extern koCVar r_useCachedDynamicModels;

namespace {

// Three joints: a root, a hip turned a quarter about z, and a knee below
// it. The one mesh is a quad whose vertices use one, two, three and one
// weights (the third with biases 0.2, 0.3, 0.5; the second with 0.5, 0.5).
const char* const kThreeJoints = R"(MD5Version 10
commandline "made by hand"

numJoints 3
numMeshes 1

joints {
	"origin"	-1 ( 0 0 0 ) ( 0 0 0 )
	"Hip"	0 ( 0 0 10 ) ( 0 0 0.7071068 )
	"knee"	1 ( 0 0 5 ) ( 0 0 0 )
}

mesh {
	name "legs"
	shader "textures/a"

	numverts 4
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 2
	vert 2 ( 1 1 ) 3 3
	vert 3 ( 0 1 ) 6 1

	numtris 2
	tri 0 0 1 2
	tri 1 0 2 3

	numweights 7
	weight 0 0 1 ( 1 0 0 )
	weight 1 1 0.5 ( 0 2 0 )
	weight 2 2 0.5 ( 0 0 4 )
	weight 3 0 0.2 ( 1 0 0 )
	weight 4 1 0.3 ( 1 0 0 )
	weight 5 2 0.5 ( 1 0 0 )
	weight 6 2 1 ( 1 1 0 )
}
)";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("fixture text not found: " + from);
    }
    return text.replace(at, from.size(), to);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

koJointMat Translation(float x, float y, float z) {
    koJointMat m;
    m.SetRotation(mat3_identity);
    m.SetTranslation(koVec3(x, y, z));
    return m;
}

// Records the skeleton display's lines, boxes and texts.
class koSkeletonWorld : public koRecordingRenderWorld {
public:
    struct line_t {
        koVec4 color;
        koVec3 start, end;
    };
    std::vector<line_t> lines;
    std::vector<koBounds> boxes;
    std::vector<std::string> texts;

    void DebugLine(const koVec4& color, const koVec3& start, const koVec3& end, int, bool) override {
        lines.push_back({color, start, end});
    }
    void DebugBounds(const koVec4&, const koBounds& bounds, const koVec3& origin, int) override {
        boxes.push_back(koBounds(bounds[0] + origin, bounds[1] + origin));
    }
    void DrawText(const char* text, const koVec3&, float, const koVec4&, const koMat3&, int, int,
                  bool) override {
        texts.push_back(text);
    }
};

class ModelMD5Test : public koRenderSystemTest {
protected:
    void SetUp() override {
        fs.Put("materials/md5.mtr",
               "textures/hidden\n{\n\tnoShadows\n}\n"
               "textures/hiddenforced\n{\n\tnoShadows\n\tforceShadows\n}\n");
        koRenderSystemTest::SetUp();
        ent = {};
        ent.axis.Identity();
        ent.numJoints = 3;
        pose = {Translation(0, 0, 0), Translation(10, 0, 0), Translation(0, 20, 0)};
        // the knee turns x into y
        pose[2].SetRotation(koMat3(0, 1, 0, -1, 0, 0, 0, 0, 1));
        ent.joints = pose.data();
    }
    void TearDown() override {
        model.reset();
        r_showSkel.SetInteger(0);
        r_useCachedDynamicModels.SetInteger(1);
        koRenderSystemTest::TearDown();
    }
    koRenderModelMD5* Load(const std::string& text) {
        fs.Put("models/three.md5mesh", text);
        model.reset(new koRenderModelMD5);
        model->InitFromFile("models/three.md5mesh");
        return model.get();
    }
    koRenderModel* Instantiate(koRenderModel* cached = nullptr, const viewDef_s* view = nullptr) {
        return model->InstantiateDynamicModel(&ent, view, cached);
    }

    std::unique_ptr<koRenderModelMD5> model;
    renderEntity_s ent;
    std::vector<koJointMat> pose;
};

TEST_F(ModelMD5Test, JointsAndDefaultPose) {
    koRenderModelMD5* m = Load(kThreeJoints);
    ASSERT_FALSE(m->IsDefaultModel());
    EXPECT_EQ(m->IsDynamicModel(), DM_CACHED);
    ASSERT_EQ(m->NumJoints(), 3);
    const koMD5Joint* joints = m->GetJoints();
    EXPECT_EQ(joints[0].parent, nullptr);
    EXPECT_EQ(joints[1].parent, &joints[0]);
    EXPECT_EQ(joints[2].parent, &joints[1]);

    // a root keeps the file's values; the others are relative to the parent's bind pose
    const koJointQuat* p = m->GetDefaultPose();
    EXPECT_EQ(p[0].rotation.w, 1.0f);
    EXPECT_EQ(p[1].translation, koVec3(0, 0, 10));
    EXPECT_NEAR(p[1].rotation.z, 0.7071068f, 1e-6f);
    EXPECT_NEAR(p[2].translation.z, -5.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(p[2].rotation.z), 0.7071068f, 1e-5f);
    EXPECT_NEAR(std::fabs(p[2].rotation.w), 0.7071068f, 1e-5f);
    EXPECT_LT(p[2].rotation.z * p[2].rotation.w, 0.0f);  // turning back the hip's quarter

    EXPECT_EQ(m->GetJointHandle("HIP"), 1);
    EXPECT_EQ(m->GetJointHandle("ankle"), INVALID_JOINT);
    EXPECT_STREQ(m->GetJointName(static_cast<jointHandle_t>(2)), "knee");
    EXPECT_STREQ(m->GetJointName(static_cast<jointHandle_t>(3)), "<invalid joint>");
    EXPECT_STREQ(m->GetJointName(INVALID_JOINT), "<invalid joint>");

    // a rotation a little longer than 1 still gets a finite, non-negative w
    Load(Replace(kThreeJoints, "( 0 0 0 ) ( 0 0 0 )", "( 0 0 0 ) ( 0.6 0.8 0.0001 )"));
    EXPECT_TRUE(std::isfinite(model->GetDefaultPose()[0].rotation.w));
    EXPECT_GE(model->GetDefaultPose()[0].rotation.w, 0.0f);
}

TEST_F(ModelMD5Test, BadFilesAreRefusedWithTheReadersError) {
    struct {
        const char* from;
        const char* to;
        const char* error;
    } cases[] = {
        {"MD5Version 10", "MD5Version 11", "line 1: Invalid version 11.  Should be version 10\n"},
        {"\"Hip\"\t0", "\"Hip\"\t2", "Invalid parent for joint 'Hip'"},  // the last joint
        {"\"knee\"\t1", "\"knee\"\t2", "Invalid parent for joint 'knee'"},
        {"\"Hip\"\t0", "\"Hip\"\t1", "Invalid parent for joint 'Hip'"},  // itself
        {"numJoints 3", "numJoints -3", "Invalid size: -3"},
        {"numMeshes 1", "numMeshes -1", "Invalid size: -1"},
        {"numMeshes 1", "numMeshes 2000000000", "Invalid size: 2000000000"},
        {"numverts 4", "numverts -4", "Invalid size: -4"},
        {"numtris 2", "numtris -2", "Invalid size: -2"},
        {"numweights 7", "numweights -7", "Invalid size: -7"},
        {"vert 3 ( 0 1 ) 6 1", "vert 3 ( 0 1 ) 6 0", "Vertex without any joint weights."},
        {"vert 3 ( 0 1 ) 6 1", "vert 3 ( 0 1 ) 6 -1", "Invalid size: -1"},
        {"weight 6 2 1", "weight 6 3 1", "Joint Index out of range(3): 3"},
        {"weight 6 2 1", "weight 6 -1 1", "Joint Index out of range(3): -1"},
        {"\tshader", "\tskin", "expected 'shader' but found 'skin'"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        EXPECT_THROW(Load(Replace(kThreeJoints, c.from, c.to)), koException) << c.to;
        ASSERT_FALSE(services.common.errors.empty()) << c.to;
        const std::string& error = services.common.errors.back();
        EXPECT_EQ(error.rfind("file models/three.md5mesh, line ", 0), 0u) << error;
        EXPECT_TRUE(EndsWith(error, c.error)) << error;
        // nothing half-read stays: the model is the default cube without joints
        EXPECT_TRUE(model->IsDefaultModel()) << c.to;
        EXPECT_EQ(model->NumJoints(), 0) << c.to;
        EXPECT_EQ(model->Meshes().size(), 0u) << c.to;
        ent.numJoints = 0;
        delete Instantiate();
        ent.numJoints = 3;
    }

    // a triangle naming a vertex the mesh lacks is refused where the deform
    // information checks the indexes
    for (const char* tri : {"tri 1 0 2 4", "tri 1 0 -1 3"}) {
        services.common.Clear();
        EXPECT_THROW(Load(Replace(kThreeJoints, "tri 1 0 2 3", tri)), koException) << tri;
        EXPECT_EQ(services.common.errors,
                  std::vector<std::string>{"R_RangeCheckIndexes: index out of range"});
        EXPECT_TRUE(model->IsDefaultModel()) << tri;
        EXPECT_EQ(model->Meshes().size(), 0u) << tri;
    }

    // a skeleton past the joint bound is refused before its joints are read,
    // however much file there is for them
    std::string manyJoints = "MD5Version 10\ncommandline \"\"\nnumJoints 4097\nnumMeshes 0\njoints {\n";
    for (int i = 0; i < 4097; i++) {
        manyJoints += "\"j\" -1 ( 0 0 0 ) ( 0 0 0 )\n";
    }
    manyJoints += "}\n";
    services.common.Clear();
    EXPECT_THROW(Load(manyJoints), koException);
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_TRUE(EndsWith(services.common.errors.back(), "4097 joints, more than the 4096 a model may have"))
        << services.common.errors.back();
    EXPECT_TRUE(model->IsDefaultModel());
    EXPECT_EQ(model->NumJoints(), 0);

    // and so are meshes past theirs
    std::string manyMeshes =
        "MD5Version 10\ncommandline \"\"\nnumJoints 1\nnumMeshes 4097\njoints {\n"
        "\"j\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n";
    for (int i = 0; i < 4097; i++) {
        manyMeshes += "mesh { shader \"a\" numverts 0 numtris 0 numweights 0 }\n";
    }
    services.common.Clear();
    EXPECT_THROW(Load(manyMeshes), koException);
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_TRUE(EndsWith(services.common.errors.back(), "4097 meshes, more than the 4096 a model may have"))
        << services.common.errors.back();
    EXPECT_TRUE(model->IsDefaultModel());

    // weights past the list are reported and add nothing; the model loads
    const koBounds whole = Load(kThreeJoints)->Bounds(nullptr);
    services.common.Clear();
    koRenderModelMD5* past = Load(Replace(kThreeJoints, "vert 3 ( 0 1 ) 6 1", "vert 3 ( 0 1 ) 6 2"));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "file models/three.md5mesh, line 27: Vertices reference out of range weights in model (8 of 7 "
              "weights).")
        << services.common.warnings[0];
    EXPECT_TRUE(services.common.errors.empty());
    EXPECT_FALSE(past->IsDefaultModel());
    ASSERT_EQ(past->Meshes().size(), 1u);
    EXPECT_EQ(past->Meshes()[0].NumWeights(), 8);
    EXPECT_TRUE(past->Bounds(nullptr).Compare(whole, 1e-5f));
    // and so do weights before it: vertex 3 leans on weight 0 alone
    services.common.Clear();
    koRenderModelMD5* before = Load(Replace(kThreeJoints, "vert 3 ( 0 1 ) 6 1", "vert 3 ( 0 1 ) -1 2"));
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_TRUE(services.common.errors.empty());
    EXPECT_FALSE(before->IsDefaultModel());
    ASSERT_EQ(before->Meshes().size(), 1u);
    EXPECT_EQ(before->Meshes()[0].NumWeights(), 8);

    // an unreadable file is the default model without a message
    services.common.Clear();
    model.reset(new koRenderModelMD5);
    model->InitFromFile("models/missing.md5mesh");
    EXPECT_TRUE(model->IsDefaultModel());
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_TRUE(services.common.errors.empty());

    // once the file is mended a reload is the skinned model again, without the cube
    fs.Put("models/missing.md5mesh", kThreeJoints);
    model->LoadModel();
    EXPECT_FALSE(model->IsDefaultModel());
    EXPECT_EQ(model->NumSurfaces(), 0);
    EXPECT_EQ(model->NumJoints(), 3);
}

TEST_F(ModelMD5Test, SkinningAKnownPose) {
    koRenderModelMD5* m = Load(kThreeJoints);
    // bind-pose bounds: the vertices skinned by the file's joints reach
    // (1, 0, 0), (+-1, 0, 9.5), (0.7, +-0.3, 5.5) and (1, 1, 5)
    const koBounds bind = m->Bounds(nullptr);
    EXPECT_NEAR(bind[0].z, 0.0f, 1e-5f);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(bind[1][k], koVec3(1, 1, 9.5f)[k], 1e-5f);
    }
    // with an entity, the game's bounds for its pose
    ent.bounds = koBounds(koVec3(-3, -3, -3), koVec3(3, 3, 3));
    EXPECT_EQ(m->Bounds(&ent)[1], koVec3(3, 3, 3));

    koRenderModel* snap = Instantiate();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->NumSurfaces(), 1);
    const modelSurface_s* surf = snap->Surface(0);
    EXPECT_EQ(surf->shader, Material("textures/a"));
    const srfTriangles_s* tri = surf->geometry;
    ASSERT_EQ(tri->numIndexes, 6);
    ASSERT_GE(tri->numVerts, 4);
    EXPECT_TRUE(tri->usesDeformInfo);
    EXPECT_EQ(tri->indexes, m->Meshes()[0].deformInfo->indexes);  // shared, not copied

    const koVec3 expected[4] = {
        {1, 0, 0},            // root
        {5, 11, 2},           // 0.5 (hip + (0,2,0)) + 0.5 (knee + (0,0,4))
        {3.5f, 10.5f, 0.0f},  // 0.2 (1,0,0) + 0.3 (11,0,0) + 0.5 ((0,1,0) + (0,20,0))
        {-1, 21, 0},          // knee turns (1,1,0) into (-1,1,0)
    };
    for (int v = 0; v < 4; v++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(tri->verts[v].position[k], expected[v][k], 1e-5f) << "vertex " << v;
        }
    }
    EXPECT_EQ(tri->verts[2].texCoord, koVec2(1, 1));
    EXPECT_EQ(snap->Bounds(nullptr)[0].x, -1.0f);
    EXPECT_EQ(snap->Bounds(nullptr)[1].y, 21.0f);

    // the cached snapshot is refilled in place with the new pose
    const srfTriangles_s* before = tri;
    pose[0].SetTranslation(koVec3(0, 0, 100));
    koRenderModel* again = Instantiate(snap);
    EXPECT_EQ(again, snap);
    EXPECT_EQ(again->Surface(0)->geometry, before);
    EXPECT_NEAR(again->Surface(0)->geometry->verts[0].position.z, 100.0f, 1e-5f);
    pose[0].SetTranslation(koVec3(0, 0, 0));

    // shader parameter 8 scales about the model origin
    ent.shaderParms[8] = 2.0f;
    koRenderModel* scaled = Instantiate(again);
    for (int v = 0; v < 4; v++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(scaled->Surface(0)->geometry->verts[v].position[k], 2.0f * expected[v][k], 1e-5f);
        }
    }
    ent.shaderParms[8] = 0.0f;

    // without caching a fresh snapshot is built
    r_useCachedDynamicModels.SetInteger(0);
    koRenderModel* fresh = Instantiate(scaled);
    ASSERT_NE(fresh, nullptr);
    delete fresh;

    // no joints, or the wrong number, give no snapshot
    services.common.printed.clear();
    ent.joints = nullptr;
    EXPECT_EQ(Instantiate(), nullptr);
    ent.joints = pose.data();
    ent.numJoints = 2;
    EXPECT_EQ(Instantiate(), nullptr);
    EXPECT_EQ(services.common.printed,
              "koRenderModelMD5::InstantiateDynamicModel: NULL joints on renderEntity for "
              "'models/three.md5mesh'\n"
              "koRenderModelMD5::InstantiateDynamicModel: renderEntity has different number of joints than "
              "model for 'models/three.md5mesh'\n");
}

// A map may show thousands of entities of a model of millions of weights,
// each skinned again when it is posed: the weights skinned in one frame are
// bounded across all entities. Past the bound an entity skinned before keeps
// its last pose for the frame, said once naming the model; the next frame
// skins it again.
TEST_F(ModelMD5Test, WeightsSkinnedInAFrameAreBounded) {
    // one triangle whose first vertex leans on 65,534 weights
    const int weights = 65536;
    std::string text =
        "MD5Version 10\ncommandline \"\"\nnumJoints 1\nnumMeshes 1\njoints {\n\"origin\" -1 ( 0 0 0 ) ( 0 0 "
        "0 )\n}\n"
        "mesh {\nshader \"textures/a\"\nnumverts 3\nvert 0 ( 0 0 ) 0 65534\nvert 1 ( 1 0 ) 65534 1\n"
        "vert 2 ( 0 1 ) 65535 1\nnumtris 1\ntri 0 0 1 2\nnumweights 65536\n";
    for (int i = 0; i < weights; i++) {
        text += "weight " + std::to_string(i) + " 0 " + (i < weights - 2 ? "0.0000152590219" : "1") +
                " ( 1 0 0 )\n";
    }
    Load(text + "}\n");
    ent.numJoints = 1;
    pose[0] = Translation(0, 0, 0);

    tr.frameNumber++;
    std::unique_ptr<koRenderModel> kept(Instantiate());
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->NumSurfaces(), 1);

    tr.frameNumber++;
    services.common.Clear();
    // 64 entities spend the frame's 4,194,304 weights
    for (int i = 0; i < 64; i++) {
        std::unique_ptr<koRenderModel> other(Instantiate());
        EXPECT_NEAR(other->Surface(0)->geometry->verts[1].position.x, 1.0f, 1e-4f);
    }
    EXPECT_TRUE(services.common.warnings.empty());
    pose[0].SetTranslation(koVec3(0, 0, 50));
    EXPECT_EQ(Instantiate(kept.get()), kept.get());
    EXPECT_NEAR(kept->Surface(0)->geometry->verts[1].position.z, 0.0f, 1e-4f);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "models/three.md5mesh: more than 4194304 weights skinned in one frame; entities past them keep "
              "their last pose");
    // an entity never skinned is skinned all the same
    std::unique_ptr<koRenderModel> first(Instantiate());
    EXPECT_NEAR(first->Surface(0)->geometry->verts[1].position.z, 50.0f, 1e-4f);

    tr.frameNumber++;
    EXPECT_EQ(Instantiate(kept.get()), kept.get());
    EXPECT_NEAR(kept->Surface(0)->geometry->verts[1].position.z, 50.0f, 1e-4f);
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

TEST_F(ModelMD5Test, MirroredVerticesAreCopiesOfTheirSources) {
    // the second triangle's texture runs the other way, so its corners get mirrored copies
    Load(Replace(Replace(kThreeJoints, "vert 3 ( 0 1 )", "vert 3 ( 1 1 )"), "vert 2 ( 1 1 )",
                 "vert 2 ( 0 1 )"));
    const deformInfo_s* info = model->Meshes()[0].deformInfo;
    ASSERT_GT(info->numMirroredVerts, 0);
    koRenderModel* snap = Instantiate();
    const srfTriangles_s* tri = snap->Surface(0)->geometry;
    ASSERT_EQ(tri->numVerts, 4 + info->numMirroredVerts);
    for (int i = 0; i < info->numMirroredVerts; i++) {
        const koDrawVert& copy = tri->verts[4 + i];
        const koDrawVert& source = tri->verts[info->mirroredVerts[i]];
        EXPECT_EQ(copy.position, source.position);
        EXPECT_EQ(copy.texCoord, source.texCoord);
    }
    delete snap;
}

TEST_F(ModelMD5Test, MeshesThatAreNeitherDrawnNorShadowedAreLeftOut) {
    struct {
        const char* material;
        bool kept;
    } cases[] = {{"textures/a", true}, {"textures/hidden", false}, {"textures/hiddenforced", true}};
    for (const auto& c : cases) {
        Load(Replace(kThreeJoints, "\"textures/a\"", c.material));
        int found = -1;
        koRenderModelStatic* snap = static_cast<koRenderModelStatic*>(Instantiate());
        EXPECT_EQ(snap->FindSurfaceWithId(0, found), c.kept) << c.material;
        EXPECT_EQ(model->Meshes()[0].snapshotSurface, c.kept ? 0 : -1) << c.material;
        delete snap;
    }

    // an entity material replaces a drawn one; a skin-less entity keeps the mesh's
    Load(kThreeJoints);
    ent.customMaterial = Material("textures/hidden");
    koRenderModelStatic* snap = static_cast<koRenderModelStatic*>(Instantiate());
    EXPECT_EQ(snap->NumSurfaces(), 0);
    ent.customMaterial = nullptr;
    snap = static_cast<koRenderModelStatic*>(Instantiate(snap));
    EXPECT_EQ(snap->NumSurfaces(), 1);
    delete snap;
}

TEST_F(ModelMD5Test, NearestJoint) {
    koRenderModelMD5* m = Load(kThreeJoints);
    delete Instantiate();  // the snapshot numbers the mesh's surface
    struct {
        int a, b, c;
        int joint;
    } cases[] = {
        {0, 1, 2, 0},    // one weight
        {1, 0, 0, 1},    // 0.5 and 0.5: the first
        {2, 0, 0, 2},    // 0.2, 0.3, 0.5: the greatest
        {3, 0, 0, 2},    //
        {-1, 9, 2, 2},   // the first valid vertex answers
        {-1, 4, 99, 0},  // none valid
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m->NearestJoint(0, c.a, c.b, c.c), c.joint) << c.a << " " << c.b << " " << c.c;
    }
    EXPECT_EQ(m->NearestJoint(1, 0, 0, 0), 0);  // equal to the mesh count: no mesh, 0
    EXPECT_THROW(m->NearestJoint(2, 0, 0, 0), koException);
    EXPECT_EQ(services.common.errors.back(), "koRenderModelMD5::NearestJoint: surfaceNum > meshes.Num()");
}

TEST_F(ModelMD5Test, SkeletonDisplay) {
    koSkeletonWorld world;
    static koRenderWorld* sessionWorld;
    sessionWorld = &world;
    koRenderWorld* (*saved)() = cm_sessionRenderWorld;
    cm_sessionRenderWorld = [] { return sessionWorld; };
    Load(kThreeJoints);
    ent.origin.Set(100, 0, 0);
    ent.bounds = koBounds(koVec3(-8, -8, -8), koVec3(8, 8, 8));
    viewDef_s view{};
    view.renderView.viewAxis.Identity();
    view.renderView.viewOrigin.Set(100, 0, 50);  // near the entity: names are drawn

    r_showSkel.SetInteger(2);
    koRenderModel* snap = Instantiate(nullptr, &view);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->NumSurfaces(), 0);
    // two bones, then three axes per joint
    ASSERT_EQ(world.lines.size(), 2u + 9u);
    EXPECT_EQ(world.lines[0].color, colorWhite);
    EXPECT_EQ(world.lines[0].start, koVec3(100, 0, 0));
    EXPECT_EQ(world.lines[0].end, koVec3(110, 0, 0));
    EXPECT_EQ(world.lines[1].end, koVec3(100, 20, 0));
    // the knee's x axis points along y, twice its length
    EXPECT_EQ(world.lines[2 + 6].color, colorRed);
    EXPECT_EQ(world.lines[2 + 6].end, koVec3(100, 22, 0));
    ASSERT_EQ(world.boxes.size(), 1u);
    EXPECT_EQ(world.boxes[0][0], koVec3(92, -8, -8));
    EXPECT_EQ(world.texts, (std::vector<std::string>{"origin", "Hip", "knee"}));

    // far away the names are left out; level 1 draws the skeleton and the mesh
    world.lines.clear();
    world.texts.clear();
    view.renderView.viewOrigin.Set(1000, 0, 0);
    r_showSkel.SetInteger(1);
    snap = Instantiate(snap, &view);
    EXPECT_EQ(snap->NumSurfaces(), 1);
    EXPECT_EQ(world.lines.size(), 11u);
    EXPECT_TRUE(world.texts.empty());
    delete snap;
    cm_sessionRenderWorld = saved;
}

TEST_F(ModelMD5Test, ModelManagerKindAndListings) {
    koStr ext("MD5MESH");
    std::unique_ptr<koRenderModelStatic> made(R_NewModelOfKind(ext));
    EXPECT_NE(dynamic_cast<koRenderModelMD5*>(made.get()), nullptr);

    koRenderModelMD5* m = Load(kThreeJoints);
    services.common.printed.clear();
    m->Print();
    EXPECT_EQ(services.common.printed,
              "models/three.md5mesh\nDynamic model.\nGenerated smooth normals.\n"
              "    verts  tris weights material\n"
              " 0:     4     2       7 textures/a\n"
              "-----\n   4 verts.\n   2 tris.\n   7 weights.\n   3 joints.\n");
    services.common.printed.clear();
    m->List();
    EXPECT_TRUE(EndsWith(services.common.printed, "   1    4    2 models/three.md5mesh(MD5)\n"))
        << services.common.printed;
}

}  // namespace
