#ifndef TW_GUI_GUISCRIPT_H
#define TW_GUI_GUISCRIPT_H

// The statements of a window's event blocks: commands with their
// parameters, and if/else over a compiled window expression. Every list
// records itself in a registry of live lists for as long as it exists, so
// that a script which destroys its own GUI stops at the next statement.

#include "library/List.h"

class koCVar;
class koFile;
class koSoundWorld;
class koParser;
class koWinVar;
class koWindow;

// Trace level of script execution, read by commands, time events and
// event handling.
extern koCVar gui_debugScript;

// Where "localSound" plays: the game's sound world, also while a menu is
// shown. The session points it at its game sound world; while it is null
// local sounds are not played.
extern koSoundWorld* guiGameSoundWorld;

struct koGSWinVar {
    koWinVar* var = nullptr;
    bool own = false;

    // Takes `v` in place of the variable held, freeing that one when owned.
    void Set(koWinVar* v, bool owned);
};

typedef void (*guiScriptHandler_t)(koWindow* window, koList<koGSWinVar>* src);

struct guiCommandDef_t {
    const char* name;
    guiScriptHandler_t handler;
    int minParms;
    int maxParms;
};

class koGuiScriptList;

class koGuiScript {
public:
    koGuiScript();
    ~koGuiScript();
    koGuiScript(const koGuiScript&) = delete;
    koGuiScript& operator=(const koGuiScript&) = delete;

    // Parameters that would pass what all loaded assets may hold are read
    // and dropped.
    bool Parse(koParser* src);
    void Execute(koWindow* win);
    void FixupParms(koWindow* win);
    int Size();
    void WriteToSaveGame(koFile* savefile);
    void ReadFromSaveGame(koFile* savefile);

    void FixupTransition(koWindow* win);

    static const guiCommandDef_t commandList[];
    static const int scriptCommandCount;

    int conditionReg;
    koGuiScriptList* ifList;
    koGuiScriptList* elseList;
    koList<koGSWinVar> parms;
    guiScriptHandler_t handler;
};

class koGuiScriptList {
public:
    koGuiScriptList();
    virtual ~koGuiScriptList();
    koGuiScriptList(const koGuiScriptList&) = delete;
    koGuiScriptList& operator=(const koGuiScriptList&) = delete;

    virtual void Execute(koWindow* win);
    void Append(koGuiScript* gs) { list.Append(gs); }
    int Num() const { return list.Num(); }
    koGuiScript* operator[](int i) const { return list[i]; }
    void FixupParms(koWindow* win);
    // Memory of the list and its statements.
    virtual int Size();
    void WriteToSaveGame(koFile* savefile);
    void ReadFromSaveGame(koFile* savefile);

    // Takes the list and the lists of its statements out of the registry
    // without freeing them: they stop running as if they were gone.
    void Retire();

    // True when the list exists: not null and registered.
    static bool IsValid(const koGuiScriptList* list);
    static bool IsLive(const koGuiScriptList* list) { return IsValid(list); }

private:
    koList<koGuiScript*> list;
};

#endif
