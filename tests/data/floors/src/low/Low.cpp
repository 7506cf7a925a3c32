#include "low/Low.h"
// The planted upward include.
#include "high/High.h"

int Low() { return 1; }
