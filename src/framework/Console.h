#ifndef TW_FRAMEWORK_CONSOLE_H
#define TW_FRAMEWORK_CONSOLE_H

struct sysEvent_s;

// The drop-down console's interface: the slot order is a binary interface.
class koConsole {
public:
    virtual ~koConsole() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual void LoadGraphics() = 0;
    virtual bool ProcessEvent(const sysEvent_s* event, bool forceAccept) = 0;
    virtual bool Active() = 0;
    virtual void ClearNotifyLines() = 0;
    virtual void Close() = 0;
    virtual void Draw(bool forceFullScreen) = 0;
    virtual void Print(const char* text) = 0;
};

extern koConsole* console;

#endif
