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

// The allocator of a declaration class.
template <class T>
koDecl* DeclAllocator() {
    return new T;
}

// The body of a declaration, kept by the manager; shared with the game module
// through the handle, so the slot order is a binary interface.
class koDeclBase {
public:
    virtual ~koDeclBase() {}                                                    // 0, 1
    // The name lookups find it by (compared without case).
    virtual const char* GetName() const = 0;                                    // 2
    // The declaration's type.
    virtual declType_t GetType() const = 0;                                     // 3
    // PARSE_NONE (not parsed or purged), PARSE_DEFAULTED (its text failed, the default took its place) or
    // PARSE_DONE.
    virtual declParseState_t GetState() const = 0;                              // 4
    // Whether it was made by a lookup that found no text (no file on disk holds it).
    virtual bool IsImplicit() const = 0;                                        // 5
    // Whether it has been parsed since it was last made or invalidated.
    virtual bool IsValid() const = 0;                                           // 6
    // Marks it unparsed, so the next lookup parses it again.
    virtual void Invalidate() = 0;                                              // 7
    // Parses its source file again when the file changed on disk; nothing for an implicit one.
    virtual void Reload() = 0;                                                  // 8
    // Parses it again when a level load purged it.
    virtual void EnsureNotPurged() = 0;                                         // 9
    // Its index among the declarations of its type (DeclByIndex finds it by this).
    virtual int Index() const = 0;                                              // 10
    // The line its text starts at in its source file.
    virtual int GetLineNum() const = 0;                                         // 11
    // Its source file; "*invalid*" when it has none.
    virtual const char* GetFileName() const = 0;                                // 12
    // Copies its text, GetTextLength() bytes and a terminator, into text.
    virtual void GetText(char* text) const = 0;                                 // 13
    // The length of its text in bytes.
    virtual int GetTextLength() const = 0;                                      // 14
    // Replaces its text (for editors); the parsed data stays until it is parsed again.
    virtual void SetText(const char* text) = 0;                                 // 15
    // Writes its text back into its source file in place of the old; false, with a warning, for an implicit
    // one or a file changed outside the engine.
    virtual bool ReplaceSourceFileText() = 0;                                   // 16
    // Whether its source file's length or time differs from when it was read; false for an implicit one.
    virtual bool SourceFileChanged() const = 0;                                 // 17
    // Replaces its data by the type's default definition; a default that does not parse is fatal.
    virtual void MakeDefault() = 0;                                             // 18
    // Whether a lookup has ever asked for it.
    virtual bool EverReferenced() const = 0;                                    // 19
    // The type's own: gives a made declaration a text of its own and answers true; the base answers false.
    virtual bool SetDefaultText() = 0;                                          // 20
    // The type's own: the text a declaration without one is parsed from; the base's is "{ }".
    virtual const char* DefaultDefinition() const = 0;                          // 21
    // The type's own: reads the declaration from textLength bytes of text (name and braces included); false
    // when the text does not parse, after which the default is used.
    virtual bool Parse(const char* text, const int textLength, bool flag) = 0;  // 22
    // The type's own: frees what Parse made; the base has nothing to free.
    virtual void FreeData() = 0;                                                // 23
    // The type's own: bytes used by the declaration and its data.
    virtual size_t Size() const = 0;                                            // 24
    // The type's own: prints a line about the declaration for the list commands.
    virtual void List() const = 0;                                              // 25
    // The type's own: prints the declaration's contents for the print commands; the base prints nothing.
    virtual void Print() const = 0;                                             // 26
    // Rebuilds the text from the parsed data; false: no type does.
    virtual bool RebuildTextSource() { return false; }                          // 27
};

// The handle users hold. Every declaration type derives from it; the general
// requests go to the body, which the game module reaches by its slot order.
class koDecl {
public:
    virtual ~koDecl() {}                                                                 // 0, 1
    // As the body's SetDefaultText: gives a made declaration a text of its own.
    virtual bool SetDefaultText() { return body->SetDefaultText(); }                     // 2
    // As the body's DefaultDefinition: the text a declaration without one is parsed from.
    virtual const char* DefaultDefinition() const { return body->DefaultDefinition(); }  // 3
    // As the body's Parse: reads the declaration from textLength bytes of text; false when it does not parse.
    virtual bool Parse(const char* text, const int textLength) {
        return body->Parse(text, textLength, false);
    }                                                     // 4
    // As the body's FreeData: frees what Parse made.
    virtual void FreeData() { body->FreeData(); }         // 5
    // As the body's Size: bytes used by the declaration and its data.
    virtual size_t Size() const { return body->Size(); }  // 6
    // As the body's List: prints a line about the declaration.
    virtual void List() const { body->List(); }           // 7
    // As the body's Print: prints the declaration's contents.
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
    // Registers the declaration types and folders and the decl commands, then reads every declaration file
    // (bodies are parsed on first lookup).
    virtual void Init() = 0;                           // 2
    // Frees every declaration, file and type.
    virtual void Shutdown() = 0;                       // 3
    // Reads again the declaration files changed on disk, or every file when force.
    virtual void Reload(bool force) = 0;               // 4
    // Purges every declaration not kept across levels, so the level's lookups decide which come back.
    virtual void BeginLevelLoad() = 0;                 // 5
    // Ends the level load.
    virtual void EndLevelLoad() = 0;                   // 6
    // Sets whether a level load is running (lookups then mark what they find as the level's).
    virtual void SetInsideLevelLoad(bool inside) = 0;  // 7
    // Whether a level load is running.
    virtual bool GetInsideLevelLoad() const = 0;       // 8
    // Adds a declaration type under typeName with the allocator of its objects; a name or number already
    // taken, or a number out of range, only warns.
    virtual void RegisterDeclType(const char* typeName, declType_t type, declAllocator_t allocator) = 0;  // 9
    // Reads every file with extension in folder (and registers the folder for reloads) as declarations,
    // defaultType for those without a type keyword.
    virtual void RegisterDeclFolder(const char* folder, const char* extension,
                                    declType_t defaultType) = 0;             // 10
    // A checksum over the texts of the declarations read from files, for the network handshake; implicit
    // ones and the game module's own types are left out.
    virtual int GetChecksum() const = 0;                                     // 11
    // How many types are registered.
    virtual int GetNumDeclTypes() const = 0;                                 // 12
    // The keyword of a type; a type not registered is fatal.
    virtual const char* GetDeclNameFromType(declType_t type) const = 0;      // 13
    // The type of a keyword (case ignored); DECL_MAX_TYPES when none has it.
    virtual declType_t GetDeclTypeFromName(const char* typeName) const = 0;  // 14
    // The parsed declaration of that type and name (an empty name counts as "_emptyName"), made from the
    // type's default when missing and makeDefault; null when missing and not makeDefault.
    virtual const koDecl* FindType(declType_t type, const char* name, bool makeDefault = true,
                                   bool flag = false) = 0;  // 15
    // As FindType without parsing the body.
    virtual const koDecl* FindDeclWithoutParsing(declType_t type, const char* name,
                                                 bool makeDefault = true) = 0;                           // 16
    // Reads one declaration file again when it changed on disk, or always when force.
    virtual void ReloadFile(const char* filename, bool force) = 0;                                       // 17
    // How many declarations of a type exist, parsed or not; a type not registered is fatal.
    virtual int GetNumDecls(declType_t type) = 0;                                                        // 18
    // The index-th declaration of a type, parsed first when forceParse; an index out of range is an engine
    // error, a bad type fatal.
    virtual const koDecl* DeclByIndex(declType_t type, int index, bool forceParse = true) = 0;           // 19
    // Prints the declarations of a type (the list commands); an unregistered type only prints.
    virtual void ListType(const koCmdArgs& args, declType_t type) = 0;                                   // 20
    // Prints one declaration named by args (the print commands); a missing name or declaration only prints.
    virtual void PrintType(const koCmdArgs& args, declType_t type) = 0;                                  // 21
    // A new declaration of type and name in fileName with the type's default text, or the existing one of
    // that name; a bad type is fatal.
    virtual koDecl* CreateNewDecl(declType_t type, const char* name, const char* fileName) = 0;          // 22
    // Renames a declaration of a type; false when oldName is missing or newName is taken.
    virtual bool RenameDecl(declType_t type, const char* oldName, const char* newName) = 0;              // 23
    // Prints the formatted text, indented by the nesting of the lookups running, when decl_show is set.
    virtual void MediaPrint(const char* fmt, ...) = 0;                                                   // 24
    // Prints and writes into f (when not null) a line for each declaration the level referenced, to load them
    // ahead next time.
    virtual void WritePrecacheCommands(koFile* f) = 0;                                                   // 25
    // Reads the guide templates from the guides folder.
    virtual void ParseGuides() = 0;                                                                      // 26
    // Frees the guide templates.
    virtual void ShutdownGuides() = 0;                                                                   // 27
    // Expands the guide name with the arguments read from src into definition; false, with a warning through
    // src, when there is no such guide or the arguments do not read.
    virtual bool EvaluateGuide(const char* name, koLexer* src, koStr& definition) = 0;                   // 28
    // Expands the inline guides used in definition, in place, pass after pass (a warning when they still
    // expand after the last); whether anything was expanded.
    virtual bool EvaluateInlineGuide(const char* name, koStr& definition) = 0;                           // 29
    // FindType for a material.
    virtual const koMaterial* FindMaterial(const char* name, bool makeDefault = true) = 0;               // 30
    // FindType for a table.
    virtual const koDeclTable* FindTable(const char* name, bool makeDefault = true) = 0;                 // 31
    // FindType for a skin.
    virtual const koDeclSkin* FindSkin(const char* name, bool makeDefault = true) = 0;                   // 32
    // FindType for a sound shader.
    virtual const koSoundShader* FindSound(const char* name, bool makeDefault = true) = 0;               // 33
    // FindType for a material type.
    virtual const wyDeclMatType* FindMaterialType(const char* name, bool makeDefault = true) = 0;        // 34
    // FindType for a lip-sync declaration.
    virtual const wyDeclLipSync* FindLipSync(const char* name, bool makeDefault = true) = 0;             // 35
    // FindType for a playback.
    virtual const wyDeclPlayback* FindPlayback(const char* name, bool makeDefault = true) = 0;           // 36
    // FindType for an effect.
    virtual const wyDeclEffect* FindEffect(const char* name, bool makeDefault = true) = 0;               // 37
    // DeclByIndex for materials.
    virtual const koMaterial* MaterialByIndex(int index, bool forceParse = true) = 0;                    // 38
    // DeclByIndex for tables.
    virtual const koDeclTable* TableByIndex(int index, bool forceParse = true) = 0;                      // 39
    // DeclByIndex for skins.
    virtual const koDeclSkin* SkinByIndex(int index, bool forceParse = true) = 0;                        // 40
    // DeclByIndex for sound shaders.
    virtual const koSoundShader* SoundByIndex(int index, bool forceParse = true) = 0;                    // 41
    // DeclByIndex for material types.
    virtual const wyDeclMatType* MaterialTypeByIndex(int index, bool forceParse = true) = 0;             // 42
    // DeclByIndex for lip-sync declarations.
    virtual const wyDeclLipSync* LipSyncByIndex(int index, bool forceParse = true) = 0;                  // 43
    // DeclByIndex for playbacks.
    virtual const wyDeclPlayback* PlaybackByIndex(int index, bool forceParse = true) = 0;                // 44
    // DeclByIndex for effects.
    virtual const wyDeclEffect* EffectByIndex(int index, bool forceParse = true) = 0;                    // 45
    // Does nothing.
    virtual void StartPlaybackRecord(wyDeclPlayback*) {}                                                 // 46
    // Does nothing; false.
    virtual bool SetPlaybackData(wyDeclPlayback*, int, int, wyDeclPlaybackData*) { return false; }       // 47
    // Does nothing; false.
    virtual bool GetPlaybackData(wyDeclPlayback*, int, int, int, wyDeclPlaybackData*) { return false; }  // 48
    // Does nothing; false.
    virtual bool FinishPlayback(wyDeclPlayback*) { return false; }                                       // 49
};

extern koDeclManager* declManager;

// Registers with a manager the declaration types whose classes live on the
// floors above it (materials, sound shaders, effects). Every Init calls it
// after registering its own types; it does nothing before start-up points it
// at the engine core's (Com_InstallCommon).
extern void (*declRegisterUpperTypes)(koDeclManager& manager);

#endif
