// The virtual slots of the file system and file interfaces are a binary
// interface with the game module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "support/SlotOf.h"

namespace {

// The list names the operations in the order their table slots must have, and each is compared
// with its place in it. A virtual function inserted, moved or removed shifts the slots of those
// after it, and a game module built for the old order would then call the wrong function. One
// added at the very end leaves the older slots alone, but it is checked only once it is listed
// here as well.
TEST(FileSystemSlotsTest, FileSystemSlotOrder) {
    typedef koFileSystem F;
    const long slots[] = {
        SlotOf(&F::Init),
        SlotOf(&F::Restart),
        SlotOf(&F::Shutdown),
        SlotOf(&F::IsInitialized),
        SlotOf(&F::PerformingCopyFiles),
        SlotOf(&F::ListMods),
        SlotOf(&F::FreeModList),
        SlotOf(&F::ListFiles),
        SlotOf(&F::ListFilesTree),
        SlotOf(&F::FreeFileList),
        SlotOf(&F::OSPathToRelativePath),
        SlotOf(&F::RelativePathToOSPath),
        SlotOf(&F::BuildOSPath),
        SlotOf(&F::CreateOSPath),
        SlotOf(&F::FileIsInPAK),
        SlotOf(&F::UpdatePureServerChecksums),
        SlotOf(&F::UpdateGamePakChecksums),
        SlotOf(&F::SetPureServerChecksums),
        SlotOf(&F::GetPureServerChecksums),
        SlotOf(&F::SetRestartChecksums),
        SlotOf(&F::ClearPureChecksums),
        SlotOf(&F::GetOSMask),
        SlotOf(&F::ReadFile),
        SlotOf(&F::FreeFile),
        SlotOf(&F::WriteFile),
        SlotOf(&F::SetIsFileLoadingAllowed),
        SlotOf(&F::RemoveFile),
        SlotOf(&F::OpenFileRead),
        SlotOf(&F::OpenFileWrite),
        SlotOf(&F::OpenFileAppend),
        SlotOf(&F::OpenFileByMode),
        SlotOf(&F::OpenExplicitFileRead),
        SlotOf(&F::OpenExplicitFileWrite),
        SlotOf(&F::OpenExplicitFileAppend),
        SlotOf(&F::CloseFile),
        SlotOf(&F::BackgroundDownload),
        SlotOf(&F::ResetReadCount),
        SlotOf(&F::GetReadCount),
        SlotOf(&F::AddToReadCount),
        SlotOf(&F::FindDLL),
        SlotOf(&F::ClearDirCache),
        SlotOf(&F::HasVELK),
        SlotOf(&F::RunningVELK),
        SlotOf(&F::CopyFile),
        SlotOf(&F::ValidateDownloadPakForChecksum),
        SlotOf(&F::MakeTemporaryFile),
        SlotOf(&F::AddZipFile),
        SlotOf(&F::FindFile),
        SlotOf(&F::GetNumMaps),
        SlotOf(&F::GetMapDecl),
        SlotOf(&F::FindMapScreenshot),
        SlotOf(&F::FilenameCompare),
        SlotOf(&F::InProductionMode),
        SlotOf(&F::StartBackgroundDownloadThread),
        SlotOf(&F::OpenFileReadFlags),
        SlotOf(&F::RenameFile),
        SlotOf(&F::RemoveFileInFolder),
        SlotOf(&F::CloseWrittenFile),
    };
    // Init at index 0 has to be slot 2, ReadFile at index 22 slot 24 and CloseWrittenFile at index
    // 57 slot 59. The loop takes its length from the array, so a new line in the list is checked
    // without further change. EXPECT lets it run on after a failure, and the first operation
    // reported is where the order broke.
    for (long i = 0; i < static_cast<long>(sizeof(slots) / sizeof(slots[0])); i++) {
        EXPECT_EQ(slots[i], i + 2) << "operation " << i;  // slots 0 and 1 are the destructors
    }
}

// The same check for files. A class that overrides one of these functions keeps its slot, so
// callers can use any kind of file through the one order. The read and write helpers for single
// values are virtual as well and are bound to their places just like Read and Write.
TEST(FileSystemSlotsTest, FileSlotOrder) {
    typedef koFile F;
    const long slots[] = {
        SlotOf(&F::GetName),
        SlotOf(&F::GetFullPath),
        SlotOf(&F::Read),
        SlotOf(&F::Write),
        SlotOf(&F::Length),
        SlotOf(&F::Timestamp),
        SlotOf(&F::Tell),
        SlotOf(&F::ForceFlush),
        SlotOf(&F::Flush),
        SlotOf(&F::Seek),
        SlotOf(&F::Rewind),
        SlotOf(&F::Printf),
        SlotOf(&F::VPrintf),
        SlotOf(&F::WriteFloatString),
        SlotOf(&F::ReadInt),
        SlotOf(&F::ReadUnsignedInt),
        SlotOf(&F::ReadShort),
        SlotOf(&F::ReadUnsignedShort),
        SlotOf(&F::ReadChar),
        SlotOf(&F::ReadUnsignedChar),
        SlotOf(&F::ReadFloat),
        SlotOf(&F::ReadBool),
        SlotOf(&F::ReadString),
        SlotOf(&F::ReadVec2),
        SlotOf(&F::ReadVec3),
        SlotOf(&F::ReadVec4),
        SlotOf(&F::ReadVec5),
        SlotOf(&F::ReadVec6),
        SlotOf(&F::ReadMat3),
        SlotOf(&F::WriteInt),
        SlotOf(&F::WriteUnsignedInt),
        SlotOf(&F::WriteShort),
        SlotOf(&F::WriteUnsignedShort),
        SlotOf(&F::WriteChar),
        SlotOf(&F::WriteUnsignedChar),
        SlotOf(&F::WriteFloat),
        SlotOf(&F::WriteBool),
        SlotOf(&F::WriteString),
        SlotOf(&F::WriteVec2),
        SlotOf(&F::WriteVec3),
        SlotOf(&F::WriteVec4),
        SlotOf(&F::WriteVec5),
        SlotOf(&F::WriteVec6),
        SlotOf(&F::WriteMat3),
        SlotOf(&F::WriteSyncId),
        SlotOf(&F::ReadSyncId),
    };
    for (long i = 0; i < static_cast<long>(sizeof(slots) / sizeof(slots[0])); i++) {
        EXPECT_EQ(slots[i], i + 2) << "operation " << i;
    }
    // The 46 entries above take slots 2 to 47, so the first virtual functions that koFile_Memory
    // adds for itself come at 48 and 49. A virtual function added to the end of koFile would push
    // both of them up by one.
    EXPECT_EQ(SlotOf(&koFile_Memory::MakeReadOnly), 48);
    EXPECT_EQ(SlotOf(&koFile_Memory::Clear), 49);
}

}  // namespace
