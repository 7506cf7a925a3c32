#pragma once
#include "sys/Platform.h"
