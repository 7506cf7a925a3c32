#ifndef TW_FRAMEWORK_ASSETMEMORY_H
#define TW_FRAMEWORK_ASSETMEMORY_H

#include <cstdint>

// What the largest stores of loaded assets hold together: the images'
// texture memory, decoded sound (twice: the sound device keeps a copy of its
// own), model geometry, entities' model instances, lights' lit and shadow
// triangles, materials, the kept text of declarations and the language
// table. Each store has a bound of its own, far above a real game's need;
// but a pack of a few megabytes can fill every store at once, and their
// bounds add up to several gigabytes. So what they hold together has one
// bound as well: each store asks here before it takes more, and counts here
// what it takes and gives back.
namespace koAssetMemory {

constexpr int64_t BOUND = int64_t{1280} << 20;

// Whether `bytes` more fit within the bound.
bool Fits(int64_t bytes);
// What is still free (never below 0).
int64_t Left();
int64_t Held();
// Counts bytes taken (positive) or given back (negative).
void Count(int64_t bytes);
// Why a store refuses when the bound, not its own, is met.
const char* FullReason();

}  // namespace koAssetMemory

#endif
