#include "framework/CmdSystemLocal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "framework/NetworkStatus.h"
#include "framework/Session.h"
#include "library/Heap.h"

koCmdSystemLocal cmdSystemLocal;
void Cmd_InstallSystem() { cmdSystem = &cmdSystemLocal; }

namespace {

const char EXEC_TOKENIZED[] = "_execTokenized";

}  // namespace

// ---------------------------------------------------------------------------
// Completion helpers shared by the static completion functions

void koCmdSystem::ArgCompletion_Boolean(const koCmdArgs& args, void (*callback)(const char* s)) {
    OfferString(args, callback, "0");
    OfferString(args, callback, "1");
}

void koCmdSystem::ArgCompletion_FileName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", true, "", nullptr);
}

void koCmdSystem::ArgCompletion_ConfigName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", true, ".cfg", nullptr);
}

void koCmdSystem::ArgCompletion_MapName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "maps/", true, ".map", nullptr);
}

void koCmdSystem::ArgCompletion_SaveGame(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "SaveGames/", true, ".save", nullptr);
}

void koCmdSystem::ArgCompletion_DemoName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "demos/", true, ".demo", nullptr);
}

void koCmdSystem::ArgCompletion_ModelName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "models/", false, ".lwo", ".ase", ".md5mesh", ".ma",
                                             nullptr);
}

void koCmdSystem::ArgCompletion_ImageName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", false, ".tga", ".dds", ".jpg", ".pcx", nullptr);
}

void koCmdSystem::ArgCompletion_SoundName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "sound/", false, ".wav", ".ogg", nullptr);
}

void koCmdSystem::ArgCompletion_VideoName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "video/", false, ".roq", nullptr);
}

// ---------------------------------------------------------------------------
// koCmdSystemLocal

koCmdSystemLocal::koCmdSystemLocal()
    : commands(nullptr),
      waitFrames(0),
      bufferLength(0),
      completionList(16),
      queuedArgs(16),
      executingDepth(0),
      nestedTexts(0),
      warnedDepth(false),
      warnedCount(false) {
    bufferText[0] = '\0';
    std::memset(bufferDepth, 0, sizeof(bufferDepth));
}

koCmdSystemLocal::~koCmdSystemLocal() {
    completionList.Clear();
    queuedArgs.Clear();
    completionKey.Clear();
}

void koCmdSystemLocal::Init() {
    AddCommand("listCmds", List_f, CMDF_SYSTEM, "lists commands");
    AddCommand("listSystemCmds", SystemList_f, CMDF_SYSTEM, "lists system commands");
    AddCommand("listRendererCmds", RendererList_f, CMDF_SYSTEM, "lists renderer commands");
    AddCommand("listSoundCmds", SoundList_f, CMDF_SYSTEM, "lists sound commands");
    AddCommand("listGameCmds", GameList_f, CMDF_SYSTEM, "lists game commands");
    AddCommand("listToolCmds", ToolList_f, CMDF_SYSTEM, "lists tool commands");
    AddCommand("exec", Exec_f, CMDF_SYSTEM, "executes a config file", ArgCompletion_ConfigName);
    AddCommand("vstr", Vstr_f, CMDF_SYSTEM, "inserts the current value of a cvar as command text");
    AddCommand("echo", Echo_f, CMDF_SYSTEM, "prints text");
    AddCommand("parse", Parse_f, CMDF_SYSTEM, "prints tokenized string");
    AddCommand("wait", Wait_f, CMDF_SYSTEM, "delays remaining buffered commands one or more frames");

    completionKey = "*";
    bufferLength = 0;
}

void koCmdSystemLocal::FreeCommand(commandDef_s* cmd) {
    Mem_Free(cmd->name);
    Mem_Free(cmd->description);
    delete cmd;
}

void koCmdSystemLocal::Shutdown() {
    for (commandDef_s* cmd = commands; cmd != nullptr;) {
        commandDef_s* next = cmd->next;
        FreeCommand(cmd);
        cmd = next;
    }
    commands = nullptr;
    completionKey.Clear();
    completionList.Clear();
    queuedArgs.Clear();
    reloadArgs = koCmdArgs();
}

void koCmdSystemLocal::AddCommand(const char* cmdName, cmdFunction_t function, int flags, const char* description,
                                  argCompletion_t argCompletion) {
    for (commandDef_s* cmd = commands; cmd != nullptr; cmd = cmd->next) {
        if (koStr::Cmp(cmdName, cmd->name) == 0) {
            if (function != cmd->function) {
                common->Printf("koCmdSystemLocal::AddCommand: %s already defined\n", cmdName);
            }
            return;
        }
    }
    commandDef_s* cmd = new commandDef_s;
    cmd->name = Mem_CopyString(cmdName);
    cmd->function = function;
    cmd->completion = argCompletion;
    cmd->flags = flags;
    cmd->description = Mem_CopyString(description ? description : "");
    cmd->next = commands;
    commands = cmd;
}

void koCmdSystemLocal::RemoveCommand(const char* cmdName) {
    for (commandDef_s** link = &commands; *link != nullptr; link = &(*link)->next) {
        commandDef_s* cmd = *link;
        if (koStr::Cmp(cmdName, cmd->name) == 0) {
            *link = cmd->next;
            FreeCommand(cmd);
            return;
        }
    }
}

void koCmdSystemLocal::RemoveFlaggedCommands(int flags) {
    for (commandDef_s** link = &commands; *link != nullptr;) {
        commandDef_s* cmd = *link;
        if (cmd->flags & flags) {
            *link = cmd->next;
            FreeCommand(cmd);
        } else {
            link = &cmd->next;
        }
    }
}

void koCmdSystemLocal::CommandCompletion(void (*callback)(const char* s)) {
    for (commandDef_s* cmd = commands; cmd != nullptr; cmd = cmd->next) {
        callback(cmd->name);
    }
}

void koCmdSystemLocal::ArgCompletion(const char* cmdString, void (*callback)(const char* s)) {
    koCmdArgs args;
    args.TokenizeString(cmdString, false);
    for (commandDef_s* cmd = commands; cmd != nullptr; cmd = cmd->next) {
        if (cmd->completion == nullptr) {
            continue;
        }
        if (koStr::Icmp(args.GetArg(0), cmd->name) == 0) {
            cmd->completion(args, callback);
            break;
        }
    }
}

void koCmdSystemLocal::ExecuteTokenizedString(const koCmdArgs& args) {
    if (args.ArgCount() == 0) {
        return;
    }

    for (commandDef_s** prev = &commands; *prev != nullptr; prev = &(*prev)->next) {
        commandDef_s* cmd = *prev;
        if (koStr::Icmp(args.GetArg(0), cmd->name) != 0) {
            continue;
        }
        // Most recently used commands move to the front.
        *prev = cmd->next;
        cmd->next = commands;
        commands = cmd;

        if ((cmd->flags & (CMDF_CHEAT | CMDF_TOOL)) && session != nullptr && session->IsMultiplayer() &&
            !networkStatus->AreCheatsEnabled()) {
            common->Printf("Command '%s' not valid in multiplayer mode.\n", cmd->name);
            return;
        }
        if (cmd->function != nullptr) {
            cmd->function(args);
            return;
        }
        break;
    }

    if (!cvarSystem->Command(args)) {
        common->Printf("Unknown command '%s'\n", args.GetArg(0));
    }
}

void koCmdSystemLocal::ExecuteCommandText(const char* text) {
    koCmdArgs args;
    args.TokenizeString(text, false);
    ExecuteTokenizedString(args);
}

void koCmdSystemLocal::InsertCommandText(const char* text) {
    InsertText(text, executingDepth);
}

void koCmdSystemLocal::AppendCommandText(const char* text) {
    AppendText(text, executingDepth);
}

void koCmdSystemLocal::InsertText(const char* text, int depth) {
    int len = static_cast<int>(std::strlen(text)) + 1;
    if (len + bufferLength > MAX_CMD_BUFFER) {
        common->Printf("koCmdSystemLocal::InsertText: buffer overflow\n");
        return;
    }
    std::memmove(bufferText + len, bufferText, bufferLength);
    std::memmove(bufferDepth + len, bufferDepth, bufferLength);
    std::memcpy(bufferText, text, len - 1);
    bufferText[len - 1] = '\n';
    std::memset(bufferDepth, depth > MAX_EXEC_DEPTH ? MAX_EXEC_DEPTH : depth, len);
    bufferLength += len;
}

void koCmdSystemLocal::AppendText(const char* text, int depth) {
    int len = static_cast<int>(std::strlen(text));
    if (bufferLength + len > MAX_CMD_BUFFER - 1) {
        common->Printf("koCmdSystemLocal::AppendText: buffer overflow\n");
        return;
    }
    std::memcpy(bufferText + bufferLength, text, len);
    std::memset(bufferDepth + bufferLength, depth > MAX_EXEC_DEPTH ? MAX_EXEC_DEPTH : depth, len);
    bufferLength += len;
}

void koCmdSystemLocal::RemoveFront(int length) {
    if (length >= bufferLength) {
        bufferLength = 0;
        return;
    }
    bufferLength -= length;
    std::memmove(bufferText, bufferText + length, bufferLength);
    std::memmove(bufferDepth, bufferDepth + length, bufferLength);
}

bool koCmdSystemLocal::EnterNestedText(const koCmdArgs& args) {
    if (executingDepth == 0) {
        nestedTexts = 0;
        warnedDepth = false;
        warnedCount = false;
    }
    if (nestedTexts >= MAX_NESTED_TEXTS) {
        if (!warnedCount) {
            common->Warning(
                "%s %s: more than %d execs and vstrs from one command, the rest of its text is dropped",
                args.GetArg(0), args.GetArg(1), MAX_NESTED_TEXTS);
            warnedCount = true;
        }
        // Everything the command brought in that has not run yet sits at the
        // front of the buffer, above the top level.
        int end = 0;
        while (end < bufferLength && bufferDepth[end] > 0) {
            end++;
        }
        RemoveFront(end);
        return false;
    }
    if (executingDepth < MAX_EXEC_DEPTH) {
        nestedTexts++;
        return true;
    }
    // A tree of texts reaches the bottom once on every branch; one warning
    // a command says enough.
    if (!warnedDepth) {
        common->Warning("%s %s: nested more than %d deep, the rest of that text is dropped", args.GetArg(0),
                        args.GetArg(1), MAX_EXEC_DEPTH);
        warnedDepth = true;
    }
    // The running text, and whatever it brought in ahead of its rest, sits at
    // the front of the buffer at this level or deeper.
    int end = 0;
    while (end < bufferLength && bufferDepth[end] >= executingDepth) {
        end++;
    }
    RemoveFront(end);
    return false;
}

void koCmdSystemLocal::BufferCommandText(cmdExecution_t exec, const char* text) {
    switch (exec) {
        case EXEC_NOW:
            ExecuteCommandText(text);
            break;
        case EXEC_INSERT:
            InsertCommandText(text);
            break;
        case EXEC_APPEND:
            AppendCommandText(text);
            break;
        default:
            common->FatalError("koCmdSystemLocal::BufferCommandText: bad exec type");
    }
}

void koCmdSystemLocal::BufferCommandArgs(cmdExecution_t exec, const koCmdArgs& args) {
    switch (exec) {
        case EXEC_NOW:
            if (args.ArgCount() != 0) {
                ExecuteTokenizedString(args);
            }
            break;
        case EXEC_APPEND:
            AppendCommandText("_execTokenized\n");
            queuedArgs.Append(args);
            break;
        default:
            common->FatalError("koCmdSystemLocal::BufferCommandArgs: bad exec type");
    }
}

void koCmdSystemLocal::ExecuteCommandBuffer() {
    // One line is at most the whole buffer; copying it out keeps a full
    // buffer whose last line has no end character safe.
    static char line[MAX_CMD_BUFFER + 1];
    const int outerDepth = executingDepth;

    while (bufferLength != 0) {
        if (waitFrames != 0) {
            waitFrames--;
            break;
        }

        int quotes = 0;
        int i;
        for (i = 0; i < bufferLength; i++) {
            char c = bufferText[i];
            if (c == '"') {
                quotes++;
            }
            if ((quotes & 1) == 0 && c == ';') {
                break;
            }
            if (c == '\n' || c == '\r') {
                break;
            }
        }
        std::memcpy(line, bufferText, i);
        line[i] = '\0';
        const int lineDepth = bufferDepth[0];
        RemoveFront(i + 1);

        executingDepth = lineDepth;
        if (std::strcmp(line, EXEC_TOKENIZED) == 0) {
            // Typed by hand with nothing queued, the line runs nothing.
            if (queuedArgs.Num() != 0) {
                koCmdArgs args = queuedArgs[0];
                queuedArgs.RemoveIndex(0);
                ExecuteTokenizedString(args);
            }
        } else {
            koCmdArgs args;
            args.TokenizeString(line, false);
            ExecuteTokenizedString(args);
        }
        executingDepth = outerDepth;
    }
}

void koCmdSystemLocal::ArgCompletion_FolderExtension(const koCmdArgs& args, void (*callback)(const char* s),
                                                     const char* folder, bool stripFolder, ...) {
    koStr key = args.GetArg(0);
    key += " ";
    if (args.ArgCount() >= 2) {
        key += args.GetArg(1);
    }

    if (key.Icmp(completionKey.c_str()) != 0) {
        completionKey = key;
        completionList.Clear();

        koStr path;
        koStr(args.GetArg(1)).ExtractFilePath(path);
        if (stripFolder || path.Length() == 0) {
            koStr full = folder;
            full += path;
            path = full;
        }
        path.StripTrailing('/');

        auto addEntries = [&](const char* extension, bool folders) {
            koFileList* names = fileSystem->ListFiles(path.c_str(), extension, true, true);
            if (names == nullptr) {
                return;
            }
            for (int i = 0; i < names->GetNumFiles(); i++) {
                koStr name = names->GetFile(i);
                if (stripFolder) {
                    name.StripLeading(folder);
                    name.StripTrailing(folder);
                } else {
                    name.StripLeading("/");
                    name.StripTrailing("/");
                }
                koStr entry = args.GetArg(0);
                entry += " ";
                entry += name;
                if (folders) {
                    entry += "/";
                }
                completionList.Append(entry);
            }
            fileSystem->FreeFileList(names);
        };

        addEntries("/", true);

        va_list argPtr;
        // The interface fixes a bool as the last named parameter. On this
        // platform va_start finds the variable arguments from the register
        // save area, whatever that parameter's type, so the promotion clang
        // warns about changes nothing here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
        va_start(argPtr, stripFolder);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
        for (const char* extension = va_arg(argPtr, const char*); extension != nullptr;
             extension = va_arg(argPtr, const char*)) {
            addEntries(extension, false);
        }
        va_end(argPtr);
    }

    for (int i = 0; i < completionList.Num(); i++) {
        callback(completionList[i].c_str());
    }
}

void koCmdSystemLocal::ArgCompletion_DeclName(const koCmdArgs& args, void (*callback)(const char* s), int type) {
    if (declManager == nullptr) {
        return;
    }
    int num = declManager->GetNumDecls(static_cast<declType_t>(type));
    for (int i = 0; i < num; i++) {
        const koDecl* decl = declManager->DeclByIndex(static_cast<declType_t>(type), i, false);
        // Mends a fault: a declaration the manager could not give back was read
        // through a null pointer.
        if (decl == nullptr) {
            continue;
        }
        OfferString(args, callback, decl->GetName());
    }
}

void koCmdSystemLocal::SetupReloadEngine(const koCmdArgs& args) {
    BufferCommandText(EXEC_APPEND, "reloadEngine\n");
    reloadArgs = args;
}

bool koCmdSystemLocal::PostReloadEngine() {
    if (reloadArgs.ArgCount() == 0) {
        return false;
    }
    BufferCommandArgs(EXEC_APPEND, reloadArgs);
    reloadArgs = koCmdArgs();
    return true;
}

// ---------------------------------------------------------------------------
// Built-in commands

void koCmdSystemLocal::ListByFlags(const koCmdArgs& args, int flags) {
    koStr match;
    if (args.ArgCount() > 1) {
        match = args.Args(1, -1, false);
        match.Replace(" ", "");
    }

    std::vector<const commandDef_s*> list;
    for (const commandDef_s* cmd = cmdSystemLocal.commands; cmd != nullptr; cmd = cmd->next) {
        if (!(cmd->flags & flags)) {
            continue;
        }
        if (match.Length() && !koStr::Filter(match.c_str(), cmd->name, false)) {
            continue;
        }
        list.push_back(cmd);
    }
    std::stable_sort(list.begin(), list.end(), [](const commandDef_s* a, const commandDef_s* b) {
        return koStr::Icmp(a->name, b->name) < 0;
    });
    for (const commandDef_s* cmd : list) {
        common->Printf("  %-21s %s\n", cmd->name, cmd->description);
    }
    common->Printf("%i commands\n", static_cast<int>(list.size()));
}

void koCmdSystemLocal::List_f(const koCmdArgs& args) {
    ListByFlags(args, CMDF_ALL);
}

void koCmdSystemLocal::SystemList_f(const koCmdArgs& args) {
    ListByFlags(args, CMDF_SYSTEM);
}

void koCmdSystemLocal::RendererList_f(const koCmdArgs& args) {
    ListByFlags(args, CMDF_RENDERER);
}

void koCmdSystemLocal::SoundList_f(const koCmdArgs& args) {
    ListByFlags(args, CMDF_SOUND);
}

void koCmdSystemLocal::GameList_f(const koCmdArgs& args) {
    ListByFlags(args, CMDF_GAME);
}

void koCmdSystemLocal::ToolList_f(const koCmdArgs& args) {
    ListByFlags(args, CMDF_TOOL);
}

void koCmdSystemLocal::Exec_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("exec <filename> : execute a script file\n");
        return;
    }
    if (!cmdSystemLocal.EnterNestedText(args)) {
        return;
    }

    koStr filename = args.GetArg(1);
    filename.DefaultFileExtension(".cfg");
    void* buffer = nullptr;
    fileSystem->ReadFile(filename.c_str(), &buffer, nullptr);
    if (buffer == nullptr) {
        common->Printf("couldn't exec %s\n", args.GetArg(1));
        return;
    }
    common->Printf("execing %s\n", args.GetArg(1));
    cmdSystemLocal.InsertText(static_cast<const char*>(buffer), cmdSystemLocal.executingDepth + 1);
    fileSystem->FreeFile(buffer);
}

void koCmdSystemLocal::Vstr_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("vstr <variablename> : execute a variable command\n");
        return;
    }
    if (!cmdSystemLocal.EnterNestedText(args)) {
        return;
    }
    koStr text = cvarSystem->GetCVarString(args.GetArg(1));
    text += "\n";
    cmdSystemLocal.AppendText(text.c_str(), cmdSystemLocal.executingDepth + 1);
}

void koCmdSystemLocal::Echo_f(const koCmdArgs& args) {
    koStr text;
    for (int i = 1; i < args.ArgCount(); i++) {
        text += args.GetArg(i);
        text += " ";
    }
    common->Printf("%s\n", text.c_str());
}

void koCmdSystemLocal::Parse_f(const koCmdArgs& args) {
    for (int i = 0; i < args.ArgCount(); i++) {
        common->Printf("%i: %s\n", i, args.GetArg(i));
    }
}

void koCmdSystemLocal::Wait_f(const koCmdArgs& args) {
    if (args.ArgCount() == 2) {
        long frames = std::strtol(args.GetArg(1), nullptr, 10);
        // A negative count would stall every later command for good.
        cmdSystemLocal.waitFrames = frames < 0 ? 0 : (frames > 0x7fffffff ? 0x7fffffff : static_cast<int>(frames));
    } else {
        cmdSystemLocal.waitFrames = 1;
    }
    // Text that waits hands the frame back, so a script looping through wait
    // is no runaway nesting: what is left starts over at the top level.
    std::memset(cmdSystemLocal.bufferDepth, 0, cmdSystemLocal.bufferLength);
}
