#ifndef TW_FRAMEWORK_CMDSYSTEM_H
#define TW_FRAMEWORK_CMDSYSTEM_H

#include <cstdio>

#include "library/CmdArgs.h"
#include "library/Str.h"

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

    // Registers the built-in commands (exec, echo, wait, listCmds, ...).
    virtual void Init() = 0;
    // Removes every command and forgets queued and kept arguments.
    virtual void Shutdown() = 0;

    // Adds a command (name compared with case) with its flags, description and argument completion; a second
    // name with another function is refused with a message, the same function again is ignored.
    virtual void AddCommand(const char* cmdName, cmdFunction_t function, int flags, const char* description,
                            argCompletion_t argCompletion = nullptr) = 0;
    // Removes the named command; nothing when there is none.
    virtual void RemoveCommand(const char* cmdName) = 0;
    // Removes every command with any of flags (CMDF_ bits).
    virtual void RemoveFlaggedCommands(int flags) = 0;

    // Calls callback with the name of every command.
    virtual void CommandCompletion(void (*callback)(const char* s)) = 0;
    // Calls callback with each completion of the arguments of the command cmdString starts with; nothing when
    // it has no completion.
    virtual void ArgCompletion(const char* cmdString, void (*callback)(const char* s)) = 0;

    // Runs text now, or puts it at the front or the end of the buffer (at most 64 KiB; text that does not fit
    // is dropped with a message); a bad exec is fatal.
    virtual void BufferCommandText(cmdExecution_t exec, const char* text) = 0;
    // Runs the buffered lines (split at line ends and unquoted semicolons) until the buffer is empty or a
    // wait holds the rest to the next frame; unknown commands print a message.
    virtual void ExecuteCommandBuffer() = 0;

    // Offers the files of folder (and its subfolders as the argument names them) whose extension is one of
    // the const char* that follow, ended by a null pointer; without the folder when stripFolder.
    virtual void ArgCompletion_FolderExtension(const koCmdArgs& args, void (*callback)(const char* s),
                                               const char* folder, bool stripFolder, ...) = 0;
    // Offers the name of every declaration of type; nothing without a declaration manager.
    virtual void ArgCompletion_DeclName(const koCmdArgs& args, void (*callback)(const char* s), int type) = 0;

    // As BufferCommandText with arguments already split: now or at the end; any other exec, insertion
    // included, is fatal.
    virtual void BufferCommandArgs(cmdExecution_t exec, const koCmdArgs& args) = 0;

    // Appends "reloadEngine" and keeps args to run once the engine has restarted.
    virtual void SetupReloadEngine(const koCmdArgs& args) = 0;
    // Appends the arguments SetupReloadEngine kept and forgets them; false when none were kept.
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

    // Offer "<argument 0> <value>" to the callback. Inline, so the floors
    // below the command system complete their cvars without linking it.
    static void OfferInteger(const koCmdArgs& args, void (*callback)(const char* s), int value) {
        char buf[koCmdArgs::MAX_COMMAND_STRING + 32];
        std::snprintf(buf, sizeof(buf), "%s %d", args.GetArg(0), value);
        callback(buf);
    }
    static void OfferString(const koCmdArgs& args, void (*callback)(const char* s), const char* value) {
        koStr text = args.GetArg(0);
        text += " ";
        text += value;
        callback(text.c_str());
    }
};

// The command system, filled at start-up by Cmd_InstallSystem (null before).
extern koCmdSystem* cmdSystem;
void Cmd_InstallSystem();

template <int type>
void koCmdSystem::ArgCompletion_Decl(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_DeclName(args, callback, type);
}

#endif
