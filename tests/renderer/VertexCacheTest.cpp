// The vertex cache in system memory: frame pieces, overflow, static blocks
// and their release, and the listing.
#include <gtest/gtest.h>

#include <vector>

#include "RenderSystemFixture.h"
#include "renderer/gl/VertexCache.h"

// Runs the global vertex cache with r_useVertexBuffers off and reads blocks back through Position.
// The fixture initialises the cache before a test and shuts it down afterwards. Tests obtain
// blocks from Alloc or AllocFrameTemp, and NextFrame is the step that switches frame buffers,
// clears the overflow flag and releases freed blocks. The cvars and tr.frameNumber are shared
// state, so a changed setting has to be put back by hand.
extern koCVar r_useVertexBuffers;
extern koCVar r_useIndexBuffers;

namespace {

class VertexCacheTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        // These are set before Init. With vertex buffers off, the 1 and 4 given here read back as
        // 0 and 8 once the cache is up.
        r_useVertexBuffers.SetInteger(0);
        r_useIndexBuffers.SetInteger(1);
        koVertexCache::r_vertexBufferMegs.SetInteger(4);
        vertexCache.Init();
    }
    void TearDown() override {
        // The cache goes down before the base fixture does, the reverse of SetUp.
        vertexCache.Shutdown();
        r_useVertexBuffers.SetInteger(1);
        koRenderSystemTest::TearDown();
    }
    void NextFrame() {
        tr.frameNumber++;
        vertexCache.EndFrame();
    }
};

TEST_F(VertexCacheTest, SystemMemoryModeAndSettings) {
    EXPECT_FALSE(vertexCache.IsFast());
    EXPECT_EQ(r_useIndexBuffers.GetInteger(), 0);
    EXPECT_EQ(koVertexCache::r_vertexBufferMegs.GetInteger(), 8);
}

TEST_F(VertexCacheTest, FramePiecesFollowEachOtherAndBuffersAlternate) {
    std::vector<unsigned char> a(1000, 1), b(24, 2);
    vertCache_s* first = vertexCache.AllocFrameTemp(a.data(), 1000);
    vertCache_s* second = vertexCache.AllocFrameTemp(b.data(), 24);
    // Offsets count from the start of the shared frame buffer: the first piece takes bytes 0 to
    // 999, so the second starts at 1000.
    EXPECT_EQ(first->offset, 0);
    EXPECT_EQ(second->offset, 1000);
    EXPECT_EQ(first->systemMemory, second->systemMemory);
    const unsigned char* at = static_cast<unsigned char*>(vertexCache.Position(second));
    EXPECT_EQ(at, second->systemMemory + 1000);
    EXPECT_EQ(at[0], 2);
    const int index = vertexCache.FrameBufferIndex();

    NextFrame();
    vertCache_s* third = vertexCache.AllocFrameTemp(a.data(), 8);
    EXPECT_EQ(third->offset, 0);
    EXPECT_NE(vertexCache.FrameBufferIndex(), index);
    EXPECT_EQ(third->systemMemory, vertexCache.FrameBuffer(vertexCache.FrameBufferIndex())->systemMemory);
}

TEST_F(VertexCacheTest, OverflowingPieceIsStillReturnedWithItsData) {
    // Leaves 10 of the buffer's 2097152 bytes free, so the 20-byte tail is 10 bytes too long.
    std::vector<unsigned char> big(2097152 - 10, 0), tail(20, 7);
    vertexCache.AllocFrameTemp(big.data(), int(big.size()));
    EXPECT_FALSE(vertexCache.FrameTempOverflowed());
    vertCache_s* over = vertexCache.AllocFrameTemp(tail.data(), 20);
    EXPECT_TRUE(vertexCache.FrameTempOverflowed());
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(vertexCache.Position(over))[19], 7);

    koVertexCache::r_showVertexCache.SetInteger(1);
    services.common.Clear();
    NextFrame();
    koVertexCache::r_showVertexCache.SetInteger(0);
    // Only the big piece counts as dynamic: 2097142 bytes divided by 1024 rounds down to 2047k.
    // The tail shows up as the one static allocation, its 20 bytes rounding to 0k.
    EXPECT_NE(services.common.printed.find("vertex dynamic:1=2047k(OVERFLOW), static alloc:1=0k"),
              std::string::npos)
        << services.common.printed;
    EXPECT_FALSE(vertexCache.FrameTempOverflowed());
}

TEST_F(VertexCacheTest, FreedBlocksAndPurge) {
    int data[4] = {1, 2, 3, 4};
    vertCache_s* kept = nullptr;
    vertCache_s* freed = nullptr;
    vertexCache.Alloc(data, sizeof(data), &kept);
    vertexCache.Alloc(data, sizeof(data), &freed, true);
    EXPECT_TRUE(freed->isIndexBuffer);
    vertCache_s* stale = freed;
    vertexCache.Free(freed);
    EXPECT_EQ(freed, stale);  // the handle is left as it was
    // still drawable this frame, freed again and touched harmlessly; the end
    // of the frame releases it all the same, and only then is a touch fatal
    EXPECT_EQ(static_cast<int*>(vertexCache.Position(stale))[3], 4);
    EXPECT_NO_THROW(vertexCache.Free(stale));
    // The freed block is still in this count, since Free leaves the release to EndFrame; hence one
    // less after NextFrame.
    const int blocks = vertexCache.StaticBlockCount();
    EXPECT_NO_THROW(vertexCache.Touch(stale));
    NextFrame();
    EXPECT_EQ(vertexCache.StaticBlockCount(), blocks - 1);
    EXPECT_THROW(vertexCache.Touch(stale), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koVertexCache Touch: freed pointer");
    EXPECT_THROW(vertexCache.Position(stale), koTestFatalError);

    // Frame pieces belong to their frame buffer, so touching or freeing one by itself is fatal.
    vertCache_s* piece = vertexCache.AllocFrameTemp(data, sizeof(data));
    EXPECT_THROW(vertexCache.Touch(piece), koTestFatalError);
    EXPECT_THROW(vertexCache.Free(piece), koTestFatalError);
    EXPECT_THROW(vertexCache.Alloc(data, 0, &kept), koException);
    EXPECT_THROW(vertexCache.AllocFrameTemp(data, -1), koException);

    vertexCache.Alloc(data, sizeof(data), &kept);
    ASSERT_NE(kept, nullptr);
    vertexCache.PurgeAll();
    // PurgeAll clears the caller's pointer through the address given to Alloc, unlike Free above,
    // so that variable must still exist when the purge runs.
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(vertexCache.StaticBlockCount(), 2);  // the two frame buffers
}

TEST_F(VertexCacheTest, ListPrintsItsLines) {
    services.common.Clear();
    vertexCache.List();
    // The whole text is compared, so anything printed earlier has to be cleared first. The 8 megs
    // are the raised setting, not the 4 from SetUp.
    EXPECT_EQ(services.common.printed,
              "8 megs working set\n"
              "2 dynamic temp buffers of 2048k\n"
              "    0 active static headers\n"
              " 1022 free static headers\n"
              "    0 free dynamic headers\n"
              "Vertex cache is in virtual memory (SLOW)\n"
              "Index buffers are not used.\n");
}

}  // namespace
