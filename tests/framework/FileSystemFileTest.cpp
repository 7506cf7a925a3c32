// The disk, pack-member and bit-message file classes, next to the memory file.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/File.h"
#include "framework/FileSystemFixture.h"
#include "library/BitMsg.h"
#include "library/Str.h"

namespace {

// Lays out the same ten digits on disk, stored in a pack and deflated in a pack, so that a test
// can hold the file classes against each other on equal content.
class FileClassTest : public koFileSystemFixture {
protected:
    // The base SetUp has to run first, since it makes the folders and fills in base. Start comes
    // last because packs are picked up at start-up: one written later needs another start to be
    // seen.
    void SetUp() override {
        koFileSystemFixture::SetUp();
        // "0123456789" as a loose file, as a stored member and as a deflated one.
        WriteText(base + "/base/ten.txt", "0123456789");
        // Where the third field is left out, koTestMember::deflate keeps its default of true, so
        // big.bin is deflated and big_stored.bin is not.
        WritePk4(base + "/base/pak001.pk4", {{"stored.txt", "0123456789", false},
                                             {"deflated.txt", "0123456789"},
                                             {"big.bin", Big()},
                                             {"big_stored.bin", Big(), false}});
        Start();
    }

    // The letters repeat after 26 bytes because 7 and 26 share no factor: i = 0, 1, 2, 3, 4 gives
    // a, h, o, v, c. Neighbouring bytes differ, so a read that lands one byte off is noticed.
    static std::string Big() {
        std::string big;
        for (int i = 0; i < 200000; i++) {
            big += static_cast<char>('a' + (i * 7) % 26);
        }
        return big;
    }
};

// Memory files and pack members count a positive offset back from the end;
// a disk file takes the stdio sign, so the same place is -3 there.
TEST_F(FileClassTest, SeekingFromTheEndReachesTheSameByteInEveryClass) {
    koFile_Memory memory("memory", "0123456789", 10);
    koFile* disk = fileSystemLocal.OpenFileRead("ten.txt");
    koFile* stored = fileSystemLocal.OpenFileRead("stored.txt");
    koFile* deflated = fileSystemLocal.OpenFileRead("deflated.txt");
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(deflated, nullptr);
    // Make sure that the loose name reached the disk class and the stored one the pack class.
    // Otherwise the rows below could compare a class with itself.
    EXPECT_NE(dynamic_cast<koFile_Permanent*>(disk), nullptr);
    EXPECT_NE(dynamic_cast<koFile_InZip*>(stored), nullptr);

    // Each offset has to land on 10 - 3 = 7, where the byte is '7'.
    const struct {
        koFile* file;
        long fromEnd;
    } cases[] = {{&memory, 3}, {disk, -3}, {stored, 3}, {deflated, 3}};
    for (const auto& row : cases) {
        koFile* f = row.file;
        EXPECT_EQ(f->Length(), 10) << f->GetName();
        EXPECT_EQ(f->Seek(row.fromEnd, FS_SEEK_END), 0) << f->GetName();
        EXPECT_EQ(f->Tell(), 7) << f->GetName();
        char c = 0;
        EXPECT_EQ(f->Read(&c, 1), 1);
        EXPECT_EQ(c, '7') << f->GetName();
        EXPECT_EQ(f->Seek(0, FS_SEEK_END), 0);
        EXPECT_EQ(f->Tell(), 10) << f->GetName();
        // The file stands at its end here, so the deflated member has to go backwards to reach 2.
        // Three further on is 5, the byte '5'.
        EXPECT_EQ(f->Seek(2, FS_SEEK_SET), 0);
        EXPECT_EQ(f->Seek(3, FS_SEEK_CUR), 0);
        EXPECT_EQ(f->Read(&c, 1), 1);
        EXPECT_EQ(c, '5') << f->GetName();
    }
    fileSystemLocal.CloseFile(disk);
    fileSystemLocal.CloseFile(stored);
    fileSystemLocal.CloseFile(deflated);
}

TEST_F(FileClassTest, PackMembersReadInChunksSeekBackAndRefuseWrites) {
    const std::string big = Big();
    for (const std::string name : {"big_stored.bin", "big.bin"}) {
        koFile* f = fileSystemLocal.OpenFileRead(name.c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Timestamp(), 0);
        EXPECT_EQ(std::string(f->GetFullPath()), base + "/base/pak001.pk4/" + name);
        // The count belongs to the whole file system, not to one file, so it is reset to measure
        // the next read alone.
        fileSystemLocal.ResetReadCount();
        std::string data(big.size(), '\0');
        EXPECT_EQ(f->Read(&data[0], static_cast<int>(data.size())), static_cast<int>(big.size())) << name;
        EXPECT_EQ(data, big) << name;
        EXPECT_EQ(fileSystemLocal.GetReadCount(), static_cast<int>(big.size()));
        // Reading at the end gives 0, which is not an error.
        EXPECT_EQ(f->Read(&data[0], 10), 0);

        // Skips over more than one scratch buffer, going back restarts the member.
        EXPECT_EQ(f->Seek(100000, FS_SEEK_SET), 0);
        EXPECT_EQ(f->Seek(-50000, FS_SEEK_CUR), 0);
        EXPECT_EQ(f->Tell(), 50000);
        char c = 0;
        f->Read(&c, 1);
        // 7 * 50000 leaves 14 when divided by 26, so the byte expected here is 'o'.
        EXPECT_EQ(c, big[50000]) << name;
        // 300000 is past the 200000 bytes of the member, so the seek reports -1.
        EXPECT_EQ(f->Seek(300000, FS_SEEK_SET), -1);

        // Two members of one pack read side by side, in pieces, to their end.
        koFile* g = fileSystemLocal.OpenFileRead(name.c_str());
        f->Seek(10, FS_SEEK_SET);
        char a[4] = {};
        char b[4] = {};
        g->Read(b, 3);
        f->Read(a, 3);
        EXPECT_EQ(std::string(a), big.substr(10, 3)) << name;
        EXPECT_EQ(std::string(b), big.substr(0, 3)) << name;
        std::string rest(big.size() - 3, '\0');
        for (size_t done = 0; done < rest.size();) {
            // With 3 bytes gone, 199997 are left: two full requests of 70001 and one of 59995. The
            // loop also copes with shorter reads.
            const int got = g->Read(&rest[done], int(std::min<size_t>(70001, rest.size() - done)));
            // Without this stop, a read that gives 0 or an error would keep the loop running for
            // ever.
            ASSERT_GT(got, 0) << name;
            done += size_t(got);
        }
        EXPECT_EQ(rest, big.substr(3)) << name;
        EXPECT_TRUE(services.common.warnings.empty()) << name;
        fileSystemLocal.CloseFile(g);

        // Fatal errors arrive as koTestFatalError, so the test can go on and look at the recorded
        // message.
        EXPECT_THROW(f->Write("x", 1), koTestFatalError);
        EXPECT_EQ(services.common.fatals.back(),
                  "koFile_InZip::Write: cannot write to the zipped file " + name);
        EXPECT_THROW(f->Flush(), koTestFatalError);
        EXPECT_THROW(f->Seek(0, static_cast<fsOrigin_t>(7)), koTestFatalError);
        EXPECT_EQ(services.common.fatals.back(), "koFile_InZip::Seek: bad origin for " + name + "\n");
        fileSystemLocal.CloseFile(f);
    }
}

// Members of one pack read side by side, each through a handle of its own,
// and keep reading past the pack itself.
TEST_F(FileClassTest, ManyMembersOfOnePackReadSideBySide) {
    constexpr int MEMBERS = 400;
    std::vector<koTestMember> members;
    for (int i = 0; i < MEMBERS; i++) {
        // Even members are deflated and odd ones stored, so neighbours in the pack use different
        // ways of reading.
        members.push_back({"many/m" + std::to_string(i) + ".txt", "member " + std::to_string(i), i % 2 == 0});
    }
    WritePk4(base + "/base/pak002.pk4", members);
    // SetUp has already started the file system, so the new pack is taken in only by a second
    // start.
    fileSystemLocal.Shutdown(false);
    Start();

    std::vector<koFile*> files;
    for (int i = 0; i < MEMBERS; i++) {
        files.push_back(fileSystemLocal.OpenFileRead(members[size_t(i)].name.c_str()));
    }
    ASSERT_EQ(std::count(files.begin(), files.end(), nullptr), 0);

    // A byte from each in turn, so every read follows one of another member.
    std::vector<std::string> got(MEMBERS);
    // The longest texts, such as "member 399", have 10 bytes. Twelve rounds therefore run past
    // each end, where Read no longer gives 1 and nothing is added.
    for (size_t at = 0; at < 12; at++) {
        for (int i = 0; i < MEMBERS; i++) {
            char c = 0;
            if (files[size_t(i)]->Read(&c, 1) == 1) {
                got[size_t(i)] += c;
            }
        }
    }
    fileSystemLocal.Shutdown(false);
    for (int i = 0; i < MEMBERS; i++) {
        char rest[16];
        const int n = files[size_t(i)]->Read(rest, sizeof(rest));
        got[size_t(i)].append(rest, size_t(n > 0 ? n : 0));
        EXPECT_EQ(got[size_t(i)], members[size_t(i)].data);
        // These files have outlived the file system's shutdown and are deleted directly instead of
        // going through CloseFile.
        delete files[size_t(i)];
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(FileClassTest, DiskFilesCountTheirReadsAndKeepTheirModes) {
    koFile* f = fileSystemLocal.OpenFileRead("ten.txt");
    fileSystemLocal.ResetReadCount();
    char buf[16];
    // A request for more than the file holds is cut to the 10 bytes that are there, and the count
    // follows what was read.
    EXPECT_EQ(f->Read(buf, 16), 10);
    EXPECT_EQ(fileSystemLocal.GetReadCount(), 10);
    EXPECT_THROW(f->Write("x", 1), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koFile_Permanent::Write: ten.txt not opened in write mode");
    fileSystemLocal.CloseFile(f);

    koFile* temp = fileSystemLocal.MakeTemporaryFile();
    ASSERT_NE(temp, nullptr);
    EXPECT_STREQ(temp->GetName(), "<tempfile>");
    temp->WriteString("abc");
    // The string went in with its length in front, so the file has to go back to the start before
    // ReadString can find that length.
    temp->Rewind();
    koStr text;
    EXPECT_EQ(temp->ReadString(text), 3);
    EXPECT_STREQ(text.c_str(), "abc");
    fileSystemLocal.CloseFile(temp);
}

TEST_F(FileClassTest, BitMessageFilesReadAndWriteTheMessageBytes) {
    byte storage[64];
    koBitMsg msg;
    msg.Init(storage, sizeof(storage));
    // The constness of the message picks the mode: a plain koBitMsg opens for writing, the const
    // reference further down for reading.
    koFile_BitMsg writer(msg);
    EXPECT_STREQ(writer.GetName(), "*unknown*");
    writer.WriteInt(7);
    writer.WriteString("hello");
    // 4 bytes for the number, 4 for the length of the string and 5 for its letters make 13. No
    // terminator is written.
    EXPECT_EQ(writer.Length(), 13);
    EXPECT_EQ(writer.Tell(), writer.Length());
    EXPECT_THROW(writer.Read(storage, 1), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koFile_BitMsg::Read: *unknown* not opened in read mode");

    const koBitMsg& constMsg = msg;
    koFile_BitMsg reader(constMsg);
    int value = 0;
    koStr text;
    EXPECT_EQ(reader.ReadInt(value), 4);
    EXPECT_EQ(reader.ReadString(text), 5);
    EXPECT_EQ(value, 7);
    EXPECT_STREQ(text.c_str(), "hello");
    EXPECT_EQ(reader.Read(storage, 4), 0);
    EXPECT_THROW(reader.Write("x", 1), koTestFatalError);

    // A length that claims more than the message holds yields what is there.
    msg.Init(storage, sizeof(storage));
    koFile_BitMsg liar(msg);
    // ReadString takes this number for the length of the text, though only 2 bytes follow it.
    liar.WriteInt(1 << 30);
    liar.Write("ab", 2);
    koFile_BitMsg lieReader(constMsg);
    EXPECT_EQ(lieReader.ReadString(text), 2);
    EXPECT_STREQ(text.c_str(), "ab");
}

}  // namespace
