/*
 * Creates the generic processor, publishes it through SIMDProcessor and deletes it again at the
 * end. Init has to come first, as InitProcessor only selects what Init created.
 */
#include "library/simd/Simd.h"

#include "framework/Common.h"
#include "library/Lib.h"
#include "library/simd/Simd_Generic.h"
#include "sys/Sys.h"

koSIMDProcessor* SIMDProcessor = nullptr;
koSIMDProcessor* koSIMD::generic = nullptr;
koSIMDProcessor* koSIMD::processor = nullptr;

void koSIMD::Init() {
    processor = nullptr;
    generic = new koSIMD_Generic;
    SIMDProcessor = generic;
}

void koSIMD::InitProcessor(const char* module, bool forceGeneric) {
    (void)forceGeneric;  // there is no other implementation to choose from
    const int cpuid = koLib::sys->GetProcessorId();

    // Right after Init this equals SIMDProcessor, so nothing is printed.
    koSIMDProcessor* newProcessor = generic;
    if (newProcessor != SIMDProcessor) {
        SIMDProcessor = newProcessor;
        koLib::common->Printf("%s using %s for SIMD processing\n", module, SIMDProcessor->GetName());
    }

    if (cpuid & PROCESSOR_FTZ) {
        koLib::sys->FPU_SetFTZ(true);
        koLib::common->Printf("enabled Flush-To-Zero mode\n");
    }
    if (cpuid & PROCESSOR_DAZ) {
        koLib::sys->FPU_SetDAZ(true);
        koLib::common->Printf("enabled Denormals-Are-Zero mode\n");
    }
}

void koSIMD::Shutdown() {
    // If both pointers named one object, deleting it here and again below would free it twice.
    if (processor != nullptr && processor != generic) {
        delete processor;
    }
    delete generic;
    generic = nullptr;
    processor = nullptr;
    SIMDProcessor = nullptr;
}
