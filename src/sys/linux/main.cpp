/*
 * Starts the engine with the program's own name left off its arguments, then runs frames, checking
 * for quit requests.
 */
#include "framework/Common.h"
#include "sys/posix/posix_public.h"

int main(int argc, char** argv) {
    Posix_EarlyInit();
    if (argc > 1) {
        common->Init(argc - 1, const_cast<const char**>(argv + 1), nullptr);
    } else {
        common->Init(0, nullptr, nullptr);
    }
    Posix_LateInit();
    while (true) {
        common->Frame();
        Posix_QuitOnRequest();
    }
}
