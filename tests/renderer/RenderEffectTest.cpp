// Effect handles of a render world, with a recording effects runtime in
// place of the stub.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "framework/VFEManager.h"
#include "renderer/Model.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderWorldLocal.h"

namespace {

// Records what the world asks of the runtime; PlayEffect answers `plays`.
class koRecordingVFE : public wyVFEManager {
public:
    // One recorded call. The runtime gets no time with stop and free, so those entries hold 0. The
    // effect pointer may outlive its definition and is kept for comparing addresses, not for
    // reading through.
    struct call_t {
        std::string op;
        wyRenderEffectLocal* effect;
        float time;
    };
    bool Init() override { return true; }
    bool Shutdown() override { return true; }
    // The answer decides the new definition's state: after false the world marks the effect
    // expired.
    bool PlayEffect(wyRenderEffectLocal* effect, float time) override {
        calls.push_back({"play", effect, time});
        return plays;
    }
    bool ServiceEffect(wyRenderEffectLocal*, float) override { return false; }
    bool RenderEffect(wyRenderEffectLocal*, const viewDef_s*) override { return false; }
    void StopEffect(wyRenderEffectLocal* effect) override { calls.push_back({"stop", effect, 0.0f}); }
    void FreeEffect(wyRenderEffectLocal* effect) override { calls.push_back({"free", effect, 0.0f}); }
    float EffectDuration(const wyRenderEffectLocal*) override { return 0.0f; }
    // The 7 is simply the mark the sound test puts in its record. The pointer is read unchecked,
    // so a null record has to be answered by the world before it gets here.
    bool CheckDefForSound(const renderEffect_s* def) override { return def->effectInt0 == 7; }
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    void StartFrame() override {}
    void EndFrame() override {}
    bool Filtered(const char*, effectCategory_t) override { return false; }
    void UpdateRateTimes() override {}
    bool CanPlayRateLimited(effectCategory_t) override { return true; }
    int AddTraceModel(koTraceModel*) override { return 0; }
    koTraceModel* GetTraceModel(int) override { return nullptr; }
    void FreeTraceModel(int) override {}

    std::vector<call_t> calls;
    bool plays = true;
};

class RenderEffectTest : public koRenderSystemTest {
protected:
    // The base fixture runs first, so that the manager saved in stub is the one in place after its
    // set-up.
    void SetUp() override {
        koRenderSystemTest::SetUp();
        world = std::make_unique<koRenderWorldLocal>();
        stub = vfe;
        vfe = &runtime;
        // Clears padding as well as members, because the first test compares the stored copy with
        // memcmp over the whole struct.
        std::memset(&record, 0, sizeof(record));
        record.origin.Set(1, 2, 3);
        record.axis.Identity();
        record.shaderParms[12] = 0.5f;
    }
    void TearDown() override {
        // The world goes before vfe is put back, so that any call its destructor makes still
        // reaches the runtime that played the effects.
        world.reset();
        vfe = stub;
        koRenderSystemTest::TearDown();
    }
    // Gives the last error text logged when an update throws, "?" if it throws with none logged,
    // and "" if it does not throw. The update is a real one, so a live handle would take the
    // record.
    std::string ErrorOf(int handle) {
        try {
            world->UpdateEffectDef(handle, &record, 0);
        } catch (const koException&) {
            return services.common.errors.empty() ? "?" : services.common.errors.back();
        }
        return "";
    }

    // Declared ahead of world, so it is destroyed after it even if TearDown did not reset the
    // world.
    koRecordingVFE runtime;
    wyVFEManager* stub = nullptr;
    renderEffect_s record;
    std::unique_ptr<koRenderWorldLocal> world;
};

TEST_F(RenderEffectTest, AddCreatesAClearedDefinitionAndPlaysIt) {
    record.startTime = 0.0f;
    const int handle = world->AddEffectDef(&record, 12500);
    ASSERT_EQ(handle, 0);
    wyRenderEffectLocal* def = world->GetEffectDef(handle);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(std::memcmp(&def->parms, &record, sizeof(record)), 0);
    EXPECT_EQ(def->newTime, 12500);
    // One less than the time of the add, so the first interval the runtime sees is 1 and not 0.
    EXPECT_EQ(def->oldTime, 12499);
    EXPECT_TRUE(def->newEffect);
    EXPECT_FALSE(def->expired);
    EXPECT_EQ(def->index, 0);
    EXPECT_EQ(def->world, world.get());
    EXPECT_EQ(def->runtimeState, nullptr);
    EXPECT_EQ(def->renderModel, nullptr);
    // Inverted bounds are the empty state: minimum above maximum, so the first point added sets
    // both.
    EXPECT_EQ(def->bounds[0], koVec3(1e30f, 1e30f, 1e30f));
    EXPECT_EQ(def->bounds[1], koVec3(-1e30f, -1e30f, -1e30f));
    // A node in no list is a ring of one that is its own head, with no owner yet.
    EXPECT_EQ(def->listNode.head, &def->listNode);
    EXPECT_EQ(def->listNode.next, &def->listNode);
    EXPECT_EQ(def->listNode.prev, &def->listNode);
    EXPECT_EQ(def->listNode.owner, nullptr);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(def);
    // The offsets are fixed: 0xE0 up to but not including 0x120 is 64 bytes. Changing the layout
    // of the definition ahead of them shifts what is checked here.
    for (size_t i = 0xE0; i < 0x120; i++) {
        ASSERT_EQ(bytes[i], 0) << "runtime data byte " << i;
    }

    ASSERT_EQ(runtime.calls.size(), 1u);
    EXPECT_EQ(runtime.calls[0].op, "play");
    EXPECT_EQ(runtime.calls[0].effect, def);
    EXPECT_FLOAT_EQ(runtime.calls[0].time, 12.5f);
}

TEST_F(RenderEffectTest, StartTimeComesFromTheRecordWhenPositive) {
    // The record's start is in seconds and the add time in milliseconds: 12500 becomes 12.5, while
    // 3.25 is passed on as it is. Zero and negative starts count as unset, so -1 at 2000 plays at
    // 2.0.
    const struct {
        float startTime;
        int time;
        float expected;
    } cases[] = {{0.0f, 12500, 12.5f}, {3.25f, 12500, 3.25f}, {3.25f, 0, 3.25f}, {-1.0f, 2000, 2.0f}};
    for (const auto& c : cases) {
        // Effects from earlier rounds stay in the world, so the log is emptied for the count of
        // one to mean this add.
        runtime.calls.clear();
        record.startTime = c.startTime;
        world->AddEffectDef(&record, c.time);
        ASSERT_EQ(runtime.calls.size(), 1u);
        EXPECT_FLOAT_EQ(runtime.calls[0].time, c.expected) << c.startTime << " at " << c.time;
    }
}

TEST_F(RenderEffectTest, RefusedEffectsAreExpiredAndUpdatesSayTheyNoLongerPlay) {
    runtime.plays = false;
    const int refused = world->AddEffectDef(&record, 100);
    runtime.plays = true;
    const int playing = world->AddEffectDef(&record, 100);
    EXPECT_TRUE(world->GetEffectDef(refused)->expired);

    runtime.calls.clear();
    record.origin.Set(9, 9, 9);
    // True means the effect is over, not that the update worked.
    EXPECT_TRUE(world->UpdateEffectDef(refused, &record, 300));
    EXPECT_FALSE(world->UpdateEffectDef(playing, &record, 400));
    const wyRenderEffectLocal* def = world->GetEffectDef(playing);
    EXPECT_EQ(def->parms.origin, koVec3(9, 9, 9));
    EXPECT_EQ(def->newTime, 400);
    EXPECT_EQ(def->oldTime, 99);         // the runtime's to advance
    EXPECT_TRUE(runtime.calls.empty());  // the runtime reads updates when it services the effect
}

TEST_F(RenderEffectTest, FreedSlotsAreReusedAndBadHandlesIgnored) {
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(world->AddEffectDef(&record, 0), i);
    }
    // Fetched while the slot is live; after the free only its address is compared.
    wyRenderEffectLocal* second = world->GetEffectDef(2);
    second->renderModel = new koRenderModelStatic;  // the definition owns it
    second->renderModelFrame = 5;
    runtime.calls.clear();
    // Stop and free are separate requests, and each line accounts for one of the two calls logged.
    world->StopEffectDef(2);
    world->FreeEffectDef(2);
    ASSERT_EQ(runtime.calls.size(), 2u);
    EXPECT_EQ(runtime.calls[0].op, "stop");
    EXPECT_EQ(runtime.calls[1].op, "free");
    EXPECT_EQ(runtime.calls[1].effect, second);
    EXPECT_EQ(world->GetEffectDef(2), nullptr);

    // a freed handle: Update answers true and changes nothing, the rest ignore it
    runtime.calls.clear();
    record.origin.Set(7, 7, 7);
    EXPECT_TRUE(world->UpdateEffectDef(2, &record, 50));
    // Below the range, a freed slot, one past the last of the five slots, and far beyond the list.
    for (int bad : {-1, 2, 5, 99999}) {
        world->StopEffectDef(bad);
        world->FreeEffectDef(bad);
        EXPECT_EQ(world->GetEffectDef(bad), nullptr) << bad;
    }
    EXPECT_TRUE(runtime.calls.empty());

    EXPECT_EQ(world->AddEffectDef(&record, 0), 2);
    // The reused slot holds the new record, not the freed effect's origin of (1, 2, 3).
    EXPECT_EQ(world->GetEffectDef(2)->parms.origin, koVec3(7, 7, 7));
    EXPECT_EQ(world->GetEffectDef(2)->index, 2);
}

// Updates take handles up to 10000; adding knows no limit, and a handle past
// it is still found, stopped and freed.
TEST_F(RenderEffectTest, OnlyUpdatesLimitTheHandle) {
    // The list is still empty here, so the error comes from the limit itself and not from a failed
    // lookup.
    EXPECT_EQ(ErrorOf(10001), "koRenderWorld::UpdateEffectDef: index = 10001");
    EXPECT_EQ(ErrorOf(-1), "koRenderWorld::UpdateEffectDef: index = -1");
    EXPECT_EQ(ErrorOf(10000), "");
    EXPECT_TRUE(world->UpdateEffectDef(10000, &record, 0));            // inside the limit, beyond the list
    EXPECT_THROW(world->UpdateEffectDef(0, nullptr, 0), koException);  // no record to take
    EXPECT_FALSE(world->EffectDefHasSound(nullptr));

    runtime.plays = false;
    // Runs to 10000 inclusive, which makes 10001 effects and leaves the last one exactly on the
    // update limit.
    for (int i = 0; i <= 10000; i++) {
        ASSERT_EQ(world->AddEffectDef(&record, 0), i);
    }
    // True for another reason than before: the handle now exists, but its effect was refused.
    EXPECT_TRUE(world->UpdateEffectDef(10000, &record, 0));
    // Drops the errors logged by the ErrorOf calls above, so the check below covers just the two
    // adds.
    services.common.Clear();
    EXPECT_EQ(world->AddEffectDef(&record, 0), 10001);
    EXPECT_EQ(world->AddEffectDef(&record, 0), 10002);
    EXPECT_TRUE(services.common.errors.empty());
    EXPECT_EQ(world->effectDefs.Num(), 10003);
    ASSERT_NE(world->GetEffectDef(10002), nullptr);
    EXPECT_EQ(world->GetEffectDef(10002)->index, 10002);
    // The handle is live by now and is still turned down.
    EXPECT_EQ(ErrorOf(10001), "koRenderWorld::UpdateEffectDef: index = 10001");
    world->StopEffectDef(10002);
    world->FreeEffectDef(10002);
    EXPECT_EQ(world->GetEffectDef(10002), nullptr);

    world->FreeEffectDef(40);
    // Slots 40 and 10002 are both free, and the add takes the lower.
    EXPECT_EQ(world->AddEffectDef(&record, 0), 40);
}

TEST_F(RenderEffectTest, FreeingUnlinksTheRuntimesListNode) {
    const int headHandle = world->AddEffectDef(&record, 0);
    const int a = world->AddEffectDef(&record, 0);
    const int b = world->AddEffectDef(&record, 0);
    effectListNode_t* head = &world->GetEffectDef(headHandle)->listNode;
    effectListNode_t* nodeA = &world->GetEffectDef(a)->listNode;
    effectListNode_t* nodeB = &world->GetEffectDef(b)->listNode;
    // head <-> A <-> B, as the runtime would chain them
    head->next = nodeA, nodeA->prev = head, nodeA->next = nodeB, nodeB->prev = nodeA;
    // Closes the ring, so the last member leads back to the head.
    nodeB->next = head, head->prev = nodeB;
    nodeA->head = nodeB->head = head;

    // nodeA points into the freed definition from here on, so only its neighbours are checked.
    world->FreeEffectDef(a);  // a member leaves its list
    EXPECT_EQ(head->next, nodeB);
    EXPECT_EQ(nodeB->prev, head);

    world->FreeEffectDef(headHandle);  // a head lets go of its members
    // B becomes a ring of one again; otherwise its links would point into the freed head.
    EXPECT_EQ(nodeB->head, nodeB);
    EXPECT_EQ(nodeB->next, nodeB);
    EXPECT_EQ(nodeB->prev, nodeB);
}

TEST_F(RenderEffectTest, FreeDefsHandsEveryEffectBack) {
    world->AddEffectDef(&record, 0);
    world->AddEffectDef(&record, 0);
    // Removes the two play entries, so the two calls counted below are the frees, one for each
    // effect and with no stop before them.
    runtime.calls.clear();
    world->FreeDefs();
    ASSERT_EQ(runtime.calls.size(), 2u);
    EXPECT_EQ(runtime.calls[0].op, "free");
    EXPECT_EQ(world->GetEffectDef(0), nullptr);
    EXPECT_EQ(world->GetEffectDef(1), nullptr);
}

TEST_F(RenderEffectTest, SoundQueryAndTheStubRuntime) {
    record.effectInt0 = 7;
    EXPECT_TRUE(world->EffectDefHasSound(&record));

    vfe = stub;  // no runtime bound: nothing plays and nothing sounds
    const int handle = world->AddEffectDef(&record, 0);
    EXPECT_TRUE(world->GetEffectDef(handle)->expired);
    EXPECT_TRUE(world->UpdateEffectDef(handle, &record, 10));
    // The record still carries the 7 that the recorder accepts, so this answer comes from the
    // stub.
    EXPECT_FALSE(world->EffectDefHasSound(&record));
    // Expired effects are stopped and freed like others, and the slot empties with the stub in
    // place too.
    world->StopEffectDef(handle);
    world->FreeEffectDef(handle);
    EXPECT_EQ(world->GetEffectDef(handle), nullptr);
}

}  // namespace
