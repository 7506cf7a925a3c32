#include "support/RealCVars.h"

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "library/Lib.h"

void koRealCVars::Start(bool withStaticVars) {
    savedStatics = koCVar::staticVars;
    cvarSystem = koLib::cvarSystem = &localCVarSystem;
    cmdSystemLocal.Init();
    localCVarSystem.Init();
    if (withStaticVars) {
        koCVar::RegisterStaticVars();
    }
}

void koRealCVars::Stop() {
    localCVarSystem.Shutdown();
    cmdSystemLocal.Shutdown();
    koCVar::ReopenStaticVars();
    // Cvars a test declared while the list was open are gone with the test.
    koCVar::staticVars = savedStatics;
}
