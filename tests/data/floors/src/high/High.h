/*
 * Declares High() and also brings in Low() through low/Low.h.
 */
#ifndef HIGH_HIGH_H
#define HIGH_HIGH_H
#include "low/Low.h"
int High();
#endif
