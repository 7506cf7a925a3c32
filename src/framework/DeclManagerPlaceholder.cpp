// Replaced by the declaration manager (types, folders, parsing, purging and reloading of declarations).
#include "framework/DeclManager.h"

// Stands in for a declaration manager with none of its behaviour. Registration, loading, reloading
// and printing do nothing, counts and the checksum are 0, and finds give null. It holds no state,
// so its methods can be called in any order and as often as wanted, and a type registered here is
// not remembered. Code that reaches it through declManager can therefore make its calls, but must
// be ready for a null result.
class koDeclManagerPlaceholder : public koDeclManager {
public:
    void Init() override {}
    void Shutdown() override {}
    void Reload(bool) override {}
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    void SetInsideLevelLoad(bool) override {}
    bool GetInsideLevelLoad() const override { return false; }
    void RegisterDeclType(const char*, declType_t, declAllocator_t) override {}
    void RegisterDeclFolder(const char*, const char*, declType_t) override {}
    int GetChecksum() const override { return 0; }
    int GetNumDeclTypes() const override { return 0; }
    // An empty string rather than null, so the name can be printed or compared without a check.
    const char* GetDeclNameFromType(declType_t) const override { return ""; }
    // DECL_MAX_TYPES serves as "no such type". Arrays sized by it have no element at that
    // position, so test the result before using it as an index.
    declType_t GetDeclTypeFromName(const char*) const override { return DECL_MAX_TYPES; }
    // Null even when the caller asks for a default to be made.
    const koDecl* FindType(declType_t, const char*, bool, bool) override { return nullptr; }
    const koDecl* FindDeclWithoutParsing(declType_t, const char*, bool) override { return nullptr; }
    void ReloadFile(const char*, bool) override {}
    int GetNumDecls(declType_t) override { return 0; }
    const koDecl* DeclByIndex(declType_t, int, bool) override { return nullptr; }
    void ListType(const koCmdArgs&, declType_t) override {}
    void PrintType(const koCmdArgs&, declType_t) override {}
    koDecl* CreateNewDecl(declType_t, const char*, const char*) override { return nullptr; }
    bool RenameDecl(declType_t, const char*, const char*) override { return false; }
    void MediaPrint(const char*, ...) override {}
    void WritePrecacheCommands(koFile*) override {}
    void ParseGuides() override {}
    void ShutdownGuides() override {}
    // The definition string is left as the caller passed it.
    bool EvaluateGuide(const char*, koLexer*, koStr&) override { return false; }
    bool EvaluateInlineGuide(const char*, koStr&) override { return false; }
    const koMaterial* FindMaterial(const char*, bool) override { return nullptr; }
    const koDeclTable* FindTable(const char*, bool) override { return nullptr; }
    const koDeclSkin* FindSkin(const char*, bool) override { return nullptr; }
    const koSoundShader* FindSound(const char*, bool) override { return nullptr; }
    const wyDeclMatType* FindMaterialType(const char*, bool) override { return nullptr; }
    const koDeclLipSync* FindLipSync(const char*, bool) override { return nullptr; }
    const wyDeclPlayback* FindPlayback(const char*, bool) override { return nullptr; }
    const wyDeclEffect* FindEffect(const char*, bool) override { return nullptr; }
    const koMaterial* MaterialByIndex(int, bool) override { return nullptr; }
    const koDeclTable* TableByIndex(int, bool) override { return nullptr; }
    const koDeclSkin* SkinByIndex(int, bool) override { return nullptr; }
    const koSoundShader* SoundByIndex(int, bool) override { return nullptr; }
    const wyDeclMatType* MaterialTypeByIndex(int, bool) override { return nullptr; }
    const koDeclLipSync* LipSyncByIndex(int, bool) override { return nullptr; }
    const wyDeclPlayback* PlaybackByIndex(int, bool) override { return nullptr; }
    const wyDeclEffect* EffectByIndex(int, bool) override { return nullptr; }
};

static koDeclManagerPlaceholder declManagerPlaceholder;
// The pointer is set to the address of a static object, which needs no code at startup, so it is
// already non-null when constructors of other global objects run.
koDeclManager* declManager = &declManagerPlaceholder;
