/*
 * Defines the shared platform service pointer, null until something assigns it.
 */
#include "sys/Sys.h"

koSys* sys = nullptr;
