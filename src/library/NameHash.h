#ifndef TW_LIBRARY_NAMEHASH_H
#define TW_LIBRARY_NAMEHASH_H

#include <cstddef>
#include <cstdint>
#include <string>

// A keyed hash of a name for tables that files and packets fill: the key is
// drawn at random once per process, so nobody can make up many names that
// share a bucket without seeing the program's memory.
uint64_t koNameHash(const char* name, bool foldCase);

// A random odd multiplier drawn once per process, for multiply-shift hashes
// of numbers that files and packets fill: the top bits of number *
// multiplier choose the bucket, and nobody who cannot see the multiplier can
// aim many numbers at one.
uint64_t koNumberHashMultiplier();

// The keyed hash of a name with each byte first mapped through `lower` (a
// table of 256; a byte it maps to 0 stays as it is).
uint64_t koNameHashFolded(const char* name, const unsigned char* lower);

// The keyed hash of bytes of any value, NULs included.
uint64_t koBytesHash(const void* data, size_t length);

// For standard containers keyed by texts compared as they stand.
struct koTextHash {
    size_t operator()(const std::string& text) const {
        return static_cast<size_t>(koBytesHash(text.data(), text.size()));
    }
};

// For standard containers keyed by numbers that files and packets fill.
struct koNumberHash {
    size_t operator()(uint64_t number) const {
        const unsigned __int128 product = static_cast<unsigned __int128>(number) * koNumberHashMultiplier();
        return static_cast<size_t>(static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product));
    }
};

// For standard containers keyed by texts compared without regard to case.
struct koNameHashNoCase {
    size_t operator()(const char* name) const { return static_cast<size_t>(koNameHash(name, true)); }
};

#endif
