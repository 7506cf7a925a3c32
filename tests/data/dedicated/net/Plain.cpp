/*
 * Defines an empty function and includes only its own header.
 */
#include "net/Plain.h"
void Plain() {}
