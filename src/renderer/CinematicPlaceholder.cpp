// Replaced by the cinematic player.
#include "renderer/CinematicPlaceholder.h"

// Weak definitions give way to ordinary ones at link time, without a duplicate symbol error.
#define TW_PLACEHOLDER __attribute__((weak))

TW_PLACEHOLDER void koCinematic::InitCinematic() {}
TW_PLACEHOLDER void koCinematic::ShutdownCinematic() {}
TW_PLACEHOLDER koCinematic* koCinematic::Alloc() {
    return new koCinematic;
}
