// Replaced by the drop-down console (line ring, drawing, input line and history).
#include "framework/Console.h"

class koConsolePlaceholder : public koConsole {
public:
    void Init() override {}
    void Shutdown() override {}
    void LoadGraphics() override {}
    bool ProcessEvent(const sysEvent_s*, bool) override { return false; }
    bool Active() override { return false; }
    void ClearNotifyLines() override {}
    void Close() override {}
    void Draw(bool) override {}
    void Print(const char*) override {}
};

static koConsolePlaceholder consolePlaceholder;
koConsole* console = &consolePlaceholder;
