/*
 * Defines an empty function and reaches sys/Platform.h through net/Net.h.
 */
#include "net/Net.h"
void Planted() {}
