#ifndef TW_TOOLS_MAPCOMPILER_DMAP_H
#define TW_TOOLS_MAPCOMPILER_DMAP_H

class koCmdArgs;

// Handler of the console command "dmap", registered by the engine core.
void Dmap_f(const koCmdArgs& args);
// Hands the renderer below the map compiler's shadow occluder optimiser; the
// engine core calls it at start-up, beside registering "dmap".
void Dmap_Init();
// The compile itself: options, map name, stages, world file, collision step.
void Dmap(const koCmdArgs& args);
void DmapHelp();
// A map name given on the console is usable when it is a relative name
// without a ".." component.
bool DmapMapNameIsSafe(const char* name);

struct uEntity_s;
bool ProcessModels();
bool ProcessModel(uEntity_s* e, bool floodFill);

#endif
