#include "sys/Sys.h"

// Replaced by the sockets and interface enumeration of posix_net.

void Sys_InitNetworking() {}
