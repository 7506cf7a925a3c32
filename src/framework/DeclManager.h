#ifndef TW_FRAMEWORK_DECLMANAGER_H
#define TW_FRAMEWORK_DECLMANAGER_H

#include <cstddef>

class koCmdArgs;
class koFile;
class koLexer;
class koStr;
class koMaterial;
class koDeclTable;
class koDeclSkin;
class koSoundShader;
class wyDeclMatType;
class koDeclLipSync;
class wyDeclPlayback;
class wyDeclEffect;
struct wyDeclPlaybackData;

enum declType_t : int {
    DECL_TABLE = 0,
    DECL_MATERIAL = 1,
    DECL_SKIN = 2,
    DECL_SOUND = 3,
    DECL_MAX_TYPES = 32
};

enum declParseState_t : int {
    PARSE_NONE = 0,
    PARSE_DEFAULTED = 1,
    PARSE_DONE = 2,
};

class koDecl;
typedef koDecl* (*declAllocator_t)();

// The body of a declaration, kept by the manager; shared with the game module
// through the handle, so the slot order is a binary interface.
class koDeclBase {
public:
    virtual ~koDeclBase() {}
    virtual const char* GetName() const = 0;
    virtual declType_t GetType() const = 0;
    virtual declParseState_t GetState() const = 0;
    virtual bool IsImplicit() const = 0;
    virtual bool IsValid() const = 0;
    virtual void Invalidate() = 0;
    virtual void Reload() = 0;
    virtual void EnsureNotPurged() = 0;
    virtual int Index() const = 0;
    virtual int GetLineNum() const = 0;
    virtual const char* GetFileName() const = 0;
    virtual void GetText(char* text) const = 0;
    virtual int GetTextLength() const = 0;
    virtual void SetText(const char* text) = 0;
    virtual bool ReplaceSourceFileText() = 0;
    virtual bool SourceFileChanged() const = 0;
    virtual void MakeDefault() = 0;
    virtual bool EverReferenced() const = 0;
    virtual bool SetDefaultText() = 0;
    virtual const char* DefaultDefinition() const = 0;
    virtual bool Parse(const char* text, const int textLength, bool flag) = 0;
    virtual void FreeData() = 0;
    virtual size_t Size() const = 0;
    virtual void List() const = 0;
    virtual void Print() const = 0;
    virtual bool RebuildTextSource() { return false; }
};

// The handle users hold; it forwards to its body.
class koDecl {
public:
    virtual ~koDecl() {}
    virtual bool SetDefaultText() { return body->SetDefaultText(); }
    virtual const char* DefaultDefinition() const { return body->DefaultDefinition(); }
    virtual bool Parse(const char* text, const int textLength) { return body->Parse(text, textLength, false); }
    virtual void FreeData() { body->FreeData(); }
    virtual size_t Size() const { return body->Size(); }
    virtual void List() const { body->List(); }
    virtual void Print() const { body->Print(); }

    const char* GetName() const { return body->GetName(); }
    declType_t GetType() const { return body->GetType(); }
    declParseState_t GetState() const { return body->GetState(); }
    int Index() const { return body->Index(); }

    koDeclBase* body = nullptr;
};

// The declaration manager's interface, shared with the game module and the
// effects runtime: the slot order is a binary interface.
class koDeclManager {
public:
    virtual ~koDeclManager() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual void Reload(bool force) = 0;
    virtual void BeginLevelLoad() = 0;
    virtual void EndLevelLoad() = 0;
    virtual void SetInsideLevelLoad(bool inside) = 0;
    virtual bool GetInsideLevelLoad() const = 0;
    virtual void RegisterDeclType(const char* typeName, declType_t type, declAllocator_t allocator) = 0;
    virtual void RegisterDeclFolder(const char* folder, const char* extension, declType_t defaultType) = 0;
    virtual int GetChecksum() const = 0;
    virtual int GetNumDeclTypes() const = 0;
    virtual const char* GetDeclNameFromType(declType_t type) const = 0;
    virtual declType_t GetDeclTypeFromName(const char* typeName) const = 0;
    virtual const koDecl* FindType(declType_t type, const char* name, bool makeDefault = true,
                                   bool flag = false) = 0;
    virtual const koDecl* FindDeclWithoutParsing(declType_t type, const char* name, bool makeDefault = true) = 0;
    virtual void ReloadFile(const char* filename, bool force) = 0;
    virtual int GetNumDecls(declType_t type) = 0;
    virtual const koDecl* DeclByIndex(declType_t type, int index, bool forceParse = true) = 0;
    virtual void ListType(const koCmdArgs& args, declType_t type) = 0;
    virtual void PrintType(const koCmdArgs& args, declType_t type) = 0;
    virtual koDecl* CreateNewDecl(declType_t type, const char* name, const char* fileName) = 0;
    virtual bool RenameDecl(declType_t type, const char* oldName, const char* newName) = 0;
    virtual void MediaPrint(const char* fmt, ...) = 0;
    virtual void WritePrecacheCommands(koFile* f) = 0;
    virtual void ParseGuides() = 0;
    virtual void ShutdownGuides() = 0;
    virtual bool EvaluateGuide(const char* name, koLexer* src, koStr& definition) = 0;
    virtual bool EvaluateInlineGuide(const char* name, koStr& definition) = 0;
    virtual const koMaterial* FindMaterial(const char* name, bool makeDefault = true) = 0;
    virtual const koDeclTable* FindTable(const char* name, bool makeDefault = true) = 0;
    virtual const koDeclSkin* FindSkin(const char* name, bool makeDefault = true) = 0;
    virtual const koSoundShader* FindSound(const char* name, bool makeDefault = true) = 0;
    virtual const wyDeclMatType* FindMaterialType(const char* name, bool makeDefault = true) = 0;
    virtual const koDeclLipSync* FindLipSync(const char* name, bool makeDefault = true) = 0;
    virtual const wyDeclPlayback* FindPlayback(const char* name, bool makeDefault = true) = 0;
    virtual const wyDeclEffect* FindEffect(const char* name, bool makeDefault = true) = 0;
    virtual const koMaterial* MaterialByIndex(int index, bool forceParse = true) = 0;
    virtual const koDeclTable* TableByIndex(int index, bool forceParse = true) = 0;
    virtual const koDeclSkin* SkinByIndex(int index, bool forceParse = true) = 0;
    virtual const koSoundShader* SoundByIndex(int index, bool forceParse = true) = 0;
    virtual const wyDeclMatType* MaterialTypeByIndex(int index, bool forceParse = true) = 0;
    virtual const koDeclLipSync* LipSyncByIndex(int index, bool forceParse = true) = 0;
    virtual const wyDeclPlayback* PlaybackByIndex(int index, bool forceParse = true) = 0;
    virtual const wyDeclEffect* EffectByIndex(int index, bool forceParse = true) = 0;
    virtual void StartPlaybackRecord(wyDeclPlayback*) {}
    virtual bool SetPlaybackData(wyDeclPlayback*, int, int, wyDeclPlaybackData*) { return false; }
    virtual bool GetPlaybackData(wyDeclPlayback*, int, int, int, wyDeclPlaybackData*) { return false; }
    virtual bool FinishPlayback(wyDeclPlayback*) { return false; }
};

extern koDeclManager* declManager;

#endif
