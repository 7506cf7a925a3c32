#include "library/LibInit.h"

#include "library/Dict.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/math/Math.h"
#include "library/math/Polynomial.h"

void Lib_Init() {
	Swap_Init();
	Mem_Init();
	koStr::InitMemory();
	// HOOK (SIMD processor issue): koSIMD::Init() goes here, between the
	// string memory and the math tables, once the SIMD processor exists.
	koMath::Init();
	koPolynomial::Test();
	koDict::Init();
}

void Lib_ShutDown() {
	koDict::Shutdown();
	koStr::ShutdownMemory();
	// HOOK (SIMD processor issue): koSIMD::Shutdown() goes here.
	Mem_Shutdown();
}
