#ifndef TW_FRAMEWORK_DECLMANAGERLOCAL_H
#define TW_FRAMEWORK_DECLMANAGERLOCAL_H

#include <cstdint>
#include <vector>

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/Str.h"

class koCVar;
class koDeclFile;
class koLexer;

// The manager's record of one declaration; the only implementation of the
// body interface.
class koDeclLocal : public koDeclBase {
public:
    koDeclLocal();
    ~koDeclLocal() override {}

    const char* GetName() const override { return name.c_str(); }
    declType_t GetType() const override { return type; }
    declParseState_t GetState() const override { return state; }
    bool IsImplicit() const override;
    bool IsValid() const override { return state != PARSE_NONE; }
    void Invalidate() override { state = PARSE_NONE; }
    void Reload() override;
    void EnsureNotPurged() override;
    int Index() const override { return index; }
    int GetLineNum() const override { return lineNum; }
    const char* GetFileName() const override;
    void GetText(char* text) const override;
    int GetTextLength() const override { return textLength; }
    void SetText(const char* text) override;
    bool ReplaceSourceFileText() override;
    bool SourceFileChanged() const override;
    void MakeDefault() override;
    bool EverReferenced() const override { return everReferenced; }
    bool SetDefaultText() override { return false; }
    const char* DefaultDefinition() const override { return "{ }"; }
    bool Parse(const char* text, const int textLength, bool flag) override;
    void FreeData() override {}
    size_t Size() const override;
    void List() const override;
    void Print() const override {}

    void ParseLocal();
    void AllocateSelf();
    void SetTextLocal(const char* text, int length);
    void Purge();
    // The text in a heap buffer of textLength + 1 bytes; release with Mem_Free.
    char* AllocText() const;
    void FreeText();

    koDecl* handle;
    koStr name;
    unsigned char* compressedText;
    int textLength;
    int compressedLength;
    koDeclFile* file;
    int fileOffset;
    int fileSpan;  // bytes of the source file that the definition occupies
    int lineNum;
    int textChecksum;
    declType_t type;
    declParseState_t state;
    int index;
    bool keepOnLevelLoad;
    bool everReferenced;
    bool referencedThisLevel;
    bool definedByLastLoad;
    koDeclLocal* fileNext;
    int nameKey;  // the name's hash key, which files it in its type's hash

    static int recursionLevel;  // nesting of MakeDefault

    // Bytes of text (before compression) that all declarations keep, and the
    // most that files may bring. A game's declarations are a few ten
    // megabytes; without a bound in total, members of megabytes of blanks,
    // each within the size of a member, were all kept.
    static constexpr size_t MAX_KEPT_TEXT = size_t(256) << 20;
    static size_t keptText;
};

// One declaration file of a registered folder (or one named by CreateNewDecl).
class koDeclFile {
public:
    koDeclFile();
    koDeclFile(const char* fileName, declType_t defaultType);
    ~koDeclFile();

    int LoadAndParse();
    void Reload(bool force);
    koStr PreprocessGuides(const char* text, int length);

    koStr fileName;
    declType_t defaultType;
    int64_t timestamp;
    int checksum;
    int fileLength;
    int lineCount;
    koDeclLocal* firstDecl;  // newest first, linked through fileNext

    // Sets fileLength and keeps the total of all files in step.
    void SetFileLength(int length);

    // Bytes of all declaration files as last read, and the most they may
    // hold. Reading a file costs time even when it keeps nothing: members
    // of tens of megabytes of blanks were each inflated, hashed and lexed.
    static constexpr size_t MAX_FILE_TEXT = size_t(1) << 30;
    static size_t fileText;

private:
};

struct koDeclTypeInfo {
    koStr typeName;
    declType_t type;
    declAllocator_t allocator;
};

struct koDeclFolderInfo {
    koStr folder;
    koStr extension;  // with its dot
    declType_t defaultType;
};

struct wyGuideTemplate {
    koStr guideName;
    koList<koStr> parameters;
    koStr templateText;  // "{" to the matching "}"
    bool isInline;
};

// Finds by name for one type. The keys are a hash of the whole canonical name
// and sit beside the list positions in one open-addressed array, so a find
// compares names only for the entries whose hash matches, however many
// declarations the type holds.
class koDeclNameIndex {
public:
    static uint32_t Hash(const char* canonicalName);

    void Add(uint32_t hash, int index);
    void Remove(uint32_t hash, int index);
    void Free();

    // The first position with this hash that `matches` accepts, or -1.
    template <typename Matches>
    int Find(uint32_t hash, const Matches& matches) const {
        if (slots.empty()) {
            return -1;
        }
        const uint32_t mask = static_cast<uint32_t>(slots.size()) - 1;
        for (uint32_t i = hash & mask; slots[i].index >= 0; i = (i + 1) & mask) {
            if (slots[i].hash == hash && matches(slots[i].index)) {
                return slots[i].index;
            }
        }
        return -1;
    }

private:
    struct slot_t {
        uint32_t hash;
        int32_t index;  // -1: empty
    };
    void Insert(uint32_t hash, int index);

    std::vector<slot_t> slots;  // a power of two in size, at most half full
    int count = 0;
};

class koDeclManagerLocal : public koDeclManager {
public:
    koDeclManagerLocal();
    ~koDeclManagerLocal() override;

    void Init() override;
    void Shutdown() override;
    void Reload(bool force) override;
    void BeginLevelLoad() override;
    void EndLevelLoad() override;
    void SetInsideLevelLoad(bool inside) override { insideLevelLoad = inside; }
    bool GetInsideLevelLoad() const override { return insideLevelLoad; }
    void RegisterDeclType(const char* typeName, declType_t type, declAllocator_t allocator) override;
    void RegisterDeclFolder(const char* folder, const char* extension, declType_t defaultType) override;
    int GetChecksum() const override;
    int GetNumDeclTypes() const override { return typeInfos.Num(); }
    const char* GetDeclNameFromType(declType_t type) const override;
    declType_t GetDeclTypeFromName(const char* typeName) const override;
    const koDecl* FindType(declType_t type, const char* name, bool makeDefault = true,
                           bool flag = false) override;
    const koDecl* FindDeclWithoutParsing(declType_t type, const char* name, bool makeDefault = true) override;
    void ReloadFile(const char* filename, bool force) override;
    int GetNumDecls(declType_t type) override;
    const koDecl* DeclByIndex(declType_t type, int index, bool forceParse = true) override;
    void ListType(const koCmdArgs& args, declType_t type) override;
    void PrintType(const koCmdArgs& args, declType_t type) override;
    koDecl* CreateNewDecl(declType_t type, const char* name, const char* fileName) override;
    bool RenameDecl(declType_t type, const char* oldName, const char* newName) override;
    void MediaPrint(const char* fmt, ...) override;
    void WritePrecacheCommands(koFile* f) override;
    void ParseGuides() override;
    void ShutdownGuides() override {}
    bool EvaluateGuide(const char* name, koLexer* src, koStr& definition) override;
    bool EvaluateInlineGuide(const char* name, koStr& definition) override;
    const koMaterial* FindMaterial(const char* name, bool makeDefault = true) override;
    const koDeclTable* FindTable(const char* name, bool makeDefault = true) override;
    const koDeclSkin* FindSkin(const char* name, bool makeDefault = true) override;
    const koSoundShader* FindSound(const char* name, bool makeDefault = true) override;
    const wyDeclMatType* FindMaterialType(const char* name, bool makeDefault = true) override;
    const wyDeclLipSync* FindLipSync(const char* name, bool makeDefault = true) override;
    const wyDeclPlayback* FindPlayback(const char* name, bool makeDefault = true) override;
    const wyDeclEffect* FindEffect(const char* name, bool makeDefault = true) override;
    const koMaterial* MaterialByIndex(int index, bool forceParse = true) override;
    const koDeclTable* TableByIndex(int index, bool forceParse = true) override;
    const koDeclSkin* SkinByIndex(int index, bool forceParse = true) override;
    const koSoundShader* SoundByIndex(int index, bool forceParse = true) override;
    const wyDeclMatType* MaterialTypeByIndex(int index, bool forceParse = true) override;
    const wyDeclLipSync* LipSyncByIndex(int index, bool forceParse = true) override;
    const wyDeclPlayback* PlaybackByIndex(int index, bool forceParse = true) override;
    const wyDeclEffect* EffectByIndex(int index, bool forceParse = true) override;

    koDeclLocal* FindTypeWithoutParsing(declType_t type, const char* name, bool makeDefault = true);
    // A new body of a registered type under a name not yet in use.
    koDeclLocal* CreateImplicitDecl(declType_t type, const char* canonicalName);
    void RegisterDeclSubFolder(const char* folder, const char* extension, koList<koStr>& list);
    static void MakeNameCanonical(const char* name, char* result, int maxLength);
    static int NameKey(const char* canonicalName);
    bool ExpandGuideTemplate(const wyGuideTemplate* guide, koLexer& src, koStr& result, const char* declName,
                             bool isInline);
    const koDeclTypeInfo* GetTypeInfo(declType_t type) const;
    declAllocator_t GetDeclAllocator(declType_t type) const;
    koDeclFile* GetImplicitFile() { return &implicitFile; }
    int GetNumFiles() const { return files.Num(); }
    koDeclFile* GetFile(int i) { return files[i]; }
    // The registered file of that name (compared without regard to case), or null.
    koDeclFile* FindFile(const char* fileName) const;
    void AddFile(koDeclFile* file);
    void ReloadDecls(bool all);
    void Touch(const koCmdArgs& args);
    void ListDecls();
    void IncrementIndent() { printIndent++; }
    void DecrementIndent() { printIndent--; }

    koList<wyGuideTemplate*> guides;
    koList<koDeclTypeInfo*> typeInfos;
    koList<koDeclFolderInfo*> folderInfos;
    koList<koDeclFile*> files;
    // Positions in files by name: a pack may bring tens of thousands.
    koDeclNameIndex fileIndex;
    koDeclNameIndex nameIndexes[DECL_MAX_TYPES];
    koList<koDeclLocal*> declLists[DECL_MAX_TYPES];
    koDeclFile implicitFile;
    static constexpr const char* EMPTY_DECL_NAME = "_emptyName";
    int64_t implicitDeclBytes = 0;  // held by those made for names without a definition
    // Declarations files define, each a few bytes of text with far more
    // behind it: bounded in total, far above a game's.
    static constexpr int MAX_FILE_DECLS = 1 << 20;
    int numFileDecls = 0;
    bool implicitBoundSaid = false;  // this level load
    int printIndent;
    bool insideLevelLoad;

private:
    void FreeGuides();
    void AddToType(koDeclLocal* decl);
    const koDecl* TypedFind(declType_t type, const char* name, bool makeDefault);
};

extern koDeclManagerLocal declManagerLocal;
extern koCVar decl_show;
extern koCVar decl_warnOnOverride;

// The map file's material lookup while the manager runs: a brush side read
// from a map registers the material it will be drawn with.
void DeclManager_MapFileMaterial(const char* name);

#endif
