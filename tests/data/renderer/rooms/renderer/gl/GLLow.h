// The lowest room: the public face is allowed.
#include "renderer/Public.h"
