/*
 * Starts the library's parts in a fixed order, the heap before strings and dictionaries, and stops
 * the heap last, after those that were using it.
 */
#include "library/LibInit.h"

#include "library/Dict.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/math/Math.h"
#include "library/math/Polynomial.h"
#include "library/simd/Simd.h"

void Lib_Init() {
    Swap_Init();
    Mem_Init();
    koStr::InitMemory();
    koSIMD::Init();
    koMath::Init();
    koPolynomial::Test();
    koDict::Init();
}

void Lib_ShutDown() {
    koDict::Shutdown();
    koStr::ShutdownMemory();
    koSIMD::Shutdown();
    Mem_Shutdown();
}
