// Replaced by the back end, which knows the view it is drawing.
#include "renderer/Cinematic.h"

bool RB_CinematicViewTime(float*) {
    return false;
}
