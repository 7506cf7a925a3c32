#ifndef TW_FRAMEWORK_CMDSYSTEMLOCAL_H
#define TW_FRAMEWORK_CMDSYSTEMLOCAL_H

#include <cstddef>
#include <string>
#include <vector>

#include "framework/CmdSystem.h"
#include "library/CmdArgs.h"
#include "library/List.h"
#include "library/Str.h"

// One registered command; the list runs in most-recently-used order.
struct commandDef_s {
    commandDef_s* next;
    char* name;
    cmdFunction_t function;
    argCompletion_t completion;
    int flags;
    char* description;
};

class koCmdSystemLocal : public koCmdSystem {
public:
    static constexpr int MAX_CMD_BUFFER = 0x10000;
    // How deep exec and vstr may nest inside one another before the rest of
    // the text that asks for more is dropped. Mends a fault: a config file or
    // vstr that ran itself refilled the buffer for ever and hung the program.
    static constexpr int MAX_EXEC_DEPTH = 64;
    // How many exec and vstr texts one top-level command may bring in, at
    // every depth together. Mends a fault: a config file that ran itself
    // twice stayed under the depth bound and still asked for 2^64 texts.
    static constexpr int MAX_NESTED_TEXTS = 1024;
    // How many bytes of exec'd files may wait beside the buffer together once
    // more than one does; one alone may be of any length. Mends a fault: a
    // long file that execs itself would hold a copy at every level of nesting.
    static constexpr std::size_t MAX_PENDING_TEXT = std::size_t{16} << 20;

    koCmdSystemLocal();
    ~koCmdSystemLocal() override;

    void Init() override;
    void Shutdown() override;

    void AddCommand(const char* cmdName, cmdFunction_t function, int flags, const char* description,
                    argCompletion_t argCompletion = nullptr) override;
    void RemoveCommand(const char* cmdName) override;
    void RemoveFlaggedCommands(int flags) override;

    void CommandCompletion(void (*callback)(const char* s)) override;
    void ArgCompletion(const char* cmdString, void (*callback)(const char* s)) override;

    void BufferCommandText(cmdExecution_t exec, const char* text) override;
    void ExecuteCommandBuffer() override;

    void ArgCompletion_FolderExtension(const koCmdArgs& args, void (*callback)(const char* s), const char* folder,
                                       bool stripFolder, ...) override;
    void ArgCompletion_DeclName(const koCmdArgs& args, void (*callback)(const char* s), int type) override;

    void BufferCommandArgs(cmdExecution_t exec, const koCmdArgs& args) override;

    void SetupReloadEngine(const koCmdArgs& args) override;
    bool PostReloadEngine() override;

    void ExecuteTokenizedString(const koCmdArgs& args);
    void ExecuteCommandText(const char* text);
    void InsertCommandText(const char* text);
    void AppendCommandText(const char* text);

    int GetBufferLength() const { return bufferLength; }
    int GetWaitFrames() const { return waitFrames; }
    int GetNumQueuedArgs() const { return queuedArgs.Num(); }
    int GetNumPendingTexts() const { return static_cast<int>(pending.size()); }

private:
    static void ListByFlags(const koCmdArgs& args, int flags);
    static void List_f(const koCmdArgs& args);
    static void SystemList_f(const koCmdArgs& args);
    static void RendererList_f(const koCmdArgs& args);
    static void SoundList_f(const koCmdArgs& args);
    static void GameList_f(const koCmdArgs& args);
    static void ToolList_f(const koCmdArgs& args);
    static void Exec_f(const koCmdArgs& args);
    static void Vstr_f(const koCmdArgs& args);
    static void Echo_f(const koCmdArgs& args);
    static void Parse_f(const koCmdArgs& args);
    static void Wait_f(const koCmdArgs& args);

    static void FreeCommand(commandDef_s* cmd);
    // False, after a warning that drops the rest of the running text, when
    // one more exec or vstr level would pass MAX_EXEC_DEPTH, or the texts the
    // running top-level command brought in would pass MAX_NESTED_TEXTS.
    bool EnterNestedText(const koCmdArgs& args);
    void RemoveFront(int length);
    // Drops the text at the front that runs at `depth` or deeper, the part of
    // an exec'd file still waiting outside the buffer included.
    void DropFrontFrom(int depth);
    void PutFront(const char* text, int length, bool endLine, int depth);
    void InsertText(const char* text, int depth);
    void AppendText(const char* text, int depth);
    // Puts an exec'd file that does not fit the room left in the buffer
    // beside it, ahead of everything buffered.
    void PushPendingText(const char* text, std::size_t length, int depth);
    void PopPendingText();

    commandDef_s* commands;
    int waitFrames;
    int bufferLength;
    // Where the text starts in `bufferText`: lines leave from the front
    // without moving the rest, and inserted text goes in ahead of it.
    int bufferStart;
    char bufferText[MAX_CMD_BUFFER];
    koStr completionKey;
    koList<koStr> completionList;
    koList<koCmdArgs> queuedArgs;
    koCmdArgs reloadArgs;
    // Nesting level of each buffered byte: text an exec or vstr brings in
    // runs one level deeper than the line that asked for it.
    unsigned char bufferDepth[MAX_CMD_BUFFER];
    // Level of the line being run; text buffered meanwhile inherits it.
    int executingDepth;
    // Texts brought in since the last exec or vstr run at the top level.
    int nestedTexts;
    // Whether that command has been warned about either bound already.
    bool warnedDepth;
    bool warnedCount;
    // Exec'd files longer than the room left in the buffer wait beside it
    // whole and run from there a line at a time, in the place the buffer
    // would have given them: each runs once the first `offset` buffered bytes
    // have, ahead of the rest. A file exec'd from one stacks above it, so the
    // last entry is always the one that runs first. Their lines take no room,
    // so what they insert and append finds all of it.
    struct pendingText_t {
        std::string text;
        std::size_t read;  // how much of `text` has run
        int offset;
        int depth;
    };
    std::vector<pendingText_t> pending;
    std::size_t pendingBytes;
};

extern koCmdSystemLocal cmdSystemLocal;

#endif
