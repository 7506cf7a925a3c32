/*
 * Hashes byte blocks and names, and supplies a multiplier for hashing numbers, with keys drawn at
 * random when libsodium starts. Each key is made on first use and then kept, so hashes agree
 * within one run but must not be stored for another. Names are folded to lower case first if
 * asked, then go through koBytesHash.
 */
#include "library/NameHash.h"

#include <sodium.h>

#include <cstring>
#include <string>

namespace {

struct hashKey_t {
    unsigned char bytes[crypto_shorthash_KEYBYTES];
    hashKey_t() {
        if (sodium_init() < 0) {
            // Without the library's random source any fixed key still hashes
            // correctly; only the protection is lost.
            std::memset(bytes, 0x5a, sizeof(bytes));
            return;
        }
        randombytes_buf(bytes, sizeof(bytes));
    }
};

const hashKey_t& Key() {
    static const hashKey_t key;
    return key;
}

struct numberKey_t {
    uint64_t multiplier;
    numberKey_t() {
        multiplier = 0x9E3779B97F4A7C15ull;
        if (sodium_init() >= 0) {
            randombytes_buf(&multiplier, sizeof(multiplier));
        }
        // An odd multiplier is invertible modulo 2^64, so different 64-bit numbers keep different
        // products.
        multiplier |= 1;
    }
};

}  // namespace

uint64_t koNumberHashMultiplier() {
    static const numberKey_t key;
    return key.multiplier;
}

uint64_t koBytesHash(const void* data, size_t length) {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, static_cast<const unsigned char*>(data), length, Key().bytes);
    uint64_t h;
    std::memcpy(&h, out, sizeof(h));
    return h;
}

namespace {

// The keyed hash of a name with each byte folded first.
template <typename Fold>
uint64_t HashFolded(const char* name, const Fold& fold) {
    const size_t length = std::strlen(name);
    unsigned char small[256];
    std::string large;
    unsigned char* folded = small;
    // Names of up to 256 bytes fold on the stack; for longer ones folded points into large, which
    // must live until the hash is done.
    if (length > sizeof(small)) {
        large.resize(length);
        folded = reinterpret_cast<unsigned char*>(&large[0]);
    }
    for (size_t i = 0; i < length; i++) {
        folded[i] = fold(static_cast<unsigned char>(name[i]));
    }
    return koBytesHash(folded, length);
}

}  // namespace

uint64_t koNameHash(const char* name, bool foldCase) {
    if (!foldCase) {
        return koBytesHash(name, std::strlen(name));
    }
    // ASCII letters fold as koStr::Icmp folds them.
    return HashFolded(
        name, [](unsigned int c) { return static_cast<unsigned char>(c - 'A' < 26u ? c + ('a' - 'A') : c); });
}

uint64_t koNameHashFolded(const char* name, const unsigned char* lower) {
    // A zero entry leaves the byte as it is; lower needs an entry for each byte value the name may
    // contain.
    return HashFolded(name, [lower](unsigned char c) { return lower[c] != 0 ? lower[c] : c; });
}
