#ifndef TW_TOOLS_MAPCOMPILER_DMAP_H
#define TW_TOOLS_MAPCOMPILER_DMAP_H

class koCmdArgs;

// Handler of the console command "dmap", registered by the engine core.
void Dmap_f(const koCmdArgs& args);

#endif
