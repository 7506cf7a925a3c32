// The public face: includes only other public headers and compression.
#include "renderer/compression/Codec.h"
#include "renderer/Other.h"
