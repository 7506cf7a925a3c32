#ifndef TW_LIBRARY_LIBINIT_H
#define TW_LIBRARY_LIBINIT_H

// Start-up and shut-down of the core and math libraries, in their fixed
// order; koLib::Init and koLib::ShutDown run them.
void Lib_Init();
void Lib_ShutDown();

#endif
