/*
 * Keeps one running byte total for all stores: Fits only asks whether more would stay within
 * BOUND, and the total moves when a store calls Count.
 */
#include "framework/AssetMemory.h"

#include <atomic>
#include <string>

namespace koAssetMemory {

namespace {
// Sounds may load on the sound system's thread.
std::atomic<int64_t> held{0};
}  // namespace

bool Fits(int64_t bytes) {
    return bytes >= 0 && bytes <= Left();
}

int64_t Left() {
    const int64_t now = held.load(std::memory_order_relaxed);
    return now < BOUND ? BOUND - now : 0;
}

int64_t Held() {
    return held.load(std::memory_order_relaxed);
}

void Count(int64_t bytes) {
    held.fetch_add(bytes, std::memory_order_relaxed);
}

const char* FullReason() {
    // The static string keeps the returned pointer valid.
    static const std::string reason =
        "the assets loaded would hold more than " + std::to_string(BOUND >> 20) + " MB together";
    return reason.c_str();
}

}  // namespace koAssetMemory
