/*
 * Declares Low(); the guard lets Low.cpp include it twice, directly and through high/High.h.
 */
#ifndef LOW_LOW_H
#define LOW_LOW_H
int Low();
#endif
