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
    // Static cvars that later tests read must not point at freed records.
    localCVarSystem.DetachStaticVars(savedStatics);
    localCVarSystem.Shutdown();
    cmdSystemLocal.Shutdown();
    koCVar::staticVars = savedStatics;
}
