/*
 * Checks how an MD3 model is loaded, posed and refused, using files built in memory. Surface specs
 * go through MakeMd3 to become a byte string, which Load stores in the fixture's file system and
 * has a fresh model read back. The tests then look at the kept file image, the bounds, or a
 * snapshot built for an entity's frame numbers. Damage tests overwrite single integers at fixed
 * byte offsets, so those offsets hold only while the writer's layout stays as it is. Snapshots
 * belong to the test that asked for them, while the fixture owns the model.
 */
#include <cstring>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "renderer/RenderSystemFixture.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_md3.h"

namespace {

// Builds an MD3 file: one surface per entry, each with its own frames of
// integer positions (already in 1/64 units) and a triangle list.
struct md3SurfaceSpec {
    std::string name;
    int numFrames;
    int numVerts;
    std::vector<int> indexes;
    // May be left empty, in which case the writer stores zero for every coordinate. Otherwise it
    // is read by frame, then vertex, then axis, and must hold the full count.
    std::vector<short> xyz;  // numFrames * numVerts * 3
};

class Md3Writer {
public:
    std::string out;
    void Int(int v) { out.append(reinterpret_cast<const char*>(&v), 4); }
    void Float(float v) { out.append(reinterpret_cast<const char*>(&v), 4); }
    void Short(short v) { out.append(reinterpret_cast<const char*>(&v), 2); }
    void Name(const std::string& s, size_t size) {
        std::string n = s;
        // Pads with zeros or cuts to exactly size bytes, so a name that fills the field gets no
        // terminator.
        n.resize(size, '\0');
        out += n;
    }
    void PatchInt(size_t at, int v) { std::memcpy(&out[at], &v, 4); }
};

// The frame count here goes into the header and sets how many 56-byte frame records follow. Each
// surface writes its own count from its spec, so callers must keep the two equal when they want a
// consistent file.
std::string MakeMd3(const std::vector<md3SurfaceSpec>& surfaces, int version = 15, int numFrames = 2) {
    Md3Writer w;
    w.Int(0x33504449);
    w.Int(version);
    w.Name("test", 64);
    w.Int(0);
    w.Int(numFrames);
    w.Int(0);  // tags
    w.Int(static_cast<int>(surfaces.size()));
    w.Int(0);
    w.Int(108);                   // frames
    // With no tags, the tag and surface offsets coincide just after the frames: 108 + 56 * 2 = 220
    // for two frames.
    w.Int(108 + 56 * numFrames);  // tags
    w.Int(108 + 56 * numFrames);  // surfaces
    w.Int(0);                     // end, patched below
    for (int f = 0; f < numFrames; f++) {
        // Minimum corner, maximum corner, origin and radius. Every frame gets the same box, which
        // the bounds test expects back.
        const float b[10] = {-1, -2, -3, 4, 5, 6, 0, 0, 0, 9};
        for (float v : b)
            w.Float(v);
        w.Name("frame", 16);
    }
    for (const md3SurfaceSpec& s : surfaces) {
        const size_t start = w.out.size();
        const int numTris = static_cast<int>(s.indexes.size() / 3);
        // Offsets count from the start of the surface, not of the file. For one triangle with
        // three vertices and two frames, triangles start at 180, texture coordinates at 192,
        // positions at 216, and the surface ends at 216 + 2 * 3 * 8 = 264.
        const int ofsShaders = 108;
        const int ofsTris = ofsShaders + 72;
        const int ofsSt = ofsTris + numTris * 12;
        const int ofsXyz = ofsSt + s.numVerts * 8;
        const int ofsEnd = ofsXyz + s.numFrames * s.numVerts * 8;
        w.Int(0x33504449);
        w.Name(s.name, 64);
        w.Int(0);
        for (int v : {s.numFrames, 1, s.numVerts, numTris, ofsTris, ofsShaders, ofsSt, ofsXyz, ofsEnd})
            w.Int(v);
        w.Name("textures/a", 64);
        w.Name("", 8);
        for (int i : s.indexes)
            w.Int(i);
        for (int v = 0; v < s.numVerts; v++) {
            w.Float(v * 0.25f);
            w.Float(1.0f - v * 0.25f);
        }
        for (int v = 0; v < s.numFrames * s.numVerts; v++) {
            w.Short(s.xyz.empty() ? 0 : s.xyz[v * 3]);
            w.Short(s.xyz.empty() ? 0 : s.xyz[v * 3 + 1]);
            w.Short(s.xyz.empty() ? 0 : s.xyz[v * 3 + 2]);
            w.Short(0);
        }
        // Catches a record written with a size that the offsets above don't allow for, before a
        // test can blame the loader for it.
        if (w.out.size() - start != static_cast<size_t>(ofsEnd)) {
            throw std::logic_error("md3 writer size");
        }
    }
    // The total size is known only now; 104 is the byte offset of the header's last integer.
    w.PatchInt(104, static_cast<int>(w.out.size()));
    return w.out;
}

// Two frames of a triangle, with odd values that 1/64 scaling keeps exact.
md3SurfaceSpec Triangle(const std::string& name) {
    return {name,
            2,
            3,
            {0, 1, 2},
            {64, 128, -32, 1, 2, 3, 100, -7, 640, /* frame 1 */ -64, 0, 96, 33, 65, 129, 7, 7, 7}};
}

class ModelMD3Test : public koRenderSystemTest {
protected:
    // Replaces the model on every call, so pointers from an earlier Load are dead. The model is
    // stored before it is read, which lets a test still inspect it through the member when
    // InitFromFile throws.
    koRenderModelMD3* Load(const std::string& bytes) {
        fs.Put("models/test.md3", bytes);
        model.reset(new koRenderModelMD3);
        model->InitFromFile("models/test.md3");
        return model.get();
    }
    void TearDown() override {
        // The model goes before the base fixture takes down what it was loaded with.
        model.reset();
        koRenderSystemTest::TearDown();
    }
    std::unique_ptr<koRenderModelMD3> model;
};

TEST_F(ModelMD3Test, SurfaceNamesAreLoweredAndCut) {
    koRenderModelMD3* m = Load(MakeMd3({Triangle("Torso_0"), Triangle("A_"), Triangle("Leg")}));
    ASSERT_NE(m->FileImage(), nullptr);
    EXPECT_FALSE(m->IsDefaultModel());
    const char* base = reinterpret_cast<const char*>(m->FileImage());
    const md3Surface_s* s = reinterpret_cast<const md3Surface_s*>(base + m->FileImage()->ofsSurfaces);
    // Upper case is lowered and the "_0" ending is dropped, but the two-character "A_" keeps its
    // underscore.
    const char* expected[] = {"torso", "a_", "leg"};
    for (const char* name : expected) {
        EXPECT_STREQ(s->name, name);
        // The file holds a nonzero ident in each surface, so zero shows that loading rewrote the
        // field.
        EXPECT_EQ(s->ident, 0);
        // Surfaces lie end to end, and ofsEnd is relative to the current one.
        s = reinterpret_cast<const md3Surface_s*>(reinterpret_cast<const char*>(s) + s->ofsEnd);
    }
}

TEST_F(ModelMD3Test, BacklerpEndsAreExactFrames) {
    koRenderModelMD3* m = Load(MakeMd3({Triangle("body")}));
    const md3SurfaceSpec spec = Triangle("body");
    renderEntity_s ent = {};
    ent.shaderParms[8] = 1.0f;  // frame
    ent.shaderParms[9] = 0.0f;  // old frame
    // Backlerp is the weight of the old frame: 0 gives frame 1 alone and 1 gives frame 0 alone.
    struct {
        float backlerp;
        int frame;
    } cases[] = {{0.0f, 1}, {1.0f, 0}};
    for (const auto& c : cases) {
        ent.shaderParms[10] = c.backlerp;
        koRenderModel* snap = m->InstantiateDynamicModel(&ent, nullptr, nullptr);
        ASSERT_NE(snap, nullptr);
        ASSERT_EQ(snap->NumSurfaces(), 1);
        const srfTriangles_s* tri = snap->Surface(0)->geometry;
        ASSERT_EQ(tri->numVerts, 3);
        ASSERT_EQ(tri->numIndexes, 3);
        for (int v = 0; v < 3; v++) {
            for (int k = 0; k < 3; k++) {
                // Exact comparison works because dividing a short by 64 loses nothing in a float.
                // Frame 1, vertex 2, x is entry (1 * 3 + 2) * 3 = 15, so 7 / 64 = 0.109375.
                EXPECT_EQ(tri->verts[v].position[k], spec.xyz[(c.frame * 3 + v) * 3 + k] / 64.0f)
                    << "backlerp " << c.backlerp;
            }
        }
        EXPECT_EQ(tri->verts[2].texCoord.x, 0.5f);
        EXPECT_EQ(snap->Surface(0)->shader, Material("textures/a"));
        delete snap;
    }
}

TEST_F(ModelMD3Test, SnapshotsRepeatAndFramesOutOfRangeAreClamped) {
    koRenderModelMD3* m = Load(MakeMd3({Triangle("body")}));
    renderEntity_s ent = {};
    ent.shaderParms[8] = 1.0f;
    // A true blend of frames 1 and 0, so repeatability is tested on interpolated values.
    ent.shaderParms[10] = 0.3f;
    koRenderModel* a = m->InstantiateDynamicModel(&ent, nullptr, nullptr);
    koRenderModel* b = m->InstantiateDynamicModel(&ent, nullptr, nullptr);
    for (int v = 0; v < 3; v++) {
        // Compares raw bytes, so every byte of a vertex must come out the same, including fields
        // this test never names.
        EXPECT_EQ(std::memcmp(&a->Surface(0)->geometry->verts[v], &b->Surface(0)->geometry->verts[v],
                              sizeof(koDrawVert)),
                  0);
    }
    delete b;
    // a frame far past the end (and a negative one) reads the last and first frames
    ent.shaderParms[8] = 1e9f;
    ent.shaderParms[9] = -5.0f;
    ent.shaderParms[10] = 0.0f;
    // Passing the first snapshot as the cached one gives it up; it must be neither used nor
    // deleted afterwards.
    koRenderModel* c = m->InstantiateDynamicModel(&ent, nullptr, a);  // the cached one is released
    // The last frame's first x is -64, which scales to -1; the first frame would give 1.
    EXPECT_EQ(c->Surface(0)->geometry->verts[0].position.x, -1.0f);
    delete c;

    const koBounds bounds = m->Bounds(&ent);
    EXPECT_EQ(bounds[0].y, -2.0f);
    EXPECT_EQ(bounds[1].z, 6.0f);
    // Without an entity there is no frame to take a box from, so the 10-unit box answers instead
    // of the frame's maximum of 4.
    EXPECT_EQ(m->Bounds()[1].x, 10.0f);
}

TEST_F(ModelMD3Test, MaterialsAreKeptBesideTheFileBytes) {
    const std::string bytes = MakeMd3({Triangle("body")});
    koRenderModelMD3* m = Load(bytes);
    ASSERT_FALSE(m->IsDefaultModel());
    // Header, two frames, surface header and shader name add up to 392, the start of the 8 bytes
    // after the material name. They must still match the file after loading.
    const size_t materialField = 108 + 112 + 108 + 64;
    EXPECT_EQ(
        std::memcmp(reinterpret_cast<const char*>(m->FileImage()) + materialField, &bytes[materialField], 8),
        0);
    // A null entity still yields a snapshot.
    koRenderModel* snapshot = m->InstantiateDynamicModel(nullptr, nullptr, nullptr);
    ASSERT_EQ(snapshot->NumSurfaces(), 1);
    ASSERT_NE(snapshot->Surface(0)->shader, nullptr);
    EXPECT_STREQ(snapshot->Surface(0)->shader->GetName(), "textures/a");
    delete snapshot;
}

// Another version, no frames or no file at all leave the model without data:
// not the default cube, drawing nothing, with the box of +-10 for bounds.
TEST_F(ModelMD3Test, WrongVersionNoFramesOrNoFileLeaveNoDataAndNoDefault) {
    const struct {
        const char* file;  // null: no file
        std::string bytes;
        const char* warning;  // null: none
    } cases[] = {
        {"models/test.md3", MakeMd3({Triangle("body")}, 14),
         "InitFromFile: models/test.md3 has wrong version (14 should be 15)"},
        {"models/test.md3", MakeMd3({Triangle("body")}, 15, 0),
         "InitFromFile: models/test.md3 has no frames"},
        {nullptr, "", nullptr},
    };
    renderEntity_s ent = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        services.common.Clear();
        // a model that was the default cube before is no longer one
        Load(MakeMd3({Triangle("body")}, 15, 1).substr(0, 120));
        ASSERT_TRUE(model->IsDefaultModel());
        fs.Remove("models/test.md3");
        if (c.file) {
            fs.Put(c.file, c.bytes);
        }
        // Drops the warning from the cut file, so the exact comparison below sees only the second
        // load.
        services.common.Clear();
        model->InitFromFile("models/test.md3");
        EXPECT_EQ(services.common.warnings,
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_EQ(model->FileImage(), nullptr);
        EXPECT_FALSE(model->IsDefaultModel());
        EXPECT_EQ(model->NumSurfaces(), 0);
        EXPECT_EQ(model->InstantiateDynamicModel(&ent, nullptr, nullptr), nullptr);
        EXPECT_EQ(model->Bounds(&ent)[1], koVec3(10.0f, 10.0f, 10.0f));
    }
}

TEST_F(ModelMD3Test, SurfaceLimits) {
    // One vertex over the limit. The empty position list makes the writer fill in zeros.
    md3SurfaceSpec big = {"big", 1, 1001, {0, 1, 2}, {}};
    EXPECT_THROW(Load(MakeMd3({big}, 15, 1)), koException);
    EXPECT_EQ(services.common.errors.back(),
              "InitFromFile: models/test.md3 has more than 1000 verts on a surface (1001)");
    // The exception leaves the model as the default one, not half loaded.
    EXPECT_TRUE(model->IsDefaultModel());

    // 6000 indexes make exactly 2000 triangles, which is still accepted; three more make 2001.
    // Index 1 is valid with three vertices, so only the count can be at fault.
    md3SurfaceSpec tris = {"tris", 1, 3, std::vector<int>(6000, 1), {}};
    Load(MakeMd3({tris}, 15, 1));
    EXPECT_FALSE(model->IsDefaultModel());
    tris.indexes.resize(6003, 1);
    EXPECT_THROW(Load(MakeMd3({tris}, 15, 1)), koException);
    EXPECT_EQ(services.common.errors.back(),
              "InitFromFile: models/test.md3 has more than 2000 triangles on a surface (2001)");
}

TEST_F(ModelMD3Test, DamagedFilesBecomeTheDefaultModel) {
    const std::string good = MakeMd3({Triangle("body")});
    // Each case puts one integer at a byte offset of a good file. The header takes 108 bytes and
    // the two frames 112, so the surface starts at 220. Its vertex count is at 220 + 80, and its
    // first triangle index at 220 + 108 + 72 = 400, where 3 is one past the last vertex.
    struct {
        const char* what;
        size_t at;
        int value;
    } cases[] = {
        {"surface past the end", 100, 1 << 30},
        {"huge surface count", 84, 0x7fffffff},
        {"negative tag count", 80, -1},
        {"end past the file", 104, 1 << 20},
        {"triangle index past the vertices", 108 + 112 + 108 + 72, 3},
        {"negative vertex count", 108 + 112 + 80, -4},
        {"positions past the surface", 108 + 112 + 100, 1 << 28},
        {"misaligned surface", 100, 109},
        {"frames over the header", 92, 0},
        {"shader record over the surface header", 108 + 112 + 92, 8},
        {"triangles over the texture coordinates", 108 + 112 + 88, 192},
        {"surface over the frames", 100, 108},
    };
    for (const auto& c : cases) {
        // Each case starts from a new copy, so damage doesn't add up.
        std::string bytes = good;
        std::memcpy(&bytes[c.at], &c.value, 4);
        services.common.Clear();
        koRenderModelMD3* m = Load(bytes);
        EXPECT_TRUE(m->IsDefaultModel()) << c.what;
        EXPECT_EQ(m->FileImage(), nullptr) << c.what;
        // One warning per damaged file, even where the bad value upsets several offsets.
        EXPECT_EQ(services.common.warnings.size(), 1u) << c.what;
    }
    // a file shorter than its header too
    Load("IDP3");
    EXPECT_TRUE(model->IsDefaultModel());
}

}  // namespace
