// Replaced by the user command generator (mouse, keys and the per-tic command).
#include "framework/UsercmdGen.h"

class koUsercmdGenPlaceholder : public koUsercmdGen {
public:
    void Init() override {}
    void InitForNewMap() override {}
    void Shutdown() override {}
    void Clear() override {}
    void ClearAngles() override {}
    void InhibitUsercmd(inhibit_t, bool) override {}
    usercmd_t TicCmd(int) override { return usercmd_t{}; }
    void UsercmdInterrupt() override {}
    int CommandStringUsercmdData(const char*) override { return 0; }
    int GetNumUserCommands() override { return 0; }
    // An empty string rather than null, so the result can be read as text.
    const char* GetUserCommandName(int) override { return ""; }
    // Writes through all four pointers unconditionally; none may be null.
    void MouseState(int* x, int* y, int* button, bool* down) override {
        *x = *y = *button = 0;
        *down = false;
    }
    int ButtonState(int) override { return 0; }
    int KeyState(int) override { return 0; }
    usercmd_t GetDirectUsercmd() override { return usercmd_t{}; }
};

static koUsercmdGenPlaceholder usercmdGenPlaceholder;
// Bound at definition, so no install call has to come first.
koUsercmdGen* usercmdGen = &usercmdGenPlaceholder;
