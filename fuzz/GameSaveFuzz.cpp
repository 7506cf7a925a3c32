// Save records of the arcade game windows: a save game is a file on disk
// that anyone may hand the engine. The first byte picks the game; the rest
// is its record. The restored game then plays a few frames and saves again.

#include "FuzzSupport.h"
#include "gui/games/GameBearShootWindow.h"
#include "gui/games/GameBustOutWindow.h"
#include "gui/games/GameSSDWindow.h"
#include "support/GuiTestSupport.h"

// Pool entries a record marked taken outside the window's list stay taken;
// each input starts from empty pools.
static void ReleasePools() {
    for (int kind = SSD_KIND_ASTEROID; kind <= SSD_KIND_POWERUP; kind++) {
        for (int i = 0;; i++) {
            SSDEntity* e = nullptr;
            switch (kind) {
                case SSD_KIND_ASTEROID:
                    e = SSDAsteroid::GetSpecificAsteroid(i);
                    break;
                case SSD_KIND_ASTRONAUT:
                    e = SSDAstronaut::GetSpecificAstronaut(i);
                    break;
                case SSD_KIND_EXPLOSION:
                    e = SSDExplosion::GetSpecificExplosion(i);
                    break;
                case SSD_KIND_POINTS:
                    e = SSDPoints::GetSpecificPoints(i);
                    break;
                case SSD_KIND_PROJECTILE:
                    e = SSDProjectile::GetSpecificProjectile(i);
                    break;
                default:
                    e = SSDPowerup::GetSpecificPowerup(i);
                    break;
            }
            if (e == nullptr) {
                break;
            }
            e->inUse = false;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    static koGuiTestBed* bed = [] {
        koGuiTestBed* b = new koGuiTestBed(640, 480);
        b->renderer.recordQuads = false;
        return b;
    }();
    if (size == 0) {
        return 0;
    }
    koWindow* game = nullptr;
    switch (data[0] % 3) {
        case 0:
            game = new koGameBearShootWindow(&bed->dc, &bed->ui);
            break;
        case 1:
            game = new koGameBustOutWindow(&bed->dc, &bed->ui);
            break;
        default:
            game = new koGameSSDWindow(&bed->dc, &bed->ui);
            break;
    }
    koTestFile in("save", std::string(reinterpret_cast<const char*>(data) + 1, size - 1), false);
    game->ReadFromSaveGame(&in);
    for (int frame = 0; frame < 4; frame++) {
        bed->SetTime(1000 + frame * 16);
        bed->ui.SetCursorPos(static_cast<float>(frame * 150), static_cast<float>(frame * 110));
        game->Draw(0, 0.0f, 0.0f);
    }
    koTestFile out("save", "", true);
    game->WriteToSaveGame(&out);
    delete game;
    ReleasePools();
    FuzzForgetOutput();
    return 0;
}
