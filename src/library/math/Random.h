#ifndef TW_LIBRARY_MATH_RANDOM_H
#define TW_LIBRARY_MATH_RANDOM_H

#include <cstdint>

class koVec2;

// Small per-object generator: copied freely, one 32-bit seed.
class koRandom {
public:
    static constexpr int MAX_RAND = 0x7FFF;

    explicit koRandom(int seed = 0) : seed(seed) {}

    void SetSeed(int newSeed) { seed = newSeed; }
    int GetSeed() const { return seed; }

    int NextInt() {
        seed = static_cast<int>(69069u * static_cast<uint32_t>(seed) + 1u);
        return seed & MAX_RAND;
    }
    // 0 without drawing for max <= 0, where a remainder has no meaning.
    int NextInt(int max) {
        if (max <= 0) {
            return 0;
        }
        return NextInt() % max;
    }
    float NextFloat() { return static_cast<float>(NextInt()) * (1.0f / 32768.0f); }
    float NextSignedFloat() { return 2.0f * (NextFloat() - 0.5f); }

private:
    int seed;
};
static_assert(sizeof(koRandom) == 4, "koRandom layout");

// The process-wide generator: one shared seed, used from one thread.
class wyRandom {
public:
    static void Init();
    static float flrand();
    static float flrand(float min, float max);
    static float flrand(const koVec2& range);
    static int irand(int min, int max);

    static uint32_t seed;

private:
    static int Next() {
        seed = seed * 214013u + 2531011u;
        return static_cast<int>(seed >> 17);
    }
};

#endif
