// Frame memory: rounding, block chaining, the toggle and its lock, and the
// counted static heap.
#include <gtest/gtest.h>

#include "RenderSystemFixture.h"
#include "renderer/images/RenderAlloc.h"

namespace {

class FrameDataTest : public koRenderSystemTest {
protected:
    // Bytes in use in block 0 after the toggle's command list head.
    int BaseUse() { return R_FrameBlockUsed(0); }
};

TEST_F(FrameDataTest, RequestsRoundToTheNextMultipleOfSixteenAboveThem) {
    const struct {
        int request;
        int taken;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& c : cases) {
        R_ToggleSmpFrame();
        const int before = BaseUse();
        R_FrameAlloc(c.request);
        EXPECT_EQ(R_FrameBlockUsed(0) - before, c.taken) << c.request;
    }
}

TEST_F(FrameDataTest, FullBlockRequestFitsAndOneMoreByteIsFatal) {
    R_ToggleSmpFrame();
    // a fresh block takes the largest request whole
    void* big = R_FrameAlloc(MEMORY_BLOCK_SIZE - 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(R_FrameBlockUsed(1), MEMORY_BLOCK_SIZE);
    EXPECT_THROW(R_FrameAlloc(MEMORY_BLOCK_SIZE), koTestFatalError);
    ASSERT_FALSE(services.common.fatals.empty());
    EXPECT_EQ(services.common.fatals.back(), "R_FrameAlloc of 1048592 exceeded MEMORY_BLOCK_SIZE");
    EXPECT_THROW(R_ClearedFrameAlloc(-5), koTestFatalError);
}

TEST_F(FrameDataTest, TailOfAFullBlockIsNotHandedOutAgainAndBlocksStayAfterToggle) {
    R_ToggleSmpFrame();
    const int fill = MEMORY_BLOCK_SIZE - BaseUse() - 96 - 16;
    R_FrameAlloc(fill);  // leaves 96 bytes
    ASSERT_EQ(MEMORY_BLOCK_SIZE - R_FrameBlockUsed(0), 96);
    unsigned char* next = static_cast<unsigned char*>(R_FrameAlloc(100));  // takes 112
    EXPECT_EQ(R_FrameBlockUsed(0), MEMORY_BLOCK_SIZE - 96);
    EXPECT_EQ(R_FrameBlockUsed(1), 112);
    R_FrameAlloc(16);  // the tail stays unused
    EXPECT_EQ(R_FrameBlockUsed(0), MEMORY_BLOCK_SIZE - 96);
    R_FrameAlloc(MEMORY_BLOCK_SIZE - 16);  // a third block

    const int total = R_CountFrameData();
    R_ToggleSmpFrame();
    EXPECT_EQ(R_FrameBlockCount(), 3);
    EXPECT_EQ(R_FrameBlockUsed(1), 0);
    EXPECT_EQ(R_FrameBlockUsed(2), 0);
    EXPECT_EQ(frameData->memoryHighwater, total);
    // the same addresses come round again
    R_FrameAlloc(fill);
    EXPECT_EQ(R_FrameAlloc(100), next);
}

TEST_F(FrameDataTest, LockedSurfacesKeepTheFrame) {
    R_ToggleSmpFrame();
    R_FrameAlloc(500);
    const int used = BaseUse();
    r_lockSurfaces.SetBool(true);
    R_ToggleSmpFrame();
    r_lockSurfaces.SetBool(false);
    EXPECT_EQ(BaseUse(), used);
}

TEST_F(FrameDataTest, ClearedAllocClearsAndStaticAllocCounts) {
    R_ToggleSmpFrame();
    unsigned char* a = static_cast<unsigned char*>(R_FrameAlloc(64));
    std::memset(a, 0xAB, 64);
    R_ToggleSmpFrame();
    unsigned char* b = static_cast<unsigned char*>(R_ClearedFrameAlloc(64));
    ASSERT_EQ(a, b);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(b[i], 0);
    }

    // every call counts in the render system's own counters, a null or
    // empty one too
    const frontEndCounters_t before = frontEndCounters;
    const int bytesBefore = tr.staticAllocBytes;
    EXPECT_EQ(R_StaticAlloc(0), nullptr);
    void* p = R_ClearedStaticAlloc(40);
    R_StaticFree(p);
    R_StaticFree(nullptr);
    EXPECT_EQ(frontEndCounters.staticAllocs - before.staticAllocs, 2);
    EXPECT_EQ(frontEndCounters.staticFrees - before.staticFrees, 2);
    EXPECT_EQ(tr.staticAllocBytes - bytesBefore, 40);
}

}  // namespace
