#pragma once

class koCmdArgs;

// Handler of the console command "dmap", registered by the engine core.
void Dmap_f(const koCmdArgs& args);
