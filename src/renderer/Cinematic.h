#ifndef TW_RENDERER_CINEMATIC_H
#define TW_RENDERER_CINEMATIC_H

// Cinematics: animated pixel frames for material stages, from RoQ video files
// or from the sound system's wave view.

#include <cstdint>

#include "library/Lib.h"
#include "library/Str.h"

class koFile;

enum cinematicStatus_t {
    CINSTATUS_IDLE = 0,  // no file, or a non-looping video has ended
    CINSTATUS_PLAYING = 1,
    CINSTATUS_ENDED = 2,  // end of file reached; also a new decoder's state
    CINSTATUS_LOOPED = 5  // rewound to the first chunk
};

// One frame: width x height pixels of red, green, blue and a zero byte, top
// row first; owned by the cinematic until its next query. Null when none.
struct cinematicFrame_t {
    int width;
    int height;
    byte* pixels;
    int status;
};

// The slot order is fixed: materials of the game module hold these objects.
class koCinematic {
public:
    static void InitCinematic();
    static void ShutdownCinematic();
    static koCinematic* Alloc();

    virtual ~koCinematic();
    virtual bool InitFromFile(const char* qpath, bool looping);
    virtual int AnimationLength();
    virtual cinematicFrame_t ImageForTime(int milliseconds);
    virtual void Close();
    virtual void ResetTime(int time);
};

// Forwards frame requests to the sound system's wave view.
class koSndWindow : public koCinematic {
public:
    koSndWindow() : waveformMode(false) {}
    ~koSndWindow() override {}
    bool InitFromFile(const char* qpath, bool looping) override;
    int AnimationLength() override;
    cinematicFrame_t ImageForTime(int milliseconds) override;

    bool waveformMode;
};

// The back end's view time in seconds while it draws a view; false when it
// draws none. A video restarted by ResetTime counts from that time.
bool RB_CinematicViewTime(float* seconds);

#endif
