#ifndef TW_SOUND_SOUNDSESSION_H
#define TW_SOUND_SOUNDSESSION_H

#include "library/List.h"
#include "library/Str.h"

class koSoundWorld;

// What the sound system needs of the game session: its two sound worlds and
// the subtitle display.
class koSoundSession {
public:
    virtual ~koSoundSession() {}
    virtual koSoundWorld* GameSoundWorld() = 0;
    virtual koSoundWorld* MenuSoundWorld() = 0;
    // Shows the last lines of `lines` (texts may be language keys).
    virtual void ShowSubtitle(const koList<koStr>& lines) = 0;
    virtual void HideSubtitle() = 0;
};

// The session as the sound system sees it, filled at start-up
// (Session_Install); null before, and while a test leaves it empty.
extern koSoundSession* soundSession;

#endif
