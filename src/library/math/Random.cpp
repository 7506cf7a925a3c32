/*
 * Maps the 15-bit draws of wyRandom::Next to floats and integers in a requested range; each range
 * function advances the shared seed once.
 */
#include "library/math/Random.h"

#include "library/Lib.h"
#include "library/math/Vector.h"
#include "sys/Sys.h"

uint32_t wyRandom::seed = 0;

void wyRandom::Init() {
    seed *= static_cast<uint32_t>(koLib::sys->Milliseconds());
}

float wyRandom::flrand() {
    return static_cast<float>(Next()) * (1.0f / 32768.0f) + 0.0f;
}

float wyRandom::flrand(float min, float max) {
    return min + (static_cast<float>(Next()) * (max - min)) * (1.0f / 32768.0f);
}

float wyRandom::flrand(const koVec2& range) {
    return range.x + ((range.y - range.x) * static_cast<float>(Next())) * (1.0f / 32768.0f);
}

int wyRandom::irand(int min, int max) {
    // Widened so that ranges beyond 2^16 values neither overflow nor wrap.
    const int64_t span = static_cast<int64_t>(max) - min + 1;
    // Both ends can come up: for 1 to 6 the span is 6, and the draws 0 and 32767 give 1 and 6.
    return static_cast<int>(min + ((span * Next()) >> 15));
}
