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
class wyDeclLipSync;
class wyDeclPlayback;
class wyDeclEffect;
struct wyDeclPlaybackData;

// Declaration type numbers. Numbers without a name here are left to the game
// module; the engine knows 15 to 18 only through their print commands.
enum declType_t : int {
    DECL_TABLE = 0,
    DECL_MATERIAL = 1,
    DECL_SKIN = 2,
    DECL_SOUND = 3,
    DECL_ENTITYDEF = 4,
    DECL_MATERIALTYPE = 6,
    DECL_LIPSYNC = 7,
    DECL_PLAYBACK = 8,
    DECL_EFFECT = 9,
    DECL_FX = 11,
    DECL_PARTICLE = 12,
    DECL_BEAM = 13,
    DECL_AF = 14,
    DECL_PDA = 15,
    DECL_VIDEO = 16,
    DECL_AUDIO = 17,
    DECL_EMAIL = 18,
    DECL_EXPORT = 19,
    DECL_MAPDEF = 20,
    DECL_PLAYERMODEL = 21,
    DECL_MAX_TYPES = 32
};

enum declParseState_t : int {
    PARSE_NONE = 0,
    PARSE_DEFAULTED = 1,
    PARSE_DONE = 2,
};

// Lexer flags of every declaration text: errors as warnings, no string
// concatenation, no escapes, path names, multi-character literals and
// backslash concatenation.
constexpr int declLexerOptions = 6300;

class koDecl;
typedef koDecl* (*declAllocator_t)();

// The body of a declaration, kept by the manager; shared with the game module
// through the handle, so the slot order is a binary interface.
class koDeclBase {
public:
    virtual ~koDeclBase() {}                                                    // 0, 1
    virtual const char* GetName() const = 0;                                    // 2
    virtual declType_t GetType() const = 0;                                     // 3
    virtual declParseState_t GetState() const = 0;                              // 4
    virtual bool IsImplicit() const = 0;                                        // 5
    virtual bool IsValid() const = 0;                                           // 6
    virtual void Invalidate() = 0;                                              // 7
    virtual void Reload() = 0;                                                  // 8
    virtual void EnsureNotPurged() = 0;                                         // 9
    virtual int Index() const = 0;                                              // 10
    virtual int GetLineNum() const = 0;                                         // 11
    virtual const char* GetFileName() const = 0;                                // 12
    virtual void GetText(char* text) const = 0;                                 // 13
    virtual int GetTextLength() const = 0;                                      // 14
    virtual void SetText(const char* text) = 0;                                 // 15
    virtual bool ReplaceSourceFileText() = 0;                                   // 16
    virtual bool SourceFileChanged() const = 0;                                 // 17
    virtual void MakeDefault() = 0;                                             // 18
    virtual bool EverReferenced() const = 0;                                    // 19
    virtual bool SetDefaultText() = 0;                                          // 20
    virtual const char* DefaultDefinition() const = 0;                          // 21
    virtual bool Parse(const char* text, const int textLength, bool flag) = 0;  // 22
    virtual void FreeData() = 0;                                                // 23
    virtual size_t Size() const = 0;                                            // 24
    virtual void List() const = 0;                                              // 25
    virtual void Print() const = 0;                                             // 26
    virtual bool RebuildTextSource() { return false; }                          // 27
};

// The handle users hold. Every declaration type derives from it; the general
// requests go to the body, which the game module reaches by its slot order.
class koDecl {
public:
    virtual ~koDecl() {}                                                                 // 0, 1
    virtual bool SetDefaultText() { return body->SetDefaultText(); }                     // 2
    virtual const char* DefaultDefinition() const { return body->DefaultDefinition(); }  // 3
    virtual bool Parse(const char* text, const int textLength) {
        return body->Parse(text, textLength, false);
    }                                                     // 4
    virtual void FreeData() { body->FreeData(); }         // 5
    virtual size_t Size() const { return body->Size(); }  // 6
    virtual void List() const { body->List(); }           // 7
    virtual void Print() const { body->Print(); }         // 8

    const char* GetName() const { return body->GetName(); }
    declType_t GetType() const { return body->GetType(); }
    declParseState_t GetState() const { return body->GetState(); }
    bool IsImplicit() const { return body->IsImplicit(); }
    bool IsValid() const { return body->IsValid(); }
    void Invalidate() const { body->Invalidate(); }
    void Reload() const { body->Reload(); }
    void EnsureNotPurged() const { body->EnsureNotPurged(); }
    int Index() const { return body->Index(); }
    int GetLineNum() const { return body->GetLineNum(); }
    const char* GetFileName() const { return body->GetFileName(); }
    void GetText(char* text) const { body->GetText(text); }
    int GetTextLength() const { return body->GetTextLength(); }
    void SetText(const char* text) const { body->SetText(text); }
    bool ReplaceSourceFileText() const { return body->ReplaceSourceFileText(); }
    bool SourceFileChanged() const { return body->SourceFileChanged(); }
    void MakeDefault() const { body->MakeDefault(); }
    bool EverReferenced() const { return body->EverReferenced(); }

    koDeclBase* body = nullptr;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(sizeof(koDecl) == 16 && offsetof(koDecl, body) == 8, "koDecl layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The declaration manager's interface, shared with the game module and the
// effects runtime: the slot order is a binary interface.
class koDeclManager {
public:
    virtual ~koDeclManager() {}                        // 0, 1
    virtual void Init() = 0;                           // 2
    virtual void Shutdown() = 0;                       // 3
    virtual void Reload(bool force) = 0;               // 4
    virtual void BeginLevelLoad() = 0;                 // 5
    virtual void EndLevelLoad() = 0;                   // 6
    virtual void SetInsideLevelLoad(bool inside) = 0;  // 7
    virtual bool GetInsideLevelLoad() const = 0;       // 8
    virtual void RegisterDeclType(const char* typeName, declType_t type, declAllocator_t allocator) = 0;  // 9
    virtual void RegisterDeclFolder(const char* folder, const char* extension,
                                    declType_t defaultType) = 0;             // 10
    virtual int GetChecksum() const = 0;                                     // 11
    virtual int GetNumDeclTypes() const = 0;                                 // 12
    virtual const char* GetDeclNameFromType(declType_t type) const = 0;      // 13
    virtual declType_t GetDeclTypeFromName(const char* typeName) const = 0;  // 14
    virtual const koDecl* FindType(declType_t type, const char* name, bool makeDefault = true,
                                   bool flag = false) = 0;  // 15
    virtual const koDecl* FindDeclWithoutParsing(declType_t type, const char* name,
                                                 bool makeDefault = true) = 0;                           // 16
    virtual void ReloadFile(const char* filename, bool force) = 0;                                       // 17
    virtual int GetNumDecls(declType_t type) = 0;                                                        // 18
    virtual const koDecl* DeclByIndex(declType_t type, int index, bool forceParse = true) = 0;           // 19
    virtual void ListType(const koCmdArgs& args, declType_t type) = 0;                                   // 20
    virtual void PrintType(const koCmdArgs& args, declType_t type) = 0;                                  // 21
    virtual koDecl* CreateNewDecl(declType_t type, const char* name, const char* fileName) = 0;          // 22
    virtual bool RenameDecl(declType_t type, const char* oldName, const char* newName) = 0;              // 23
    virtual void MediaPrint(const char* fmt, ...) = 0;                                                   // 24
    virtual void WritePrecacheCommands(koFile* f) = 0;                                                   // 25
    virtual void ParseGuides() = 0;                                                                      // 26
    virtual void ShutdownGuides() = 0;                                                                   // 27
    virtual bool EvaluateGuide(const char* name, koLexer* src, koStr& definition) = 0;                   // 28
    virtual bool EvaluateInlineGuide(const char* name, koStr& definition) = 0;                           // 29
    virtual const koMaterial* FindMaterial(const char* name, bool makeDefault = true) = 0;               // 30
    virtual const koDeclTable* FindTable(const char* name, bool makeDefault = true) = 0;                 // 31
    virtual const koDeclSkin* FindSkin(const char* name, bool makeDefault = true) = 0;                   // 32
    virtual const koSoundShader* FindSound(const char* name, bool makeDefault = true) = 0;               // 33
    virtual const wyDeclMatType* FindMaterialType(const char* name, bool makeDefault = true) = 0;        // 34
    virtual const wyDeclLipSync* FindLipSync(const char* name, bool makeDefault = true) = 0;             // 35
    virtual const wyDeclPlayback* FindPlayback(const char* name, bool makeDefault = true) = 0;           // 36
    virtual const wyDeclEffect* FindEffect(const char* name, bool makeDefault = true) = 0;               // 37
    virtual const koMaterial* MaterialByIndex(int index, bool forceParse = true) = 0;                    // 38
    virtual const koDeclTable* TableByIndex(int index, bool forceParse = true) = 0;                      // 39
    virtual const koDeclSkin* SkinByIndex(int index, bool forceParse = true) = 0;                        // 40
    virtual const koSoundShader* SoundByIndex(int index, bool forceParse = true) = 0;                    // 41
    virtual const wyDeclMatType* MaterialTypeByIndex(int index, bool forceParse = true) = 0;             // 42
    virtual const wyDeclLipSync* LipSyncByIndex(int index, bool forceParse = true) = 0;                  // 43
    virtual const wyDeclPlayback* PlaybackByIndex(int index, bool forceParse = true) = 0;                // 44
    virtual const wyDeclEffect* EffectByIndex(int index, bool forceParse = true) = 0;                    // 45
    virtual void StartPlaybackRecord(wyDeclPlayback*) {}                                                 // 46
    virtual bool SetPlaybackData(wyDeclPlayback*, int, int, wyDeclPlaybackData*) { return false; }       // 47
    virtual bool GetPlaybackData(wyDeclPlayback*, int, int, int, wyDeclPlaybackData*) { return false; }  // 48
    virtual bool FinishPlayback(wyDeclPlayback*) { return false; }                                       // 49
};

extern koDeclManager* declManager;

#endif
