// The slots through which every floor reaches the engine core's services.
// They sit on the lowest floor, with the interfaces they point to, so the
// platform and the services floor link without the floors that implement
// them; the programs' start-up fills them (EngineWiring.cpp).
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"

koCommon* common = nullptr;
koCVarSystem* cvarSystem = nullptr;
koCmdSystem* cmdSystem = nullptr;
koFileSystem* fileSystem = nullptr;

// Every cvar a file declares joins this list as the program starts, on
// whichever floor the file lies; the cvar system registers the list.
koCVar* koCVar::staticVars = nullptr;
