#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"

// The global interface pointers; each subsystem's implementation points its
// own at its one object.
koCommon* common = nullptr;
koCVarSystem* cvarSystem = nullptr;
koFileSystem* fileSystem = nullptr;
