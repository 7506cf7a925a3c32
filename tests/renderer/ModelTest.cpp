/*
 * Checks static, beam and sprite render models, and the manager that hands them out by name.
 * Static models are built by hand with InitEmpty, AddSurface and FinishSurfaces, or requested from
 * renderModelManager, and then their surfaces, bounds and flags are read back. Warnings, errors
 * and console output collect in the shared services.common record, so cases that count entries
 * clear it first. The model files named here do not load, so such a model turns into the built-in
 * cube, and several expected numbers come from that cube.
 */
#include "framework/DemoFile.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystemFixture.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"
#include "support/SlotOf.h"

namespace {

class ModelTest : public koRenderSystemTest {
protected:
    // Compares whole strings, so a warning that merely contains the text does not count. The
    // search covers whatever has been recorded since the last Clear, not just the latest call.
    bool Warned(const std::string& text) {
        for (const std::string& w : services.common.warnings) {
            if (w == text) {
                return true;
            }
        }
        return false;
    }

    // A one-triangle surface with the material.
    static modelSurface_s Triangle(const koMaterial* material, int id) {
        // The returned surface carries a raw pointer to this triangle. The callers here pass it
        // straight to AddSurface and do not free it themselves.
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, 3);
        R_AllocStaticTriSurfIndexes(tri, 3);
        const float p[3][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
        for (int i = 0; i < 3; i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position.Set(p[i][0], p[i][1], p[i][2]);
            // Dividing by the leg length of 10 maps the corners to texture coordinates 0 to 1, so
            // the corner at (10, 0, 0) gets (1, 0).
            tri->verts[i].texCoord.Set(p[i][0] / 10, p[i][1] / 10);
            tri->indexes[i] = i;
        }
        tri->numVerts = tri->numIndexes = 3;
        // The bounds are taken last, once the positions and both counts are in place.
        R_BoundTriSurf(tri);
        modelSurface_s surf = {};
        surf.id = id;
        surf.shader = material;
        surf.geometry = tri;
        return surf;
    }
};

// Pins the place of selected virtual methods in the two interfaces. Adding, removing or moving a
// virtual ahead of one of them shifts its number and fails here. The list is a sample: slots 2 to
// 8 of koRenderModel are not checked, so two methods swapped among those would go unnoticed.
TEST(ModelSlots, InterfaceOrderIsFixed) {
    EXPECT_EQ(SlotOf(&koRenderModel::DampenFluidGrid), 0);
    EXPECT_EQ(SlotOf(&koRenderModel::InitFromFile), 1);
    EXPECT_EQ(SlotOf(&koRenderModel::IsLoaded), 9);
    EXPECT_EQ(SlotOf(&koRenderModel::Name), 14);
    EXPECT_EQ(SlotOf(&koRenderModel::Surface), 21);
    EXPECT_EQ(SlotOf(&koRenderModel::Bounds), 29);
    EXPECT_EQ(SlotOf(&koRenderModel::InstantiateDynamicModel), 32);
    EXPECT_EQ(SlotOf(&koRenderModel::SetGameUpdatedModel), 39);
    EXPECT_EQ(SlotOf(&koRenderModel::ReadFromDemoFile), 42);
    EXPECT_EQ(SlotOf(&koRenderModel::WriteToDemoFile), 43);

    EXPECT_EQ(SlotOf(&koRenderModelManager::Init), 2);
    EXPECT_EQ(SlotOf(&koRenderModelManager::FindModel), 9);
    EXPECT_EQ(SlotOf(&koRenderModelManager::PrintMemInfo), 17);
    // the built-in dynamic kinds add their answer after the interface
    EXPECT_EQ(SlotOf(static_cast<bool (koRenderModelBeam::*)() const>(&koRenderModelBeam::IsLoaded)), 44);
}

TEST_F(ModelTest, DefaultModelIsASixteenUnitCube) {
    koRenderModel* model = renderModelManager->DefaultModel();
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->Name(), "_DEFAULT");
    ASSERT_EQ(model->NumSurfaces(), 1);
    const modelSurface_s* surf = model->Surface(0);
    EXPECT_EQ(surf->shader, tr.defaultMaterial);
    EXPECT_EQ(surf->id, 0);
    EXPECT_TRUE(surf->geometry->deriveNormals);
    const koBounds b = model->Bounds();
    // A cube of 16 units centred on the origin reaches from -8 to 8. One low and one high
    // coordinate stand for the rest.
    EXPECT_FLOAT_EQ(b[0].x, -8.0f);
    EXPECT_FLOAT_EQ(b[1].z, 8.0f);
    EXPECT_TRUE(model->IsDefaultModel());
    // Being non-reloadable goes together with the level-load test below, where this model stays
    // loaded although no one asks for it.
    EXPECT_FALSE(model->IsReloadable());
    EXPECT_TRUE(model->IsLoaded());
}

// Two kinds of failure end in the same cube but differ in IsReloadable: an extension no loader
// handles is final, while a known extension whose file is missing may be tried again.
TEST_F(ModelTest, UnknownTypeBecomesANonReloadableCube) {
    koRenderModelStatic model;
    model.InitFromFile("models/thing.xyz");
    // Both warnings are expected for one call, first the unknown type and then the failed load
    // that follows from it.
    EXPECT_TRUE(Warned("koRenderModelStatic::InitFromFile: unknown type for model: 'models/thing.xyz'"));
    EXPECT_TRUE(Warned("Couldn't load model: 'models/thing.xyz'"));
    EXPECT_TRUE(model.IsDefaultModel());
    EXPECT_FALSE(model.IsReloadable());
    ASSERT_EQ(model.NumSurfaces(), 1);
    EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 36);

    // a known type that fails stays reloadable, so a later reload tries again
    koRenderModelStatic ase;
    ase.InitFromFile("models/missing.ase");
    EXPECT_TRUE(ase.IsDefaultModel());
    EXPECT_TRUE(ase.IsReloadable());
}

// Lookup by name in the manager ignores case, but the test for a world area does not, so "_AREA3"
// is an ordinary model.
TEST_F(ModelTest, StaticWorldModelNameIsCaseSensitive) {
    koRenderModelStatic area;
    area.InitEmpty("_area3");
    EXPECT_TRUE(area.IsStaticWorldModel());
    koRenderModelStatic upper;
    upper.InitEmpty("_AREA3");
    EXPECT_FALSE(upper.IsStaticWorldModel());
}

TEST_F(ModelTest, EmptyModelListsWithEmptyBounds) {
    koRenderModelStatic model;
    model.InitEmpty("empty");
    // Finishing without any surface is allowed and leaves bounds that List reports as empty.
    model.FinishSurfaces();
    // Drops earlier output so that the search sees just what List prints.
    services.common.printed.clear();
    model.List();
    EXPECT_NE(services.common.printed.find(" (EMPTY BOUNDS)"), std::string::npos) << services.common.printed;
}

// FinishSurfaces does the work checked here: it adds a reversed copy for a two-sided material and
// widens the bounds for a deforming one. Neither shows before that call.
TEST_F(ModelTest, BackSidesAndDeformBounds) {
    koRenderModelStatic model;
    model.InitEmpty("sided");
    model.AddSurface(Triangle(Material("textures/twosided"), 5));
    model.AddSurface(Triangle(Material("textures/a"), 6));
    model.FinishSurfaces();
    // Two surfaces go in and three come out. The copy is appended at the end, so the surfaces
    // added by hand keep indexes 0 and 1.
    ASSERT_EQ(model.NumSurfaces(), 3);
    // The copy gets id 0 and does not inherit the 5 of its source, so a search for id 5 still has
    // one match.
    EXPECT_EQ(model.Surface(2)->id, 0);
    EXPECT_EQ(model.Surface(2)->shader, Material("textures/twosided"));
    // the copy faces the other way
    auto facing = [](const srfTriangles_s* tri) {
        const koVec3& a = tri->verts[tri->indexes[0]].position;
        const koVec3& b = tri->verts[tri->indexes[1]].position;
        const koVec3& c = tri->verts[tri->indexes[2]].position;
        return (b - a).Cross(c - a).z;
    };
    // The product is positive only when the two signs differ and neither is zero. With legs of 10
    // the two values are 100 and -100, giving 100 * 100.
    EXPECT_GT(facing(model.Surface(0)->geometry) * -facing(model.Surface(2)->geometry), 0.0f);

    koRenderModelStatic deformed;
    deformed.InitEmpty("deformed");
    deformed.AddSurface(Triangle(Material("textures/deformed"), 0));
    deformed.FinishSurfaces();
    const koBounds b = deformed.Bounds();
    // The triangle spans 0 to 10 in x, so the deformed bounds must reach at least 20 units past it
    // on either side.
    EXPECT_LE(b[0].x, -20.0f);
    EXPECT_GE(b[1].x, 30.0f);
    // The triangle has no depth in z, yet the bounds must be as deep as they are wide, since a
    // deform may turn the surface out of its plane.
    EXPECT_FLOAT_EQ(b[1].x - b[0].x, b[1].z - b[0].z);  // a cube
}

TEST_F(ModelTest, SurfaceIdsAndOverlays) {
    koRenderModelStatic model;
    model.InitEmpty("ids");
    // Holds a repeated id and two negative ones, so that first-match removal and removal by sign
    // can be told apart.
    const int ids[] = {3, -1, 3, -2, 4};
    for (int id : ids) {
        model.AddSurface(Triangle(Material("textures/a"), id));
    }
    // Sets just the counter, without adding surfaces: of the 5 present, 3 count as overlays and 2
    // remain as base surfaces.
    model.overlaysAdded = 3;
    EXPECT_EQ(model.NumBaseSurfaces(), 2);
    // Put back to zero so that the removals below run on a model without overlays.
    model.overlaysAdded = 0;
    // Removes the first match and stops. The ids 3, -1, 3, -2, 4 become -1, 3, -2, 4, so the
    // second 3 is now at index 1.
    EXPECT_TRUE(model.DeleteSurfaceWithId(3));
    EXPECT_EQ(model.NumSurfaces(), 4);
    EXPECT_EQ(model.Surface(1)->id, 3);
    // Both negative ids go and the rest close up in their old order, leaving 3 and 4.
    model.DeleteSurfacesWithNegativeId();
    ASSERT_EQ(model.NumSurfaces(), 2);
    EXPECT_EQ(model.Surface(0)->id, 3);
    EXPECT_EQ(model.Surface(1)->id, 4);
    int index = -1;
    // Success is the return value and the position comes back through index, which starts at -1 so
    // that a missing write would show.
    EXPECT_TRUE(model.FindSurfaceWithId(4, index));
    EXPECT_EQ(index, 1);
    // An id that no surface has is reported with false and is not an error.
    EXPECT_FALSE(model.DeleteSurfaceWithId(7));
}

// The crate becomes the default cube, whose faces add their area to the default material. Each
// reload has to take back what the model added before, or two reloads would raise its share from
// 1536 to 4608.
TEST_F(ModelTest, ReloadingDoesNotGrowTheMaterialArea) {
    // The material already carries area from the default model, so the check below works on the
    // difference.
    const float before = tr.defaultMaterial->GetSurfaceArea();
    koRenderModel* model = renderModelManager->FindModel("models/crate.ase");
    const float once = tr.defaultMaterial->GetSurfaceArea();
    // Six faces of 16 x 16 units, 256 each, make 1536.
    EXPECT_FLOAT_EQ(once - before, 6 * 256.0f);
    model->LoadModel();
    model->LoadModel();
    EXPECT_FLOAT_EQ(tr.defaultMaterial->GetSurfaceArea(), once);
}

TEST_F(ModelTest, StaticModelRefusesToInstantiate) {
    koRenderModelStatic model;
    model.InitEmpty("plain");
    // The arguments are null, so the refusal has to come before any of them is used.
    EXPECT_THROW(model.InstantiateDynamicModel(nullptr, nullptr, nullptr), koException);
    EXPECT_EQ(services.common.errors.back(), "InstantiateDynamicModel called on static model 'plain'");
}

TEST_F(ModelTest, BuiltInsAreListed) {
    const std::string out = Run("listModels");
    EXPECT_NE(out.find("_DEFAULT (DEFAULTED)"), std::string::npos) << out;
    EXPECT_NE(out.find("_BEAM (DM_CONTINUOUS)"), std::string::npos) << out;
    EXPECT_NE(out.find("_SPRITE (DM_CONTINUOUS)"), std::string::npos) << out;
    // A freshly started manager holds the default, beam and sprite models and nothing else.
    EXPECT_NE(out.find("3 loaded models\n"), std::string::npos) << out;
}

// The whole output is compared, line ends included. A wrong number of arguments prints the usage,
// and an unknown name is reported as not found.
TEST_F(ModelTest, CommandUsageTexts) {
    struct Case {
        const char* command;
        const char* printed;
    };
    const Case cases[] = {
        {"printModel", "usage: printModel <modelName>\n"},
        {"printModel a b", "usage: printModel <modelName>\n"},
        {"printModel models/none", "model \"models/none\" not found\n"},
        {"touchModel", "usage: touchModel <modelName>\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.command), c.printed) << c.command;
    }
    const std::string print = Run("printModel _DEFAULT");
    EXPECT_NE(print.find("_DEFAULT\nStatic model.\n"), std::string::npos) << print;
    // The cube has 4 vertices for each of 6 faces, 24 in all, and 36 / 3 = 12 triangles.
    EXPECT_NE(print.find(" 0:    24    12 _default (smoothed)\n"), std::string::npos) << print;
}

// FindModel answers a failed load with a cube kept under the requested name, while CheckModel
// answers null and keeps nothing. The count of listed models at the end proves the difference.
TEST_F(ModelTest, FindAndCheckModel) {
    koRenderModel* a = renderModelManager->FindModel("models/Crate.ase");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsDefaultModel());
    EXPECT_EQ(renderModelManager->FindModel("MODELS/crate.ASE"), a);
    // The first spelling is kept, even after a lookup in other case has found the model.
    EXPECT_STREQ(a->Name(), "models/Crate.ase");

    // Clears the warning left by the crate, which would otherwise spoil the count below.
    services.common.Clear();
    EXPECT_EQ(renderModelManager->CheckModel("models/other.ase"), nullptr);
    EXPECT_EQ(renderModelManager->CheckModel("noextension"), nullptr);
    EXPECT_EQ(services.common.warnings.size(), 1u);  // the failed read; a bare name warns of nothing
    koRenderModel* bare = renderModelManager->FindModel("noextension");
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->IsDefaultModel());

    services.common.Clear();
    EXPECT_EQ(renderModelManager->CheckModel("models/x.obj"), nullptr);
    EXPECT_TRUE(Warned("unknown model type 'models/x.obj'"));

    const std::string out = Run("listModels");
    EXPECT_EQ(out.find("models/other.ase"), std::string::npos);
    // The three built-ins plus the crate and "noextension" make 5. The names passed to CheckModel
    // are not among them.
    EXPECT_NE(out.find("5 loaded models\n"), std::string::npos) << out;
}

// A level load brackets the lookups: reloadable models not looked up between Begin and End are
// purged at End. Purging unloads the contents but keeps the object, so pointers held from earlier
// stay usable.
TEST_F(ModelTest, LevelLoadPurgesUnreferencedReloadableModels) {
    koRenderModel* crate = renderModelManager->FindModel("models/crate.ase");
    renderModelManager->BeginLevelLoad();
    renderModelManager->EndLevelLoad();
    EXPECT_FALSE(crate->IsLoaded());
    EXPECT_TRUE(renderModelManager->DefaultModel()->IsLoaded());

    renderModelManager->BeginLevelLoad();
    // The lookup returns the same object as before and loads its contents again.
    EXPECT_EQ(renderModelManager->FindModel("models/crate.ase"), crate);
    EXPECT_TRUE(crate->IsLoaded());
    renderModelManager->EndLevelLoad();
    EXPECT_TRUE(crate->IsLoaded());

    // With this set, reloadable models are purged at Begin already, before it is known which ones
    // the level uses.
    cvarSystem->SetCVarInteger("com_purgeAll", 1);
    renderModelManager->BeginLevelLoad();
    EXPECT_FALSE(crate->IsLoaded());
    EXPECT_TRUE(renderModelManager->DefaultModel()->IsLoaded());
    renderModelManager->EndLevelLoad();
    // Put back before the test ends so that the setting does not outlive it.
    cvarSystem->SetCVarInteger("com_purgeAll", 0);
}

TEST_F(ModelTest, FreeModelRefusesTheBuiltIns) {
    EXPECT_THROW(renderModelManager->FreeModel(renderModelManager->DefaultModel()), koException);
    EXPECT_EQ(services.common.errors.back(), "koRenderModelManager::FreeModel: can't free the default model");
    EXPECT_THROW(renderModelManager->FreeModel(renderModelManager->FindModel("_BEAM")), koException);
    EXPECT_EQ(services.common.errors.back(), "koRenderModelManager::FreeModel: can't free the beam model");
    koRenderModel* model = renderModelManager->AllocModel();
    // A model that was allocated but not added to the manager can be freed the same way.
    renderModelManager->FreeModel(model);
    // Null is accepted and must not throw.
    renderModelManager->FreeModel(nullptr);
}

TEST_F(ModelTest, AddAndRemoveKeepTheHash) {
    koRenderModel* model = renderModelManager->AllocModel();
    model->InitEmpty("custom/Model");
    renderModelManager->AddModel(model);
    EXPECT_EQ(renderModelManager->CheckModel("CUSTOM/model"), model);
    koRenderModel* beam = renderModelManager->FindModel("_BEAM");
    // The beam was listed before the custom model, so its removal must not upset the lookup of a
    // later entry.
    renderModelManager->RemoveModel(beam);
    EXPECT_EQ(renderModelManager->CheckModel("custom/model"), model);
    renderModelManager->AddModel(beam);  // the manager owns it again
    renderModelManager->RemoveModel(model);
    EXPECT_EQ(renderModelManager->CheckModel("custom/model"), nullptr);
    // RemoveModel gives the model back to the caller and does not delete it, so the test has to.
    delete model;
}

TEST_F(ModelTest, BuiltInDynamicBounds) {
    renderEntity_s ent = {};
    ent.axis.Identity();
    // The sprite takes its size from parms 8 and 9. The bounds extend by half of the larger one,
    // 10 / 2 = 5, in both directions read below.
    ent.shaderParms[8] = 10;
    ent.shaderParms[9] = 4;
    koRenderModel* sprite = renderModelManager->FindModel("_SPRITE");
    koBounds b = sprite->Bounds(&ent);
    EXPECT_FLOAT_EQ(b[0].x, -5.0f);
    EXPECT_FLOAT_EQ(b[1].z, 5.0f);
    // Without an entity there is no size to read, and a fixed extent of 8 is used.
    b = sprite->Bounds(nullptr);
    EXPECT_FLOAT_EQ(b[1].y, 8.0f);

    koRenderModel* beam = renderModelManager->FindModel("_BEAM");
    ent.origin.Set(100, 0, 0);
    // Parms 8 to 10 give the far end in world space and parm 11 the width. The end at 110 lies 10
    // from the origin at 100, and half the width of 4 is added around, so x runs from -2 to 12 and
    // y reaches 2.
    ent.shaderParms[8] = 110;
    ent.shaderParms[9] = 0;
    ent.shaderParms[10] = 0;
    ent.shaderParms[11] = 4;
    b = beam->Bounds(&ent);
    EXPECT_FLOAT_EQ(b[0].x, -2.0f);
    EXPECT_FLOAT_EQ(b[1].x, 12.0f);
    EXPECT_FLOAT_EQ(b[1].y, 2.0f);
    EXPECT_EQ(beam->IsDynamicModel(), DM_CONTINUOUS);
}

TEST_F(ModelTest, DemoRecordRoundTripsAndBadIndexesAreRefused) {
    {
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForWriting("demos/model.demo"));
        // This writes the command code as well as the model. The broken record below therefore has
        // to begin with its own DC_DEFINE_MODEL.
        renderModelManager->DefaultModel()->WriteToDemoFile(&demo);
        // a surface whose index names a vertex past the three read
        demo.WriteInt(DC_DEFINE_MODEL);
        demo.WriteHashString("broken");
        // One surface follows: the material name, an index count of 3 with the indexes, then a
        // vertex count of 3 with the vertices.
        demo.WriteInt(1);
        demo.WriteHashString("textures/a");
        demo.WriteInt(3);
        demo.WriteInt(0);
        demo.WriteInt(1);
        // The three vertices are numbered 0 to 2, so 7 is out of range.
        demo.WriteInt(7);
        demo.WriteInt(3);
        for (int i = 0; i < 3; i++) {
            const koVec3 zero(0, 0, 0);
            // The types and their order must match what the reader expects, or the values after
            // them would be read from the wrong place.
            demo.WriteVec3(zero);
            demo.WriteVec2(koVec2(0, 0));
            demo.WriteVec3(zero);
            demo.WriteVec3(zero);
            demo.WriteVec3(zero);
            for (int c = 0; c < 4; c++) {
                demo.WriteUnsignedChar(255);
            }
        }
        // The file is closed before it is opened again for reading.
        demo.Close();
    }
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForReading("demos/model.demo"));
    int code = 0;
    koRenderModelStatic model;
    // ReadFromDemoFile starts after the command code, so the caller has to read the code first.
    demo.ReadInt(code);
    EXPECT_EQ(code, DC_DEFINE_MODEL);
    model.ReadFromDemoFile(&demo);
    EXPECT_STREQ(model.Name(), "_DEFAULT");
    ASSERT_EQ(model.NumSurfaces(), 1);
    EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 36);
    EXPECT_EQ(model.Surface(0)->shader, tr.defaultMaterial);

    demo.ReadInt(code);
    EXPECT_THROW(model.ReadFromDemoFile(&demo), koException);
    EXPECT_EQ(services.common.errors.back(),
              "koRenderModelStatic::ReadFromDemoFile: bad surface 0 in model 'broken'");
    // The failed read also drops the cube from the first record, leaving no half-read surface
    // behind.
    EXPECT_EQ(model.NumSurfaces(), 0);
}

}  // namespace
