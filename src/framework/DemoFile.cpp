/*
 * Packs a demo as a short plain header followed by a compressed stream, and unpacks it again. An
 * open call sets up the file, the header and the compressor; after that Read and Write pass their
 * bytes through the compressor to or from baseFile. A string goes out in full once and by its
 * number afterwards, and dictionaries are built on those string calls, so a reader must make the
 * same calls in the same order as the writer to keep both tables in step. Close undoes either kind
 * of open, and it also runs before an open, on destruction and before a read error is raised.
 */
#include "framework/DemoFile.h"

#include <climits>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/Compressor.h"
#include "framework/FileSystem.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/ReplacingFile.h"

koCVar com_logDemos("com_logDemos", "0", CVF_BOOL | CVF_SYSTEM, "Write demo.log with debug information in it",
                    koCmdSystem::ArgCompletion_Boolean);
// OpenForWriting looks at this once, when a demo starts. OpenForReading takes the scheme from the
// demo's header instead, so a change here does not affect how recorded demos play.
koCVar com_compressDemos("com_compressDemos", "1", CVF_INTEGER | CVF_SYSTEM | CVF_ARCHIVE,
                         "Compression scheme for demo files\n"
                         "0: None    (Fast, large files)\n"
                         "1: LZW     (Fast to compress, Fast to decompress, medium/small files)\n"
                         "2: LZSS    (Slow to compress, Fast to decompress, small files)\n"
                         "3: Huffman (Fast to compress, Slow to decompress, medium files)\n"
                         "See also: The 'CompressDemo' command");
koCVar com_preloadDemos("com_preloadDemos", "0", CVF_BOOL | CVF_SYSTEM | CVF_ARCHIVE,
                        "Load the whole demo in to RAM before running it", koCmdSystem::ArgCompletion_Boolean);

namespace {

const char DEMO_HEADER[15] = "Tarnwick RDEMO";  // the 14 characters and their NUL
// Largest piece ReadHashString takes at once: a string of 10000 bytes arrives as 4096, 4096 and
// 1808.
constexpr int STRING_CHUNK = 4096;

}  // namespace

koDemoFile::koDemoFile()
    : isWriting(false),
      preloadImage(nullptr),
      baseFile(nullptr),
      written(nullptr),
      compressor(nullptr),
      compressorType(0),
      ranDry(false),
      logFile(nullptr),
      logEnabled(false) {
    stringTable.SetGranularity(16);
}

koDemoFile::~koDemoFile() { Close(); }

// The caller owns the result; here Close deletes it. An unknown type falls back to LZW on both
// sides: if com_compressDemos is 7, the header stores 7, the writer uses LZW, and the reader maps
// 7 to LZW again. Changing the default would make such demos unreadable.
koCompressor* koDemoFile::AllocCompressor(int type) {
    switch (type) {
        case 0: return koCompressor::AllocNoCompression();
        case 1: return koCompressor::AllocLZW();
        case 2: return koCompressor::AllocLZSS();
        case 3: return koCompressor::AllocHuffman();
        default: return koCompressor::AllocLZW();
    }
}

// A demo being written is named by the name it goes under when closed.
const char* koDemoFile::GetName() {
    return written ? written->Name() : baseFile ? baseFile->GetName() : "";
}
const char* koDemoFile::GetFullPath() {
    return written ? written->FullPath() : baseFile ? baseFile->GetFullPath() : "";
}

// A null prefix keeps the one set before. The flag governs the lines of the hash string methods;
// Log writes whenever a log file is open.
void koDemoFile::SetLog(bool enable, const char* prefix) {
    logEnabled = enable;
    if (prefix) {
        logPrefix = prefix;
    }
}

void koDemoFile::Log(const char* text) {
    if (logFile != nullptr && text != nullptr && text[0] != '\0') {
        logFile->Write(text, static_cast<int>(strlen(text)));
    }
}

bool koDemoFile::OpenForWriting(const char* fileName) {
    Close();
    // Mends a fault: a demo cut short by a failed write replaced the whole one.
    written = new koReplacingFile(fileName, "fs_savepath");
    baseFile = written->File();
    // With written back at null, a failed open leaves the object in the closed state, and GetName
    // returns an empty string.
    if (baseFile == nullptr) {
        delete written;
        written = nullptr;
        return false;
    }
    if (com_logDemos.GetBool()) {
        logFile = fileSystem->OpenFileWrite("demowrite.log", "fs_savepath");
    }
    isWriting = true;
    // The header goes straight to baseFile, ahead of the compressor, because a reader must learn
    // the scheme before it can decompress anything. It is 15 bytes of text and then the type.
    baseFile->Write(DEMO_HEADER, sizeof(DEMO_HEADER));
    int type = com_compressDemos.GetInteger();
    baseFile->WriteInt(type);
    baseFile->Flush();
    compressorType = type;
    compressor = AllocCompressor(type);
    compressor->Init(baseFile, true, 8);
    return true;
}

bool koDemoFile::OpenForReading(const char* fileName) {
    Close();
    baseFile = fileSystem->OpenFileRead(fileName, true, nullptr);
    if (baseFile == nullptr) {
        return false;
    }
    if (com_preloadDemos.GetBool()) {
        int length = baseFile->Length();
        // Close tells a preloaded demo by a non-null preloadImage, so even an empty file asks for
        // one byte. The memory file reads from this block, which must therefore outlive it.
        preloadImage = static_cast<byte*>(Mem_Alloc(length > 0 ? length : 1));
        int read = baseFile->Read(preloadImage, length);
        fileSystem->CloseFile(baseFile);
        koStr name = va("preloaded(%s)", fileName);
        baseFile = new koFile_Memory(name.c_str(), reinterpret_cast<const char*>(preloadImage),
                                     read > 0 ? read : 0);
    }
    if (com_logDemos.GetBool()) {
        logFile = fileSystem->OpenFileWrite("demoread.log", "fs_savepath");
    }
    isWriting = false;

    char header[sizeof(DEMO_HEADER)];
    int type = 0;
    // A file that is too short or starts differently is taken as a bare, uncompressed stream.
    // Rewind gives back the bytes already consumed by the test, which belong to the data in that
    // case.
    if (baseFile->Read(header, sizeof(header)) == static_cast<int>(sizeof(header)) &&
        memcmp(header, DEMO_HEADER, sizeof(header)) == 0) {
        baseFile->ReadInt(type);
    } else {
        type = 0;
        baseFile->Rewind();
    }
    compressorType = type;
    compressor = AllocCompressor(type);
    compressor->Init(baseFile, false, 8);
    return true;
}

void koDemoFile::Close() {
    // This must come first: the compressor may still have output to hand to baseFile, which has to
    // be open and not yet committed. A null compressor means that nothing was opened, so repeated
    // calls do no harm.
    if (isWriting && compressor != nullptr) {
        compressor->FinishCompress();
    }
    if (baseFile != nullptr) {
        // A preloaded demo's memory file is ours, not the file system's.
        if (preloadImage != nullptr) {
            delete baseFile;
        } else if (written != nullptr) {
            // baseFile came from written, so it is not closed on its own here.
            written->CommitOrWarn();
            delete written;
            written = nullptr;
        } else {
            fileSystem->CloseFile(baseFile);
        }
        baseFile = nullptr;
    }
    if (logFile != nullptr) {
        fileSystem->CloseFile(logFile);
        logFile = nullptr;
    }
    if (preloadImage != nullptr) {
        Mem_Free(preloadImage);
        preloadImage = nullptr;
    }
    delete compressor;
    compressor = nullptr;
    ranDry = false;
    // The strings were allocated by the hash string methods and end here, and with them the
    // pointers that ReadHashString returned.
    stringTable.DeleteContents(true);
}

int koDemoFile::Read(void* buffer, int len) {
    if (compressor == nullptr) {
        return 0;
    }
    int read = compressor->Read(buffer, len);
    // The flag stays set until Close, so a caller can make several reads and test once afterwards,
    // as ReadDict does.
    if (read < len) {
        ranDry = true;
    }
    // An integer read past the end of a demo comes back as 0.
    if (read == 0 && len >= 4) {
        memset(buffer, 0, 4);
    }
    return read;
}

int koDemoFile::Write(const void* buffer, int len) {
    if (compressor == nullptr) {
        return 0;
    }
    return compressor->Write(buffer, len);
}

bool koDemoFile::ReadCount(int& value) {
    value = 0;
    return Read(&value, sizeof(value)) == static_cast<int>(sizeof(value));
}

int koDemoFile::MaxBytesLeft() {
    if (baseFile == nullptr || compressor == nullptr) {
        return 0;
    }
    // Compressed bytes can expand by an unknown factor, so no useful limit exists. Uncompressed, a
    // file of 100 bytes standing at 40 has 60 left.
    if (compressorType != 0) {
        return INT_MAX;
    }
    const int left = baseFile->Length() - baseFile->Tell();
    return left > 0 ? left : 0;
}

void koDemoFile::WriteHashString(const char* str) {
    if (logEnabled && logFile != nullptr) {
        logFile->Printf("%s > Writing hash string\n", logPrefix.c_str());
    }
    // The comparison respects case, since playback must return the exact text. Writing "a", "b",
    // "a" gives -1 with "a", -1 with "b", and then just 0.
    for (int i = 0; i < stringTable.Num(); i++) {
        if (strcmp(stringTable[i]->c_str(), str) == 0) {
            WriteInt(i);
            return;
        }
    }
    stringTable.Append(new koStr(str));
    WriteInt(-1);
    WriteString(str);
}

const char* koDemoFile::ReadHashString() {
    if (logEnabled && logFile != nullptr) {
        logFile->Printf("%s > Reading hash string\n", logPrefix.c_str());
    }
    // Past the end of the data the index reads as 0. That returns the first string if there is
    // one, and otherwise fails the range check below.
    int index = 0;
    Read(&index, sizeof(index));
    if (index == -1) {
        int length = 0;
        if (!ReadCount(length) || length > MaxBytesLeft()) {
            Close();
            common->Error("demo string truncated");
        }
        // The entry joins the table even when its text is empty, because its position is its
        // number and the writer counted it too.
        koStr* str = new koStr();
        stringTable.Append(str);
        // The text grows only as far as bytes really arrive, so a damaged
        // length in a compressed demo ends where its data does.
        char chunk[STRING_CHUNK];
        while (length > 0) {
            int want = length < STRING_CHUNK ? length : STRING_CHUNK;
            int got = Read(chunk, want);
            if (got != want) {
                Close();
                common->Error("demo string truncated");
            }
            str->Append(chunk, got);
            length -= got;
        }
        // The table keeps ownership; the pointer holds until Close, even while more strings are
        // added, because the table stores pointers to separate objects.
        return str->c_str();
    }
    if (index < -1 || index >= stringTable.Num()) {
        Close();
        common->Error("demo hash index out of range");
    }
    return stringTable[index]->c_str();
}

void koDemoFile::WriteDict(const koDict& dict) {
    int num = dict.GetNumKeyVals();
    WriteInt(num);
    for (int i = 0; i < num; i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        WriteHashString(kv->GetKey().c_str());
        WriteHashString(kv->GetValue().c_str());
    }
}

void koDemoFile::ReadDict(koDict& dict) {
    dict.Clear();
    int num = 0;
    // With 80 bytes left in an uncompressed demo, a count of 11 is refused, as 80 / 8 allows 10
    // pairs.
    Read(&num, sizeof(num));
    // Every pair takes at least two string numbers of four bytes.
    if (num > MaxBytesLeft() / 8) {
        Close();
        common->Error("demo dictionary truncated");
    }
    koDictFiller filler(dict);
    for (int i = 0; i < num; i++) {
        koStr key = ReadHashString();
        const char* value = ReadHashString();
        // Mends a fault: past the end string numbers read as 0, so a damaged
        // count in a compressed demo would set the first string 2^31 times.
        if (ranDry) {
            Close();
            common->Error("demo dictionary truncated");
        }
        filler.Set(key.c_str(), value);
    }
}
