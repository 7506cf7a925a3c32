/*
 * Defines the single instance behind the header's extern declaration; static storage makes it
 * start zeroed.
 */
#include "renderer/GLConfig.h"

glConfigInfo_t glConfig;
