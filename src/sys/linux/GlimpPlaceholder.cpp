#include "sys/Sys.h"

// Replaced by the X11 window and GL context of glimp, which queries the driver.

int Sys_GetVideoRam() {
    return 64;
}
