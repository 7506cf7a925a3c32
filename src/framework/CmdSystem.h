#ifndef TW_FRAMEWORK_CMDSYSTEM_H
#define TW_FRAMEWORK_CMDSYSTEM_H

class koCmdArgs;

// Command flags; the list commands filter on them.
enum cmdFlags_t : int {
    CMDF_ALL = -1,
    CMDF_CHEAT = 1,
    CMDF_SYSTEM = 2,
    CMDF_RENDERER = 4,
    CMDF_SOUND = 8,
    CMDF_GAME = 16,
    CMDF_TOOL = 32,
};

enum cmdExecution_t : int {
    EXEC_NOW = 0,     // run at once
    EXEC_INSERT = 1,  // put at the front of the buffer
    EXEC_APPEND = 2,  // put at the end of the buffer
};

typedef void (*cmdFunction_t)(const koCmdArgs& args);
typedef void (*argCompletion_t)(const koCmdArgs& args, void (*callback)(const char* s));

// The command system's interface, shared with the game module: the slot order
// is a binary interface.
class koCmdSystem {
public:
    virtual ~koCmdSystem() {}

    virtual void Init() = 0;
    virtual void Shutdown() = 0;

    virtual void AddCommand(const char* cmdName, cmdFunction_t function, int flags, const char* description,
                            argCompletion_t argCompletion = nullptr) = 0;
    virtual void RemoveCommand(const char* cmdName) = 0;
    virtual void RemoveFlaggedCommands(int flags) = 0;

    virtual void CommandCompletion(void (*callback)(const char* s)) = 0;
    virtual void ArgCompletion(const char* cmdString, void (*callback)(const char* s)) = 0;

    virtual void BufferCommandText(cmdExecution_t exec, const char* text) = 0;
    virtual void ExecuteCommandBuffer() = 0;

    // The extensions are a list of const char* ended by a null pointer.
    virtual void ArgCompletion_FolderExtension(const koCmdArgs& args, void (*callback)(const char* s),
                                               const char* folder, bool stripFolder, ...) = 0;
    virtual void ArgCompletion_DeclName(const koCmdArgs& args, void (*callback)(const char* s), int type) = 0;

    virtual void BufferCommandArgs(cmdExecution_t exec, const koCmdArgs& args) = 0;

    virtual void SetupReloadEngine(const koCmdArgs& args) = 0;
    virtual bool PostReloadEngine() = 0;

    // Completion functions handed to AddCommand and to cvar declarations.
    static void ArgCompletion_Boolean(const koCmdArgs& args, void (*callback)(const char* s));
    template <int min, int max>
    static void ArgCompletion_Integer(const koCmdArgs& args, void (*callback)(const char* s)) {
        for (int i = min; i <= max; i++) {
            OfferInteger(args, callback, i);
        }
    }
    template <const char** strings>
    static void ArgCompletion_String(const koCmdArgs& args, void (*callback)(const char* s)) {
        for (int i = 0; strings[i] != nullptr; i++) {
            OfferString(args, callback, strings[i]);
        }
    }
    template <int type>
    static void ArgCompletion_Decl(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_FileName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_ConfigName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_MapName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_SaveGame(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_DemoName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_ModelName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_ImageName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_SoundName(const koCmdArgs& args, void (*callback)(const char* s));
    static void ArgCompletion_VideoName(const koCmdArgs& args, void (*callback)(const char* s));

    // Offer "<argument 0> <value>" to the callback.
    static void OfferInteger(const koCmdArgs& args, void (*callback)(const char* s), int value);
    static void OfferString(const koCmdArgs& args, void (*callback)(const char* s), const char* value);
};

extern koCmdSystem* cmdSystem;

template <int type>
void koCmdSystem::ArgCompletion_Decl(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_DeclName(args, callback, type);
}

#endif
