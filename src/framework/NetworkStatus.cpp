/*
 * Gives networkStatus a default object to point at from the start.
 */
#include "framework/NetworkStatus.h"

namespace {
koNetworkStatus noNetwork;
}  // namespace

koNetworkStatus* networkStatus = &noNetwork;
