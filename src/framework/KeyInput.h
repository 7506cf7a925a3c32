#ifndef TW_FRAMEWORK_KEYINPUT_H
#define TW_FRAMEWORK_KEYINPUT_H

// Key state and bindings.
class koKeyInput {
public:
    static void Init();
    static void Shutdown();
    static void PreliminaryKeyEvent(int keyNum, bool down);
    static void ClearStates();
};

#endif
