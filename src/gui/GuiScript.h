#ifndef TW_GUI_GUISCRIPT_H
#define TW_GUI_GUISCRIPT_H

// A list of script statements a window runs on an event. Every list records
// itself in a registry of live lists for as long as it exists, so that a
// window holding a pointer to a freed list can tell and skip it.

class koWindow;

class koGuiScriptList {
public:
    koGuiScriptList();
    virtual ~koGuiScriptList();
    koGuiScriptList(const koGuiScriptList&) = delete;
    koGuiScriptList& operator=(const koGuiScriptList&) = delete;

    virtual void Execute(koWindow* win) = 0;
    // Memory of the list and its statements.
    virtual int Size() const { return static_cast<int>(sizeof(*this)); }

    static bool IsLive(const koGuiScriptList* list);
};

#endif
