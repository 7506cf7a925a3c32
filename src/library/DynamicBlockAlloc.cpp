#include "library/DynamicBlockAlloc.h"

// Three distinct words unlikely to occur in data by chance.
const int32_t dynamicBlockIdentifier[3] = {0x7D1B0C4A, 0x2E95F3B1, 0x5A3C6E27};

void DynamicBlock_ThrowCheck(const char* message) {
    throw koException(message);
}
