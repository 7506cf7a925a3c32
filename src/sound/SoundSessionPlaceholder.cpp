// Replaced by the session's own sound worlds and subtitles GUI.
#include "sound/SoundSession.h"

class koSoundSessionPlaceholder : public koSoundSession {
public:
    koSoundWorld* GameSoundWorld() override { return nullptr; }
    koSoundWorld* MenuSoundWorld() override { return nullptr; }
    void ShowSubtitle(const koList<koStr>&) override {}
    void HideSubtitle() override {}
};

static koSoundSessionPlaceholder soundSessionPlaceholder;
koSoundSession* soundSession = &soundSessionPlaceholder;
