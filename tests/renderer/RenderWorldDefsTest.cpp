// Entity and light handles of a render world, the interaction table and the
// definition lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "RenderSystemFixture.h"
#include "framework/CVarSystem.h"
#include "library/CmdArgs.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/Interaction.h"

// These console variables and the counter are globals that outlive a test. The tests below that
// switch a variable switch it back before they end, and c_callbackUpdate is compared with a value
// read beforehand, since earlier tests may have raised it.
extern koCVar r_skipUpdates;
extern koCVar r_useEntityCallbacks;
extern int c_callbackUpdate;

namespace {

// Each test gets its own world plus one entity and one light record that it may alter and submit.
// The world has a single area, so a placed entity or light holds exactly one area reference, and
// the counts expected below rest on that.
class RenderWorldDefsTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        world = new koRenderWorldLocal;
        world->InitFromMap(nullptr);  // one area holding everything
        entity = {};
        // An entity without a callback must carry a model, or UpdateEntityDef raises an error, so
        // the shared record starts with one.
        entity.model = renderModelManager->DefaultModel();
        entity.axis.Identity();
        entity.bounds = koBounds(koVec3(-8, -8, -8), koVec3(8, 8, 8));
        light = {};
        light.axis.Identity();
        light.pointLight = true;
        light.lightRadius.Set(100, 100, 100);
    }
    void TearDown() override {
        // The world is created after the base SetUp and has to go before the base TearDown takes
        // the renderer away. Tests that replace the world leave the new one in this member, so it
        // is freed here as well.
        delete world;
        koRenderSystemTest::TearDown();
    }
    // The engine error a call raised, "" when none.
    std::string ErrorOf(const std::function<void()>& call) {
        // Clearing first means that back() below is an error of this call and not one left by an
        // earlier call. An exception with no recorded error gives "?", which keeps it apart from
        // the empty result of a call that succeeded.
        services.common.Clear();
        try {
            call();
        } catch (const koException&) {
            return services.common.errors.empty() ? "?" : services.common.errors.back();
        }
        return "";
    }
    // Walks the references of one owner, not those of an area. An entity without references has a
    // null head and counts 0.
    static int Count(const areaRef_t* ref) {
        int n = 0;
        for (; ref; ref = ref->nextOfOwner) {
            n++;
        }
        return n;
    }
    static int CountOnLight(const koRenderLightLocal* l) {
        int n = 0;
        for (const koInteraction* i = l->interactionHead; i; i = i->nextOnLight) {
            n++;
        }
        return n;
    }

    koRenderWorldLocal* world = nullptr;
    renderEntity_s entity;
    renderLight_s light;
};

// The highest usable handle is 10000. Both 10001 and -1 are refused with an engine error, and
// entities and lights share the same limits.
TEST_F(RenderWorldDefsTest, HandleLimitsAndMissingModel) {
    const struct {
        int handle;
        const char* error;
    } cases[] = {
        {10000, ""},
        {10001, "koRenderWorld::UpdateEntityDef: index = 10001"},
        {-1, "koRenderWorld::UpdateEntityDef: index = -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { world->UpdateEntityDef(c.handle, &entity); }), c.error) << c.handle;
        // The light message is built from the handle, as the table holds only the entity wording:
        // -1 gives "koRenderWorld::UpdateLightDef: index = -1". An empty entry in the table means
        // that neither call may raise an error.
        EXPECT_EQ(ErrorOf([&] { world->UpdateLightDef(c.handle, &light); }),
                  c.error[0] ? "koRenderWorld::UpdateLightDef: index = " + std::to_string(c.handle) : "")
            << c.handle;
    }
    // Updating handle 10000 directly grows the list to 10001 entries and leaves null in the slots
    // that were skipped. Code that walks entityDefs therefore has to expect null entries below
    // Num().
    EXPECT_EQ(world->entityDefs.Num(), 10001);
    EXPECT_EQ(world->entityDefs[9999], nullptr);
    EXPECT_NE(world->GetRenderEntity(10000), nullptr);

    renderEntity_s empty = entity;
    empty.model = nullptr;
    // Both the null model and the null record are refused before the slot is filled. Slot 0 was
    // null after the list grew and has to be null still.
    EXPECT_EQ(ErrorOf([&] { world->UpdateEntityDef(0, &empty); }),
              "koRenderWorld::UpdateEntityDef: NULL hModel");
    EXPECT_EQ(ErrorOf([&] { world->UpdateEntityDef(0, nullptr); }),
              "koRenderWorld::UpdateEntityDef: NULL hModel");
    EXPECT_EQ(world->entityDefs[0], nullptr);  // nothing was created
}

// Adding takes a freed slot before it appends: after handles 0 to 5, freeing 3 makes the next add
// return 3, and the one after that returns 6. Freeing empties a slot but does not shorten the
// list, so the entity list still has 7 entries and the light list 1 when the bad handles are
// tried.
TEST_F(RenderWorldDefsTest, FreedSlotsAreReusedAndBadHandlesPrinted) {
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(world->AddEntityDef(&entity), i);
    }
    world->FreeEntityDef(3);
    EXPECT_EQ(world->AddEntityDef(&entity), 3);
    EXPECT_EQ(world->AddEntityDef(&entity), 6);
    world->FreeEntityDef(6);
    EXPECT_EQ(world->AddLightDef(&light), 0);
    world->FreeLightDef(0);
    EXPECT_EQ(world->AddLightDef(&light), 0);

    const struct {
        std::function<void()> call;
        const char* printed;
    } cases[] = {
        {[&] { world->FreeEntityDef(7); }, "koRenderWorld::FreeEntityDef: handle 7 > 7\n"},
        {[&] { world->FreeEntityDef(-1); }, "koRenderWorld::FreeEntityDef: handle -1 > 7\n"},
        {[&] { world->FreeEntityDef(6); }, "koRenderWorld::FreeEntityDef: handle 6 is NULL\n"},
        {[&] { EXPECT_EQ(world->GetRenderEntity(9), nullptr); },
         "koRenderWorld::GetRenderEntity: invalid handle 9 [0, 7]\n"},
        {[&] { EXPECT_EQ(world->GetRenderEntity(6), nullptr); },
         "koRenderWorld::GetRenderEntity: handle 6 is NULL\n"},
        {[&] { world->FreeLightDef(1); }, "koRenderWorld::FreeLightDef: invalid handle 1 [0, 1]\n"},
        {[&] { EXPECT_EQ(world->GetRenderLight(-2), nullptr); },
         "koRenderWorld::GetRenderLight: handle -2 > 1\n"},
    };
    // A bad handle prints a message and raises no engine error. With 7 entities in the list,
    // handle 7 is out of range while handle 6 is in range but empty, and the two get different
    // messages. Clearing before each call leaves only its own text to compare.
    for (const auto& c : cases) {
        services.common.Clear();
        c.call();
        EXPECT_EQ(services.common.printed, c.printed);
    }
    world->FreeLightDef(0);
    services.common.Clear();
    // Freeing the same light twice is reported and otherwise ignored. The output is not cleared
    // between this call and the next, so both messages are compared as one string.
    world->FreeLightDef(0);
    EXPECT_EQ(world->GetRenderLight(0), nullptr);
    EXPECT_EQ(
        services.common.printed,
        "koRenderWorld::FreeLightDef: handle 0 is NULL\nkoRenderWorld::GetRenderLight: handle 0 is NULL\n");
}

// modifiedFrame and the areaRefs pointer show whether an update was taken. The entity is added in
// frame 5 and submitted again in frame 6, so a modifiedFrame of 5 means the record compared equal
// and nothing was rebuilt.
TEST_F(RenderWorldDefsTest, IdenticalUpdatesChangeNothing) {
    tr.frameNumber = 5;
    const int handle = world->AddEntityDef(&entity);
    koRenderEntityLocal* def = world->entityDefs[handle];
    EXPECT_EQ(def->modifiedFrame, 5);
    const areaRef_t* refs = def->areaRefs;
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(world->GetRenderEntity(handle)->model, entity.model);

    tr.frameNumber = 6;
    world->UpdateEntityDef(handle, &entity);
    EXPECT_EQ(def->modifiedFrame, 5);
    EXPECT_EQ(def->areaRefs, refs);
    // the bytes between members are no part of the record
    for (const size_t hole :
         {offsetof(renderEntity_s, axis) + sizeof(koMat3), offsetof(renderEntity_s, gameFlag1) + 1}) {
        renderEntity_s same;
        // The bytes are copied whole so that the unused ones match too, then a single one is
        // flipped. Exclusive-or with a nonzero value always changes a byte, so a comparison over
        // the raw memory of the record would see a difference here and move modifiedFrame to 6.
        std::memcpy(&same, &entity, sizeof(same));
        reinterpret_cast<unsigned char*>(&same)[hole] ^= 0x5A;
        world->UpdateEntityDef(handle, &same);
        EXPECT_EQ(def->modifiedFrame, 5) << hole;
    }

    // with joints, forced, or with a dynamic model the record counts as changed
    koJointMat* joints = reinterpret_cast<koJointMat*>(&tr);
    renderEntity_s changed[3] = {entity, entity, entity};
    changed[0].joints = joints;
    changed[1].forceUpdate = true;
    for (int i = 0; i < 3; i++) {
        tr.frameNumber = 10 + i;
        if (i == 2) {
            // The dynamic model is put on the stored definition, not on the submitted record,
            // because the update looks there for it. Taking the update must also drop it, which
            // the null check below confirms.
            def->dynamicModel = entity.model;
        }
        world->UpdateEntityDef(handle, &changed[i]);
        // The repeat falls in the same frame, so modifiedFrame cannot tell it from the first call.
        // What it adds is the check on Count: a rebuild has to release the old area reference, or
        // there would be more than one.
        world->UpdateEntityDef(handle, &changed[i]);
        EXPECT_EQ(def->modifiedFrame, 10 + i) << i;
        EXPECT_EQ(def->dynamicModel, nullptr);
        EXPECT_EQ(Count(def->areaRefs), 1);
    }

    // skipped updates leave the stored record alone
    r_skipUpdates.SetBool(true);
    renderEntity_s moved = entity;
    moved.origin.Set(1, 2, 3);
    world->UpdateEntityDef(handle, &moved);
    // While updates are skipped an add still hands out a handle, but its slot stays null. A handle
    // is therefore no proof that a definition exists.
    EXPECT_EQ(world->AddEntityDef(&moved), handle + 1);
    EXPECT_EQ(world->entityDefs[handle + 1], nullptr);
    r_skipUpdates.SetBool(false);
    EXPECT_EQ(def->parms.origin, koVec3(0, 0, 0));
}

// Supplies the model, which lets the tests add an entity whose own model is null. UpdateEntityDef
// accepts such a record only because a callback is set.
bool MoveModel(renderEntity_s* re, const renderView_s*) {
    re->model = renderModelManager->DefaultModel();
    return true;
}

TEST_F(RenderWorldDefsTest, CallbackEntities) {
    renderEntity_s re = entity;
    re.model = nullptr;
    re.callback = MoveModel;
    const int handle = world->AddEntityDef(&re);
    koRenderEntityLocal* def = world->entityDefs[handle];
    // the default model stands in until the first view's callback
    EXPECT_EQ(def->parms.model, renderModelManager->DefaultModel());
    const areaRef_t* refs = def->areaRefs;
    ASSERT_NE(refs, nullptr);

    // in place: references stay, the dynamic model goes
    def->dynamicModel = renderModelManager->DefaultModel();
    const int before = c_callbackUpdate;
    // Taking over the stored model leaves the shader parameter as the change to be seen. An entity
    // with a callback whose placement is unchanged is updated in place, and c_callbackUpdate
    // counts just those updates.
    re.model = def->parms.model;
    re.shaderParms[0] = 0.5f;
    world->UpdateEntityDef(handle, &re);
    EXPECT_EQ(c_callbackUpdate, before + 1);
    EXPECT_EQ(def->areaRefs, refs);
    EXPECT_EQ(def->dynamicModel, nullptr);
    EXPECT_EQ(def->parms.shaderParms[0], 0.5f);

    // moved: rebuilt
    re.origin.Set(4, 0, 0);
    // A new origin can change the areas the entity touches, so the shortcut does not apply and the
    // counter stays at before + 1.
    world->UpdateEntityDef(handle, &re);
    EXPECT_EQ(c_callbackUpdate, before + 1);

    // without deferred callbacks the update calls it
    r_useEntityCallbacks.SetBool(false);
    // handle + 1 has not been used yet, so this update creates the definition. With deferral off,
    // the model has to be there as soon as the call returns.
    world->UpdateEntityDef(handle + 1, &re);
    r_useEntityCallbacks.SetBool(true);
    EXPECT_EQ(world->entityDefs[handle + 1]->parms.model, renderModelManager->DefaultModel());
}

// A light update either stores the new parameters and keeps interactions and area references, or
// counts as a move and drops them. interactionHead, areaRefs and lightMoved tell which of the two
// happened, and prelightModel is lost with the first move.
TEST_F(RenderWorldDefsTest, LightGeometryDecidesRebuilds) {
    tr.frameNumber = 1;
    const int e = world->AddEntityDef(&entity);
    light.prelightModel = entity.model;
    const int l = world->AddLightDef(&light);
    koRenderLightLocal* def = world->lightDefs[l];
    ASSERT_NE(def->lightShader, nullptr);  // the default point light
    // Interactions have to exist before the update. Otherwise a null interactionHead afterwards
    // would say nothing about whether the update dropped them.
    world->GenerateAllInteractions();
    ASSERT_NE(def->interactionHead, nullptr);
    const koInteraction* inter = def->interactionHead;
    const areaRef_t* refs = def->areaRefs;

    // only the material in force matches: a null material always rebuilds
    world->UpdateLightDef(l, &light);
    EXPECT_TRUE(def->lightMoved);
    EXPECT_EQ(def->interactionHead, nullptr);
    EXPECT_EQ(def->parms.prelightModel, nullptr);
    // and a shadow model is never kept again
    light.material = def->lightShader;
    // The material now equals the one in use, yet the submitted prelightModel is still refused,
    // because the light has moved once before.
    world->UpdateLightDef(l, &light);
    EXPECT_EQ(def->parms.prelightModel, nullptr);

    // a fresh light keeps its derived data over a parameter change
    world->FreeLightDef(l);
    EXPECT_EQ(world->AddLightDef(&light), l);
    // The slot holds a new record after the free and the add, so the old pointer must not be used
    // any more. Being new, this light has not moved and still has its prelight model.
    def = world->lightDefs[l];
    world->GenerateAllInteractions();
    inter = def->interactionHead;
    refs = def->areaRefs;
    ASSERT_NE(inter, nullptr);
    tr.frameNumber = 2;
    // Shader parameters and gameInt do not shape the lit volume. They are stored and modifiedFrame
    // advances to 2, while the interactions and references stay the same objects.
    light.shaderParms[3] = 3.0f;
    light.gameInt = 7;
    world->UpdateLightDef(l, &light);
    EXPECT_FALSE(def->lightMoved);
    EXPECT_EQ(def->interactionHead, inter);
    EXPECT_EQ(def->areaRefs, refs);
    EXPECT_EQ(def->parms.shaderParms[3], 3.0f);
    EXPECT_EQ(def->parms.prelightModel, entity.model);
    EXPECT_EQ(def->modifiedFrame, 2);

    // the smallest change of the radius rebuilds
    light.lightRadius.x = std::nextafter(100.0f, 200.0f);
    world->UpdateLightDef(l, &light);
    EXPECT_TRUE(def->lightMoved);
    EXPECT_EQ(def->interactionHead, nullptr);
    EXPECT_EQ(def->parms.prelightModel, nullptr);

    world->GenerateAllInteractions();
    ASSERT_NE(def->interactionHead, nullptr);
    // An interaction belongs to the chains of both its entity and its light. Freeing the entity
    // has to unlink it from the light too, or the light would keep a dangling pointer.
    world->FreeEntityDef(e);
    EXPECT_EQ(def->interactionHead, nullptr);
}

TEST_F(RenderWorldDefsTest, InteractionTableIsDroppedWhenAListOutgrowsIt) {
    // Each call starts from a new world with 50 entities and 20 lights, which makes 1000 pairs.
    // The output is cleared just before the interactions are generated, so the adds leave nothing
    // in the text that is checked.
    auto rebuild = [&] {
        delete world;
        world = new koRenderWorldLocal;
        world->InitFromMap(nullptr);
        for (int i = 0; i < 50; i++) {
            world->AddEntityDef(&entity);
        }
        for (int i = 0; i < 20; i++) {
            world->AddLightDef(&light);
        }
        services.common.Clear();
        world->GenerateAllInteractions();
    };
    rebuild();
    EXPECT_TRUE(world->allInteractionsGenerated);
    ASSERT_NE(world->interactionTable, nullptr);
    // The table leaves room for 100 more of each kind: 50 + 100 columns and 20 + 100 rows. That is
    // 18000 cells, or 144000 bytes with pointers of 8 bytes.
    EXPECT_EQ(world->interactionTableWidth, 150);
    EXPECT_EQ(world->interactionTableHeight, 120);
    EXPECT_NE(services.common.printed.find("interactionTable size: 144000 bytes\n1000 interaction take "),
              std::string::npos)
        << services.common.printed;
    // Rows are lights and columns are entities, so the pair of light 3 and entity 7 is in cell 3 *
    // 150 + 7 = 457.
    EXPECT_EQ(world->interactionTable[3 * 150 + 7]->entityDef, world->entityDefs[7]);
    EXPECT_EQ(world->interactionTable[3 * 150 + 7]->lightDef, world->lightDefs[3]);

    // updates that grow a list drop the table as adds do, so no row can
    // reach into the next
    const char* dropped =
        "koRenderWorldLocal::ResizeInteractionTable: overflowed interactionTableWidth, dumping\n";
    const struct {
        bool light;
        bool add;
    } cases[] = {{false, true}, {false, false}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        rebuild();
        services.common.Clear();
        const int limit = c.light ? 120 : 150;
        // Brings the list up to the given handle in one of two ways. Adding appends one definition
        // at a time until the handle exists, while updating goes straight to the handle and leaves
        // null slots before it.
        auto grow = [&](int handle) {
            if (c.add) {
                while ((c.light ? world->lightDefs.Num() : world->entityDefs.Num()) <= handle) {
                    c.light ? world->AddLightDef(&light) : world->AddEntityDef(&entity);
                }
            } else if (c.light) {
                world->UpdateLightDef(handle, &light);
            } else {
                world->UpdateEntityDef(handle, &entity);
            }
        };
        grow(limit - 1);
        EXPECT_NE(world->interactionTable, nullptr) << c.light << c.add;
        EXPECT_EQ(services.common.printed, "");
        // Entity 150 would be the first past its row: in row 0 it would land in cell 150, which
        // belongs to light 1 and entity 0. Light 120 would start at cell 18000, one past the end.
        // The table is dropped in both cases, and the message names the width even when the lights
        // outgrew it.
        grow(limit);
        EXPECT_EQ(world->interactionTable, nullptr) << c.light << c.add;
        EXPECT_EQ(services.common.printed, dropped);
        // the chains still find the pairs
        EXPECT_EQ(world->FindInteraction(world->entityDefs[7], world->lightDefs[3])->entityDef,
                  world->entityDefs[7]);
    }

    world->FreeInteractions();
    // The last case grew the lights by adding, so no slot below Num() is null and each one can be
    // read without a check.
    for (int i = 0; i < world->lightDefs.Num(); i++) {
        EXPECT_EQ(world->lightDefs[i]->interactionHead, nullptr);
    }
    EXPECT_EQ(world->interactionPool.GetAllocCount(), 0);
}

// A map change takes the interaction table and the pooled interaction
// records with the old map, so the next map sizes its own table.
TEST_F(RenderWorldDefsTest, MapChangeDropsTheInteractionTableAndRecords) {
    for (int i = 0; i < 3; i++) {
        world->AddEntityDef(&entity);
    }
    world->AddLightDef(&light);
    world->GenerateAllInteractions();
    ASSERT_NE(world->interactionTable, nullptr);
    // GetTotalCount also covers records that are free but still held by the pool, so zero after
    // the map change means the memory is gone and not merely that the records were returned.
    ASSERT_GT(world->interactionPool.GetTotalCount(), 0);

    world->FreeDefs();
    EXPECT_FALSE(world->allInteractionsGenerated);
    EXPECT_EQ(world->interactionTable, nullptr);
    EXPECT_EQ(world->interactionTableWidth, 0);
    EXPECT_EQ(world->interactionTableHeight, 0);

    world->InitFromMap(nullptr);
    EXPECT_EQ(world->interactionPool.GetTotalCount(), 0);

    // a larger map than the first builds its table without complaint
    for (int i = 0; i < 120; i++) {
        world->AddEntityDef(&entity);
    }
    for (int i = 0; i < 3; i++) {
        world->AddLightDef(&light);
    }
    EXPECT_EQ(ErrorOf([&] { world->GenerateAllInteractions(); }), "");
    EXPECT_EQ(world->interactionTableWidth, world->entityDefs.Num() + 100);
}

// Entity 1 and light 0 are freed, which leaves entities 0 and 2 and light 1. That makes two
// interactions: one on each entity, both on the light. Freed slots keep their line in the listing
// but are left out of the totals.
TEST_F(RenderWorldDefsTest, ListCommands) {
    world->AddEntityDef(&entity);
    world->AddEntityDef(&entity);
    renderEntity_s re = entity;
    re.model = nullptr;
    re.callback = MoveModel;
    world->AddEntityDef(&re);
    world->FreeEntityDef(1);
    world->AddLightDef(&light);
    world->AddLightDef(&light);
    world->FreeLightDef(0);
    world->GenerateAllInteractions();

    services.common.Clear();
    R_ListRenderEntityDefs_f(koCmdArgs());  // no primary world: nothing
    EXPECT_EQ(services.common.printed, "");

    tr.primaryWorld = world;
    const std::string model = entity.model->Name();
    R_ListRenderEntityDefs_f(koCmdArgs());
    EXPECT_EQ(services.common.printed,
              "   0:   1 intr  1 refs " + model +
                  "\n   1: FREED\n   2:   1 intr  1 refs " + renderModelManager->DefaultModel()->Name() +
                  "\ntotal active: 2\n");
    services.common.Clear();
    R_ListRenderLightDefs_f(koCmdArgs());
    EXPECT_EQ(services.common.printed,
              "   0: FREED\n   1:   2 intr  1 refs lights/defaultpointlight\n1 lightDefs, 2 interactions, 1 "
              "areaRefs\n");
    // The list commands read the world through this pointer, and TearDown deletes that world, so
    // the pointer must not outlive the test.
    tr.primaryWorld = nullptr;
}

}  // namespace
