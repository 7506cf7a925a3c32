#ifndef TW_FRAMEWORK_GAMEMODULE_H
#define TW_FRAMEWORK_GAMEMODULE_H

// The engine's side of binding separately built modules. Modules include
// ModuleBoundary.h only.

#include "framework/ModuleBoundary.h"

class koCmdArgs;
class koStr;
template <class T>
class koList;

// Fills the service record every module is handed from the engine's
// current service pointers.
void Com_FillModuleServices(moduleServices_t& services);

// Appends the name unless it is empty or already listed (ignoring case).
void Tarnwick_AddUniqueModuleCandidate(koList<koStr>& list, const char* name);

void Com_ReloadEngine_f(const koCmdArgs& args);

#endif
