#ifndef TW_FUZZ_FUZZREPLAY_H
#define TW_FUZZ_FUZZREPLAY_H

#include <cstddef>
#include <cstdint>

struct fuzzReplayTarget_t {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
};

// Ends with a row whose name is null.
extern const fuzzReplayTarget_t fuzzReplayTargets[];

#endif
