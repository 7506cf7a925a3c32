// The background read thread. The thread lives as long as the process, so the
// test that starts it comes first in this program.
#include <sched.h>

#include <cstdio>
#include <string>

#include "framework/File.h"
#include "framework/FileSystemFixture.h"

namespace {

class BackgroundReadTest : public koFileSystemFixture {
protected:
    // Yields between polls and gives up after 100 million, so a request that is never served fails
    // the test instead of hanging it.
    static bool WaitFor(backgroundDownload_s& request) {
        for (long spins = 0; spins < 100000000; spins++) {
            // Acquire ordering keeps the later reads of the buffer and status from moving ahead of
            // this load.
            if (__atomic_load_n(&request.completed, __ATOMIC_ACQUIRE)) {
                return true;
            }
            sched_yield();
        }
        return false;
    }

    static backgroundDownload_s Request(koFile* file, int offset, int length, void* buffer) {
        // Zeroing starts the request as not completed and unlinked.
        backgroundDownload_s request{};
        request.opcode = 1;
        request.file = file;
        request.offset = offset;
        request.length = length;
        request.buffer = buffer;
        return request;
    }
};

TEST_F(BackgroundReadTest, QueuedDiskReadsAreServedNewestFirstAtTheirOffsets) {
    WriteText(root + "/data.bin", "0123456789abcdefghij");
    koFile_Permanent file;
    file.handle = fopen((root + "/data.bin").c_str(), "rb");
    file.mode = FS_READ;
    file.fileSize = 20;
    // Parks the stream away from both offsets, so a read that ignored its offset would return the
    // wrong bytes.
    fseek(file.handle, 17, SEEK_SET);

    // Three bytes are read into four zeroed ones, which leaves a terminator for the string
    // comparison.
    char first[4] = {};
    char second[4] = {};
    backgroundDownload_s older = Request(&file, 2, 3, first);
    backgroundDownload_s newer = Request(&file, 10, 3, second);
    // Both requests are queued before the thread starts; otherwise it could serve the older one
    // before the newer arrived.
    fileSystemLocal.BackgroundDownload(&older);
    fileSystemLocal.BackgroundDownload(&newer);
    fileSystemLocal.StartBackgroundDownloadThread();
    ASSERT_TRUE(WaitFor(older));
    ASSERT_TRUE(WaitFor(newer));
    EXPECT_STREQ(first, "234");
    EXPECT_STREQ(second, "abc");
    // The older request was served last, so the stream stands behind its bytes.
    EXPECT_EQ(ftell(file.handle), 5);
    EXPECT_EQ(older.next, nullptr);

    services.common.Clear();
    fileSystemLocal.StartBackgroundDownloadThread();
    EXPECT_EQ(services.common.printed, "background thread already running\n");
}

TEST_F(BackgroundReadTest, PackMembersAreReadAtOnceAndTransfersFail) {
    WritePk4(base + "/base/pak001.pk4", {{"member.txt", "member bytes"}});
    Start();
    koFile* member = fileSystemLocal.OpenFileRead("member.txt");
    ASSERT_NE(member, nullptr);
    char bytes[6] = {};
    backgroundDownload_s request = Request(member, 7, 5, bytes);
    fileSystemLocal.BackgroundDownload(&request);
    // Checked without waiting, because a pack member is read inside the call itself. Offset 7 of
    // "member bytes" is where "bytes" begins.
    EXPECT_TRUE(request.completed);
    EXPECT_STREQ(bytes, "bytes");
    fileSystemLocal.CloseFile(member);

    koFile* target = fileSystemLocal.MakeTemporaryFile();
    backgroundDownload_s transfer{};
    transfer.opcode = 0;
    transfer.file = target;
    transfer.url = "http://example.invalid/x.pk4";
    fileSystemLocal.BackgroundDownload(&transfer);
    ASSERT_TRUE(WaitFor(transfer));
    // The transfer completes with a failure status, and the target file stays empty.
    EXPECT_EQ(transfer.status, 4);
    EXPECT_EQ(target->Length(), 0);
    fileSystemLocal.CloseFile(target);
}

}  // namespace
