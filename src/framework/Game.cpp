#include "framework/Game.h"

// The game module's interfaces, null while no module is bound. They live on
// the services floor, below the renderer, GUI and map compiler that call the
// game; the binding on the session floor fills them in and clears them.
koGame* game = nullptr;
koGameEdit* gameEdit = nullptr;
