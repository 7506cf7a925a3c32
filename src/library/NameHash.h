#ifndef TW_LIBRARY_NAMEHASH_H
#define TW_LIBRARY_NAMEHASH_H

#include <cstddef>
#include <cstdint>

// A keyed hash of a name for tables that files and packets fill: the key is
// drawn at random once per process, so nobody can make up many names that
// share a bucket without seeing the program's memory.
uint64_t koNameHash(const char* name, bool foldCase);

// A random odd multiplier drawn once per process, for multiply-shift hashes
// of numbers that files and packets fill: the top bits of number *
// multiplier choose the bucket, and nobody who cannot see the multiplier can
// aim many numbers at one.
uint64_t koNumberHashMultiplier();

// For standard containers keyed by texts compared without regard to case.
struct koNameHashNoCase {
    size_t operator()(const char* name) const { return static_cast<size_t>(koNameHash(name, true)); }
};

#endif
