/*
 * Keeps the list of console commands, buffers command text and runs it line by line, handing each
 * line to a command's function or, failing that, to the cvar system. New text joins the front or
 * back of one character array; a script too long for the room left waits on a stack beside it.
 * Buffered characters and waiting texts carry a nesting depth, which exec and vstr use to stop
 * scripts that keep bringing in more. ExecuteCommandBuffer has to be called repeatedly, since a
 * wait ends the call with text left over. Init empties the buffer, so it comes before any text is
 * added.
 */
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
// The static completion helpers call through cmdSystem while the built-in commands use
// cmdSystemLocal directly, so both must name the same object.
void Cmd_InstallSystem() { cmdSystem = &cmdSystemLocal; }

namespace {

// Marker line that stands for one entry of queuedArgs. It must match the text BufferCommandArgs
// appends, apart from the newline, because ExecuteCommandBuffer compares the whole line exactly.
const char EXEC_TOKENIZED[] = "_execTokenized";

// Length of the first line of `text`: up to a ';' outside quotes, a newline
// or a carriage return, or all of it.
std::size_t LineLength(const char* text, std::size_t length) {
    bool quoted = false;
    std::size_t i;
    for (i = 0; i < length; i++) {
        const char c = text[i];
        // A ';' between quotes belongs to the line: for echo "a;b";wait the result is 10, the
        // index of the second ';', and not 7.
        if (c == '"') {
            quoted = !quoted;
        }
        if (!quoted && c == ';') {
            break;
        }
        // A line end counts even inside quotes, so a missing closing quote spoils one line and not
        // the rest of the script.
        if (c == '\n' || c == '\r') {
            break;
        }
    }
    return i;
}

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

// With stripFolder true the offered names leave out "maps/", so the user types and sees names
// relative to that folder.
void koCmdSystem::ArgCompletion_MapName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "maps/", true, ".map", nullptr);
}

void koCmdSystem::ArgCompletion_SaveGame(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "SaveGames/", true, ".save", nullptr);
}

void koCmdSystem::ArgCompletion_DemoName(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "demos/", true, ".demo", nullptr);
}

// With stripFolder false the folder stays in the offered names, so what the user completes is a
// path that starts with "models/".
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
      bufferStart(0),
      completionList(16),
      queuedArgs(16),
      executingDepth(0),
      nestedTexts(0),
      warnedDepth(false),
      warnedCount(false),
      pendingBytes(0) {
    bufferText[0] = '\0';
    std::memset(bufferDepth, 0, sizeof(bufferDepth));
}

koCmdSystemLocal::~koCmdSystemLocal() {
    completionList.Clear();
    queuedArgs.Clear();
    completionKey.Clear();
}

// Registers the built-in commands and starts with no text buffered or waiting. Calling it again
// adds no second copies, because AddCommand returns early for a name it already has.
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

    // Cache keys built in ArgCompletion_FolderExtension contain a space, so "*" matches none of
    // them and the first completion lists the files.
    completionKey = "*";
    bufferLength = 0;
    bufferStart = 0;
    pending.clear();
    pendingBytes = 0;
}

// Frees the two strings AddCommand copied and then the record. The caller must have unlinked the
// record or read its next pointer first.
void koCmdSystemLocal::FreeCommand(commandDef_s* cmd) {
    Mem_Free(cmd->name);
    Mem_Free(cmd->description);
    delete cmd;
}

void koCmdSystemLocal::Shutdown() {
    for (commandDef_s* cmd = commands; cmd != nullptr;) {
        // The next pointer is read before the record holding it is freed.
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

// The first registration of a name wins: a second one changes nothing and prints a message only if
// its function differs. Name and description are copied, so the caller's strings need not outlive
// the call. New commands go to the head of the list.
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
    // The loop walks the links rather than the records, so removing the head needs no special
    // case: link then points at commands itself.
    for (commandDef_s** link = &commands; *link != nullptr; link = &(*link)->next) {
        commandDef_s* cmd = *link;
        if (koStr::Cmp(cmdName, cmd->name) == 0) {
            *link = cmd->next;
            FreeCommand(cmd);
            return;
        }
    }
}

// Removes every command that shares at least one bit with flags.
void koCmdSystemLocal::RemoveFlaggedCommands(int flags) {
    for (commandDef_s** link = &commands; *link != nullptr;) {
        commandDef_s* cmd = *link;
        if (cmd->flags & flags) {
            *link = cmd->next;
            FreeCommand(cmd);
        } else {
            // The link moves on only past a record that stays. After a removal it already leads to
            // the following record, which must be tested too.
            link = &cmd->next;
        }
    }
}

void koCmdSystemLocal::CommandCompletion(void (*callback)(const char* s)) {
    for (commandDef_s* cmd = commands; cmd != nullptr; cmd = cmd->next) {
        callback(cmd->name);
    }
}

// Only the first command that matches the typed name and has a completion function is asked;
// commands without one are passed over.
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

// Looks for a command first and a cvar second, so a command hides a cvar of the same name. Empty
// arguments, as from a blank line, do nothing.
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
        // The record has just been unlinked, so prev no longer fits the walk; each path from here
        // leaves the loop.
        cmd->next = commands;
        commands = cmd;

        // Cheat and tool commands are refused in multiplayer unless cheats are on. Before a
        // session exists the test passes, so such commands can run during start-up. A refused
        // command does not fall through to the cvars.
        if ((cmd->flags & (CMDF_CHEAT | CMDF_TOOL)) && session != nullptr && session->IsMultiplayer() &&
            !networkStatus->AreCheatsEnabled()) {
            common->Printf("Command '%s' not valid in multiplayer mode.\n", cmd->name);
            return;
        }
        if (cmd->function != nullptr) {
            // The function may remove commands, its own included, so cmd is not touched after the
            // call.
            cmd->function(args);
            return;
        }
        // A command registered without a function still gives the cvar system a chance at the
        // line.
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

// The text takes the depth of the command now running, not one deeper; only exec and vstr add a
// level.
void koCmdSystemLocal::InsertCommandText(const char* text) {
    InsertText(text, executingDepth);
}

void koCmdSystemLocal::AppendCommandText(const char* text) {
    AppendText(text, executingDepth);
}

// Puts text ahead of everything buffered. The caller must have checked that bufferLength plus the
// new total fits MAX_CMD_BUFFER. With bufferStart at 20, "wait" and its newline take 5 characters
// and the buffer then starts at 15.
void koCmdSystemLocal::PutFront(const char* text, int length, bool endLine, int depth) {
    const int total = length + (endLine ? 1 : 0);
    if (bufferStart < total) {
        // The text moves to the end of the array, leaving all the room in
        // front, where the next lines of a long file go too.
        const int start = MAX_CMD_BUFFER - bufferLength;
        // Text and depths are parallel arrays and have to move together; memmove is needed because
        // the old and new places can overlap.
        std::memmove(bufferText + start, bufferText + bufferStart, bufferLength);
        std::memmove(bufferDepth + start, bufferDepth + bufferStart, bufferLength);
        bufferStart = start;
    }
    bufferStart -= total;
    std::memcpy(bufferText + bufferStart, text, length);
    if (endLine) {
        bufferText[bufferStart + length] = '\n';
    }
    // Each character stores its own depth, capped at MAX_EXEC_DEPTH, so the first character left
    // in the buffer always tells the depth of the next line.
    std::memset(bufferDepth + bufferStart, depth > MAX_EXEC_DEPTH ? MAX_EXEC_DEPTH : depth, total);
    bufferLength += total;
    // Offsets count from the front of the buffer, so waiting texts move back by what was put ahead
    // of them and keep their turn.
    for (pendingText_t& p : pending) {
        p.offset += total;
    }
}

void koCmdSystemLocal::InsertText(const char* text, int depth) {
    const std::size_t len = std::strlen(text);
    // The strict comparison keeps a place for the newline PutFront adds: with 10 characters free,
    // a text of 9 fits and one of 10 is dropped whole.
    if (len >= static_cast<std::size_t>(MAX_CMD_BUFFER - bufferLength)) {
        common->Printf("koCmdSystemLocal::InsertText: buffer overflow\n");
        return;
    }
    PutFront(text, static_cast<int>(len), true, depth);
}

// Adds text behind everything else and, unlike InsertText, adds no newline, so the caller ends the
// line. Text that does not fit is dropped whole with a message.
void koCmdSystemLocal::AppendText(const char* text, int depth) {
    int len = static_cast<int>(std::strlen(text));
    if (bufferLength + len > MAX_CMD_BUFFER - 1) {
        common->Printf("koCmdSystemLocal::AppendText: buffer overflow\n");
        return;
    }
    // The total fits but the space behind the text does not suffice, so the text slides down to
    // the start of the array, over the room left by lines already run.
    if (bufferStart + bufferLength + len > MAX_CMD_BUFFER) {
        std::memmove(bufferText, bufferText + bufferStart, bufferLength);
        std::memmove(bufferDepth, bufferDepth + bufferStart, bufferLength);
        bufferStart = 0;
    }
    std::memcpy(bufferText + bufferStart + bufferLength, text, len);
    std::memset(bufferDepth + bufferStart + bufferLength, depth > MAX_EXEC_DEPTH ? MAX_EXEC_DEPTH : depth, len);
    bufferLength += len;
}

void koCmdSystemLocal::RemoveFront(int length) {
    for (pendingText_t& p : pending) {
        // An offset of 12 becomes 7 when 5 characters go. At 0 nothing buffered is ahead of the
        // waiting text any more, and its lines run next.
        p.offset = p.offset > length ? p.offset - length : 0;
    }
    if (length >= bufferLength) {
        bufferLength = 0;
        bufferStart = 0;
        return;
    }
    // The text starts further on rather than moving down: a line costs its
    // own length, not the buffer's, however long the file it came from.
    bufferLength -= length;
    bufferStart += length;
}

// Decides whether an exec or vstr may bring in its text. Two limits apply: how many texts one
// top-level command causes in total, and how deep they nest. On refusal it has already dropped the
// text concerned, and the caller just returns.
bool koCmdSystemLocal::EnterNestedText(const koCmdArgs& args) {
    // Depth 0 means the command came from the top level, so a new count begins and each warning
    // may appear once more.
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
        DropFrontFrom(1);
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
    DropFrontFrom(executingDepth);
    return false;
}

// Drops text from the front for as long as its depth is at least the given one. With depths 2 2 1
// 1 0 in front, a depth of 2 drops two characters and a depth of 1 drops four.
void koCmdSystemLocal::DropFrontFrom(int depth) {
    const unsigned char* depths = bufferDepth + bufferStart;
    int end = 0;
    for (;;) {
        // The last entry of pending has the smallest offset, so the scan stops there first: that
        // text's turn comes before the buffered characters behind it.
        const int limit = pending.empty() ? bufferLength : pending.back().offset;
        while (end < limit && depths[end] >= depth) {
            end++;
        }
        // The scan goes on past a waiting text only if it was reached and is deep enough to be
        // dropped as well. Otherwise that text shields everything behind it.
        if (end < limit || pending.empty() || pending.back().depth < depth) {
            break;
        }
        PopPendingText();
    }
    // Removal waits until the scan is over, because RemoveFront shifts the offsets the loop
    // compares with.
    RemoveFront(end);
}

void koCmdSystemLocal::PushPendingText(const char* text, std::size_t length, int depth) {
    // The limit applies only when another text is already waiting, so a single file is accepted
    // whatever its size. A text counts with its full length until it is popped, however much of it
    // has run.
    if (!pending.empty() && pendingBytes + length > MAX_PENDING_TEXT) {
        common->Printf("koCmdSystemLocal::InsertText: buffer overflow\n");
        return;
    }
    // The new text goes last with offset 0, ahead of the buffer and of older waiting texts, so a
    // nested script runs before the rest of the one that called it.
    pending.push_back(
        pendingText_t{std::string(text, length), 0, 0, depth > MAX_EXEC_DEPTH ? MAX_EXEC_DEPTH : depth});
    pendingBytes += length;
}

void koCmdSystemLocal::PopPendingText() {
    // The size must be taken off while the entry still exists. The caller makes sure pending is
    // not empty.
    pendingBytes -= pending.back().text.size();
    pending.pop_back();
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

// Runs or queues arguments that are already split, so they are not tokenized a second time.
// Inserting is a fatal error: a marker at the front would overtake earlier markers yet take the
// oldest queued arguments.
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

// Runs lines until nothing is left or a wait holds the rest back. Each line is taken out of its
// source before it runs, so text the command inserts lands ahead of the lines that follow.
void koCmdSystemLocal::ExecuteCommandBuffer() {
    // One line is at most the whole buffer; copying it out keeps a full
    // buffer whose last line has no end character safe.
    static char line[MAX_CMD_BUFFER + 1];
    const int outerDepth = executingDepth;

    for (;;) {
        // This comes before the wait test, so a wait is used up only while there is text for it to
        // hold back.
        if (bufferLength == 0 && pending.empty()) {
            break;
        }
        if (waitFrames != 0) {
            waitFrames--;
            break;
        }

        const char* lineText;
        int lineDepth;
        // A waiting text runs when no buffered text is left ahead of it. Text that one of its
        // lines inserts raises the offset again and therefore runs before its next line.
        const bool fromFile = !pending.empty() && pending.back().offset == 0;
        if (fromFile) {
            // The line is cut in place: its end character has run with it.
            pendingText_t& p = pending.back();
            char* text = &p.text[p.read];
            const std::size_t length = LineLength(text, p.text.size() - p.read);
            text[length] = '\0';
            // Steps over the end character too. On a last line without one, read ends up past the
            // size, which the later test accepts as finished.
            p.read += length + 1;
            lineText = text;
            lineDepth = p.depth;
        } else {
            // Buffered text ahead of a waiting file always ends in a newline,
            // so no line reaches into the file's place.
            const int end = pending.empty() ? bufferLength : pending.back().offset;
            const int length = static_cast<int>(LineLength(bufferText + bufferStart, end));
            std::memcpy(line, bufferText + bufferStart, length);
            line[length] = '\0';
            lineText = line;
            // The depth has to be read before RemoveFront moves bufferStart past the line.
            lineDepth = bufferDepth[bufferStart];
            RemoveFront(length < end ? length + 1 : length);
        }

        koCmdArgs args;
        if (std::strcmp(lineText, EXEC_TOKENIZED) == 0) {
            // Typed by hand with nothing queued, the line runs nothing.
            if (queuedArgs.Num() != 0) {
                args = queuedArgs[0];
                queuedArgs.RemoveIndex(0);
            }
        } else {
            args.TokenizeString(lineText, false);
        }
        // A finished text is popped only after tokenizing, since lineText points into it, but
        // before the command runs, since the command may push a new text on top.
        if (fromFile && pending.back().read >= pending.back().text.size()) {
            PopPendingText();
        }
        executingDepth = lineDepth;
        ExecuteTokenizedString(args);
        // The depth goes back to the value on entry, not to 0, because a command may itself call
        // this method while it is running.
        executingDepth = outerDepth;
    }
}

// Offers folders and files that could complete the first argument. The extensions follow
// stripFolder and must end with a null pointer, which is what stops the reading loop.
void koCmdSystemLocal::ArgCompletion_FolderExtension(const koCmdArgs& args, void (*callback)(const char* s),
                                                     const char* folder, bool stripFolder, ...) {
    koStr key = args.GetArg(0);
    key += " ";
    if (args.ArgCount() >= 2) {
        key += args.GetArg(1);
    }

    // The listing is kept for as long as the typed text stays the same, so repeated completion
    // does not search the files again. Files added meanwhile show up once the text changes.
    if (key.Icmp(completionKey.c_str()) != 0) {
        completionKey = key;
        completionList.Clear();

        koStr path;
        koStr(args.GetArg(1)).ExtractFilePath(path);
        // With stripFolder the typed path is relative to folder, so "sub/" under "maps/" becomes
        // "maps/sub/". Without it a typed path already contains the folder, which is added only
        // when no path was typed.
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
                // The slash marks the entry as a folder and lets the user go on completing inside
                // it.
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

// Queues the reloadEngine command and keeps args until PostReloadEngine puts them in the buffer.
void koCmdSystemLocal::SetupReloadEngine(const koCmdArgs& args) {
    BufferCommandText(EXEC_APPEND, "reloadEngine\n");
    reloadArgs = args;
}

bool koCmdSystemLocal::PostReloadEngine() {
    if (reloadArgs.ArgCount() == 0) {
        return false;
    }
    BufferCommandArgs(EXEC_APPEND, reloadArgs);
    // Cleared so the saved command is queued once; a further call finds no arguments and returns
    // false.
    reloadArgs = koCmdArgs();
    return true;
}

// ---------------------------------------------------------------------------
// Built-in commands

void koCmdSystemLocal::ListByFlags(const koCmdArgs& args, int flags) {
    koStr match;
    if (args.ArgCount() > 1) {
        match = args.Args(1, -1, false);
        // The words after the command form one pattern without spaces.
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
    // Running a command moves it within the list, so the order is made here, on pointers, without
    // touching the list itself. Names equal but for case keep their list order.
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
    // Asked before the file is read, so a refused exec costs no file access. An exec whose file
    // then proves missing still counts towards the limit.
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
    koCmdSystemLocal& self = cmdSystemLocal;
    const char* text = static_cast<const char*>(buffer);
    const std::size_t length = std::strlen(text);
    const int depth = self.executingDepth + 1;
    // Mends a fault: a file longer than the room left in the buffer was
    // dropped whole, the user's own configuration among them; it now waits
    // beside the buffer and runs from there in the same order.
    if (length < static_cast<std::size_t>(MAX_CMD_BUFFER - self.bufferLength)) {
        self.InsertText(text, depth);
    } else {
        self.PushPendingText(text, length, depth);
    }
    // Both ways copy the text, so the file's buffer can be freed before any of its lines run.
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
    // AppendText adds no line end, so without this newline the next text appended would continue
    // the cvar's last line.
    text += "\n";
    cmdSystemLocal.AppendText(text.c_str(), cmdSystemLocal.executingDepth + 1);
}

void koCmdSystemLocal::Echo_f(const koCmdArgs& args) {
    koStr text;
    for (int i = 1; i < args.ArgCount(); i++) {
        text += args.GetArg(i);
        text += " ";
    }
    // The text is passed as an argument and not as the format, so a percent sign in it prints as
    // typed.
    common->Printf("%s\n", text.c_str());
}

void koCmdSystemLocal::Parse_f(const koCmdArgs& args) {
    for (int i = 0; i < args.ArgCount(); i++) {
        common->Printf("%i: %s\n", i, args.GetArg(i));
    }
}

void koCmdSystemLocal::Wait_f(const koCmdArgs& args) {
    if (args.ArgCount() == 2) {
        // Text that is no number reads as 0 and sets no wait. With "wait 3" this call ends with
        // the count at 2, the next two calls bring it to 0 and run nothing, and the one after runs
        // the rest.
        long frames = std::strtol(args.GetArg(1), nullptr, 10);
        // A negative count would stall every later command for good.
        cmdSystemLocal.waitFrames = frames < 0 ? 0 : (frames > 0x7fffffff ? 0x7fffffff : static_cast<int>(frames));
    } else {
        // The loop in ExecuteCommandBuffer takes this down to 0 and returns, so the remaining
        // lines run on its next call.
        cmdSystemLocal.waitFrames = 1;
    }
    // Text that waits hands the frame back, so a script looping through wait
    // is no runaway nesting: what is left starts over at the top level.
    std::memset(cmdSystemLocal.bufferDepth + cmdSystemLocal.bufferStart, 0, cmdSystemLocal.bufferLength);
    // Waiting texts keep their depth outside bufferDepth and need their own reset.
    for (pendingText_t& p : cmdSystemLocal.pending) {
        p.depth = 0;
    }
}
