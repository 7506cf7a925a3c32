/*
 * Keeps one declaration: its Huffman-compressed source text, its place in a file and the handle
 * that holds the parsed data. SetTextLocal compresses and counts a text, and ParseLocal unpacks it
 * for the handle's Parse or falls back to MakeDefault when there is none. The state field drives
 * this: PARSE_NONE asks for a parse at the next use, and Purge returns to it.
 * ReplaceSourceFileText goes the other way and splices the current text back into the file,
 * shifting the recorded offsets of the declarations behind it.
 */
#include <climits>
#include <cstring>
#include <memory>

#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "framework/DeclHuffman.h"
#include "framework/DeclManagerLocal.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Checksum.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/ReplacingFile.h"

int koDeclLocal::recursionLevel = 0;
// Sum of the uncompressed lengths of the texts held now. FreeText subtracts textLength, so that
// field may change only after FreeText has run.
size_t koDeclLocal::keptText = 0;

namespace {

// A default definition may name others, so defaults nest; a definition that
// keeps failing would default itself forever.
constexpr int MAX_DEFAULT_NESTING = 100;

// A destructor takes the indent back on each way out of ParseLocal, the exception from a failed
// parse included.
struct koPrintIndent {
    koPrintIndent() { declManagerLocal.IncrementIndent(); }
    ~koPrintIndent() { declManagerLocal.DecrementIndent(); }
};

// Counts the defaults in progress; the destructor keeps the count right when a parse throws.
struct koDefaultNesting {
    koDefaultNesting() { koDeclLocal::recursionLevel++; }
    ~koDefaultNesting() { koDeclLocal::recursionLevel--; }
};

}  // namespace

koDeclLocal::koDeclLocal()
    : handle(nullptr),
      name("unnamed"),
      compressedText(nullptr),
      textLength(0),
      compressedLength(0),
      file(nullptr),
      fileOffset(0),
      fileSpan(0),
      lineNum(0),
      textChecksum(0),
      type(DECL_ENTITYDEF),
      state(PARSE_NONE),
      index(0),
      keepOnLevelLoad(false),
      everReferenced(false),
      referencedThisLevel(false),
      definedByLastLoad(false),
      fileNext(nullptr),
      nameKey(0) {}

bool koDeclLocal::IsImplicit() const {
    return file == declManagerLocal.GetImplicitFile();
}

const char* koDeclLocal::GetFileName() const {
    return file != nullptr ? file->fileName.c_str() : "*invalid*";
}

void koDeclLocal::AllocateSelf() {
    if (handle != nullptr) {
        return;
    }
    declAllocator_t allocator = declManagerLocal.GetDeclAllocator(type);
    handle = allocator != nullptr ? allocator() : nullptr;
    // Mends a fault: a type without an allocator, or one that returned null,
    // left every later call through the handle to dereference null.
    if (handle == nullptr) {
        handle = new koDecl;
    }
    handle->body = this;
}

// Leaves textLength as it is; a caller that drops the text for good sets it to 0 afterwards.
void koDeclLocal::FreeText() {
    if (compressedText != nullptr) {
        keptText -= static_cast<size_t>(textLength);
        koAssetMemory::Count(-static_cast<int64_t>(compressedLength));
    }
    Mem_Free(compressedText);
    compressedText = nullptr;
    compressedLength = 0;
}

void koDeclLocal::SetTextLocal(const char* text, int length) {
    FreeText();
    if (huffmanTree == nullptr) {
        SetupHuffman();
    }
    // Worst-case bytes for one character: a longest code of 20 bits would give (20 + 7) / 8 = 3,
    // so 1000 characters would get a work buffer of 3000 bytes.
    const int bytesPerChar = (maxHuffmanBits + 7) / 8;
    // The division keeps length * bytesPerChar below from overflowing an int. A bad length is
    // stored as an empty text.
    if (length < 0 || length > INT_MAX / bytesPerChar) {
        common->Warning("declaration '%s' has a text of bad length %i", name.c_str(), length);
        length = 0;
    }
    // Taken over the plain text, so it doesn't depend on the Huffman code. GetChecksum of the
    // manager builds on it.
    textChecksum = static_cast<int>(MD5_BlockChecksum(text, length));
    const int maxBytes = length * bytesPerChar;
    unsigned char* work = static_cast<unsigned char*>(Mem_Alloc(maxBytes));
    compressedLength = HuffmanCompressText(text, length, work, maxBytes);
    compressedText = static_cast<unsigned char*>(Mem_Alloc(compressedLength));
    if (compressedLength > 0) {
        std::memcpy(compressedText, work, compressedLength);
    }
    Mem_Free(work);
    textLength = length;
    // The same null test as in FreeText, so that what is counted here is exactly what is taken
    // back there.
    if (compressedText != nullptr) {
        keptText += static_cast<size_t>(length);
        koAssetMemory::Count(compressedLength);
    }
}

void koDeclLocal::SetText(const char* text) {
    SetTextLocal(text, static_cast<int>(std::strlen(text)));
}

// The caller provides textLength + 1 bytes, the last one for the closing NUL.
void koDeclLocal::GetText(char* text) const {
    if (compressedText == nullptr) {
        text[0] = '\0';
        return;
    }
    if (huffmanTree == nullptr) {
        SetupHuffman();
    }
    HuffmanDecompressText(text, textLength, compressedText, compressedLength);
}

// The caller owns the copy and releases it with Mem_Free.
char* koDeclLocal::AllocText() const {
    char* text = static_cast<char*>(Mem_Alloc(textLength + 1));
    GetText(text);
    return text;
}

void koDeclLocal::ParseLocal() {
    AllocateSelf();
    handle->FreeData();
    declManagerLocal.MediaPrint("parsing %s %s\n", declManagerLocal.GetDeclNameFromType(type), name.c_str());

    // A handle may generate a text for a declaration that has none; that
    // text is dropped again once parsed.
    bool generatedText = false;
    if (compressedText == nullptr) {
        generatedText = handle->SetDefaultText();
    }

    koPrintIndent indent;
    if (compressedText == nullptr) {
        MakeDefault();
        return;
    }

    // Set before the parse: a parse that looks up its own declaration finds it done and doesn't
    // start parsing it again.
    state = PARSE_DONE;
    // A parse error leaves Parse by an exception; the copy goes either way.
    const std::unique_ptr<char, void (*)(void*)> text(AllocText(), Mem_Free);
    handle->Parse(text.get(), textLength);

    if (generatedText) {
        // FreeText must come first, as it still needs the old textLength for its count.
        FreeText();
        textLength = 0;
    }
}

void koDeclLocal::MakeDefault() {
    declManagerLocal.MediaPrint("DEFAULTED\n");
    state = PARSE_DEFAULTED;
    AllocateSelf();
    const char* defaultText = handle->DefaultDefinition();

    koDefaultNesting nesting;
    // The outermost default counts as 1, so 100 nested defaults pass and the 101st is fatal.
    if (recursionLevel > MAX_DEFAULT_NESTING) {
        common->FatalError("koDecl::MakeDefault: bad DefaultDefinition(): %s", defaultText);
    }
    handle->FreeData();
    handle->Parse(defaultText, static_cast<int>(std::strlen(defaultText)));
}

void koDeclLocal::EnsureNotPurged() {
    if (state == PARSE_NONE) {
        ParseLocal();
    }
}

// Refills the handle with default data instead of deleting it, so pointers handed out earlier stay
// valid.
void koDeclLocal::Purge() {
    if (keepOnLevelLoad) {
        return;
    }
    referencedThisLevel = false;
    MakeDefault();
    // Overwrites the PARSE_DEFAULTED that MakeDefault set, so the next use parses the real text.
    state = PARSE_NONE;
}

void koDeclLocal::Reload() {
    // Declarations without a file on disk have nothing to reload.
    if (file == nullptr || IsImplicit()) {
        return;
    }
    // Reloads the whole file, not just this declaration. A recorded timestamp of 0 skips the
    // comparison and loads regardless.
    if (file->timestamp != 0) {
        int64_t now = 0;
        fileSystem->ReadFile(file->fileName.c_str(), nullptr, &now);
        if (now == file->timestamp) {
            return;
        }
    }
    file->LoadAndParse();
}

bool koDeclLocal::SourceFileChanged() const {
    if (file == nullptr || file->fileLength < 1) {
        return false;
    }
    int64_t now = 0;
    const int length = fileSystem->ReadFile(file->fileName.c_str(), nullptr, &now);
    return length != file->fileLength || now != file->timestamp;
}

bool koDeclLocal::ReplaceSourceFileText() {
    common->Printf("Writing '%s' to '%s'...\n", GetName(), GetFileName());
    if (IsImplicit() || file == nullptr) {
        common->Warning("Can't save implicit declaration %s.", GetName());
        return false;
    }
    const char* fileName = file->fileName.c_str();
    const int oldLength = file->fileLength;
    // Mends a fault: a span that no longer lies inside the recorded file
    // moved bytes outside the work buffer.
    if (fileOffset < 0 || fileSpan < 0 || fileOffset > oldLength || fileSpan > oldLength - fileOffset) {
        common->Warning("The file %s has been modified outside of the engine.", fileName);
        return false;
    }
    // With a file of 1000 bytes, a span of 200 at offset 300 and a text of 250, the new length is
    // 1050. The buffer takes the larger length because it holds the old content first.
    const int newLength = oldLength - fileSpan + textLength;
    const int bufferLength = oldLength > newLength ? oldLength : newLength;
    char* buffer = static_cast<char*>(Mem_Alloc(bufferLength + 1));

    if (oldLength != 0) {
        koFile* f = fileSystem->OpenFileRead(fileName);
        if (f == nullptr) {
            Mem_Free(buffer);
            common->Warning("Couldn't open %s for reading.", fileName);
            return false;
        }
        // The recorded offset and span hold only for the content that was loaded, so length, time
        // and checksum must all match before anything is moved.
        bool same = f->Length() == oldLength && f->Timestamp() == file->timestamp;
        if (same) {
            same = f->Read(buffer, oldLength) == oldLength &&
                   static_cast<int>(MD5_BlockChecksum(buffer, oldLength)) == file->checksum;
        }
        fileSystem->CloseFile(f);
        if (!same) {
            Mem_Free(buffer);
            common->Warning("The file %s has been modified outside of the engine.", fileName);
            return false;
        }
    }

    char* text = AllocText();
    // Moves the tail before the text goes in, or a longer text would overwrite it. In the example
    // above 500 bytes go from offset 500 to 550; the ranges may overlap, hence memmove.
    std::memmove(buffer + fileOffset + textLength, buffer + fileOffset + fileSpan,
                 oldLength - fileOffset - fileSpan);
    std::memcpy(buffer + fileOffset, text, textLength);
    Mem_Free(text);

    // Mends a fault: a failed write left the declaration file cut short,
    // losing every declaration after the cut.
    koReplacingFile out(fileName, "fs_cdpath");
    if (out.File() != nullptr) {
        out.File()->Write(buffer, newLength);
    }
    if (!out.Commit()) {
        Mem_Free(buffer);
        common->Warning("Couldn't open %s for writing.", fileName);
        return false;
    }

    // Records the state just written, so that the next save or Reload doesn't take it for a change
    // made outside.
    file->SetFileLength(newLength);
    file->checksum = static_cast<int>(MD5_BlockChecksum(buffer, newLength));
    fileSystem->ReadFile(fileName, nullptr, &file->timestamp);
    Mem_Free(buffer);

    const int moved = textLength - fileSpan;
    for (koDeclLocal* decl = file->firstDecl; decl != nullptr; decl = decl->fileNext) {
        if (decl != this && decl->fileOffset > fileOffset) {
            decl->fileOffset += moved;
        }
    }
    fileSpan = textLength;
    return true;
}

bool koDeclLocal::Parse(const char* text, const int length, bool) {
    koLexer src;
    src.LoadMemory(text, length, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");
    // False because the opening brace has already been read.
    src.SkipBracedSection(false);
    return true;
}

size_t koDeclLocal::Size() const {
    return sizeof(koDecl) + name.DynamicMemoryUsed();
}

void koDeclLocal::List() const {
    common->Printf("%s\n", GetName());
}
