#ifndef TW_LIBRARY_LIBINIT_H
#define TW_LIBRARY_LIBINIT_H

// Start-up and shut-down of the core and math libraries, in their fixed
// order. They are the bodies of koLib::Init and koLib::ShutDown, which call
// them once koLib declares those two operations.
void Lib_Init();
void Lib_ShutDown();

#endif
