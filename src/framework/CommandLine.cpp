/*
 * Splits the program's arguments into startup lines and hands them to start-up. ParseCommandLine
 * fills com_consoleLines; the other methods read that shared table at different moments of
 * koCommonLocal::Init: "set" lines as cvars, the first word as a tool or safe-mode request, and
 * finally whole lines as buffered commands. The table must stay filled until AddStartupCommands
 * has queued it, after which ClearCommandLine ends its use.
 */
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/CommonLocal.h"

koCmdArgs com_consoleLines[MAX_CONSOLE_LINES];
int com_numConsoleLines = 0;
bool com_commandLineOverflow = false;

void koCommonLocal::ParseCommandLine(int argc, const char** argv) {
    com_numConsoleLines = 0;
    com_commandLineOverflow = false;
    if (argc < 1 || argv == nullptr) {
        return;
    }
    // Set while the arguments of a line that found no room go by, so that they are not attached to
    // the last line kept.
    bool skipping = false;
    for (int i = 0; i < argc; i++) {
        const char* arg = argv[i] ? argv[i] : "";
        if (arg[0] == '+') {
            if (com_numConsoleLines == MAX_CONSOLE_LINES) {
                com_commandLineOverflow = true;
                skipping = true;
                continue;
            }
            com_consoleLines[com_numConsoleLines] = koCmdArgs();
            com_consoleLines[com_numConsoleLines].AppendArg(arg + 1);
            com_numConsoleLines++;
            skipping = false;
        } else if (!skipping) {
            if (com_numConsoleLines == 0) {
                com_consoleLines[0] = koCmdArgs();
                com_numConsoleLines = 1;
            }
            com_consoleLines[com_numConsoleLines - 1].AppendArg(arg);
        }
    }
}

void koCommonLocal::ClearCommandLine() {
    com_numConsoleLines = 0;
}

void koCommonLocal::StartupVariable(const char* onlyName, bool removeLine) {
    int i = 0;
    while (i < com_numConsoleLines) {
        const koCmdArgs& line = com_consoleLines[i];
        // "set" is compared with case, the cvar name without. Lines passed over keep their place.
        if (line.ArgCount() < 2 || koStr::Cmp(line.GetArg(0), "set") != 0 || line.GetArg(1)[0] == '\0' ||
            (onlyName != nullptr && koStr::Icmp(line.GetArg(1), onlyName) != 0)) {
            i++;
            continue;
        }
        // Must precede the shift below, since line refers to slot i itself. After a removal i
        // stays put, because the next line has moved into that slot.
        cvarSystem->SetCVarString(line.GetArg(1), line.GetArg(2), 0);
        if (removeLine) {
            for (int j = i + 1; j < com_numConsoleLines; j++) {
                com_consoleLines[j - 1] = com_consoleLines[j];
            }
            com_numConsoleLines--;
        } else {
            i++;
        }
    }
}

bool koCommonLocal::SafeMode() {
    for (int i = 0; i < com_numConsoleLines; i++) {
        const char* first = com_consoleLines[i].GetArg(0);
        if (koStr::Icmp(first, "safe") == 0 || koStr::Icmp(first, "cvar_restart") == 0) {
            // Emptied rather than removed, so AddStartupCommands passes over it and the other
            // lines keep their indexes.
            com_consoleLines[i] = koCmdArgs();
            return true;
        }
    }
    return false;
}

void koCommonLocal::CheckToolMode() {
    for (int i = 0; i < com_numConsoleLines; i++) {
        const char* first = com_consoleLines[i].GetArg(0);
        if (koStr::Icmp(first, "guieditor") == 0) {
            com_editors |= EDITOR_GUI;
        } else if (koStr::Icmp(first, "debugger") == 0) {
            com_editors |= EDITOR_DEBUGGER;
        } else if (koStr::Icmp(first, "editor") == 0) {
            com_editors |= EDITOR_RADIANT;
        } else if (koStr::Icmp(first, "materialEditor") == 0) {
            com_editors |= EDITOR_MATERIAL;
        }
        // The first line naming a tool ends the search: "+editor +debugger" sets EDITOR_RADIANT
        // alone. "renderbump" and "dmap" turn fullscreen off without setting an editor bit.
        static const char* const tools[] = {"renderbump", "editor", "guieditor", "debugger", "dmap", "materialEditor"};
        for (const char* tool : tools) {
            if (koStr::Icmp(first, tool) == 0) {
                cvarSystem->SetCVarBool("r_fullscreen", false);
                return;
            }
        }
    }
}

bool koCommonLocal::AddStartupCommands() {
    bool added = false;
    for (int i = 0; i < com_numConsoleLines; i++) {
        const koCmdArgs& line = com_consoleLines[i];
        if (line.ArgCount() == 0) {
            continue;
        }
        // Tests three letters, so "seta" counts as a setting too. Init opens the menu when nothing
        // else was queued.
        if (koStr::Icmpn(line.GetArg(0), "set", 3) != 0) {
            added = true;
        }
        cmdSystem->BufferCommandArgs(EXEC_APPEND, line);
    }
    return added;
}
