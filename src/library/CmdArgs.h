#ifndef TW_LIBRARY_CMDARGS_H
#define TW_LIBRARY_CMDARGS_H

#include <cstddef>

// One command line split into at most 64 arguments held in one 2048-byte
// buffer; a plain value with no heap memory, handed to every command handler.
class koCmdArgs {
public:
    static constexpr int MAX_COMMAND_ARGS = 64;
    static constexpr int MAX_COMMAND_STRING = 2048;

    koCmdArgs() : argc(0) {}
    koCmdArgs(const char* text, bool keepAsStrings) : argc(0) { TokenizeString(text, keepAsStrings); }
    koCmdArgs(const koCmdArgs& other) : argc(0) { *this = other; }
    koCmdArgs& operator=(const koCmdArgs& other);

    int ArgCount() const { return argc; }
    const char* GetArg(int index) const { return (index >= 0 && index < argc) ? argv[index] : ""; }
    const char** GetArgs(int* count) {
        *count = argc;
        return argv;
    }
    // The arguments first..last joined into one shared static buffer.
    const char* Args(int first = 1, int last = -1, bool escape = false) const;

    void TokenizeString(const char* text, bool keepAsStrings);
    void AppendArg(const char* text);

private:
    int argc;
    const char* argv[MAX_COMMAND_ARGS];
    char tokenized[MAX_COMMAND_STRING];

    friend struct koCmdArgsLayout;
};

// Handlers in the game module receive these by value.
struct koCmdArgsLayout {
    static_assert(offsetof(koCmdArgs, argc) == 0, "koCmdArgs::argc offset");
    static_assert(offsetof(koCmdArgs, argv) == 8, "koCmdArgs::argv offset");
    static_assert(offsetof(koCmdArgs, tokenized) == 520, "koCmdArgs::tokenized offset");
    static_assert(sizeof(koCmdArgs) == 2568, "koCmdArgs size");
};

#endif
