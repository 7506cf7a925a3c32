#ifndef TW_RENDERER_CINEMATICPLACEHOLDER_H
#define TW_RENDERER_CINEMATICPLACEHOLDER_H

// The cinematic interface that material stages hold; the cinematic player
// replaces this header and CinematicPlaceholder.cpp.

#include <cstdint>

struct cinematicFrame_t {
    int imageWidth;
    int imageHeight;
    const uint8_t* image;  // RGBA, or null
    int status;
};

class koCinematic {
public:
    static void InitCinematic();
    static void ShutdownCinematic();
    static koCinematic* Alloc();

    virtual ~koCinematic() {}
    virtual bool InitFromFile(const char*, bool) { return false; }
    virtual cinematicFrame_t ImageForTime(int) { return cinematicFrame_t{0, 0, nullptr, 0}; }
    virtual int AnimationLength() { return 0; }
    virtual void Close() {}
    virtual void ResetTime(int) {}
};

// A cinematic that shows a sound's waveform.
class koSndWindow : public koCinematic {
public:
    bool InitFromFile(const char*, bool) override { return true; }
};

#endif
