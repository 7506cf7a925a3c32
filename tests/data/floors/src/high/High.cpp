/*
 * Returns Low() plus one, with Low() declared through high/High.h.
 */
#include "high/High.h"

int High() { return Low() + 1; }
