/*
 * Declares its function only in builds where TW_DEDICATED is not defined.
 */
#pragma once
#ifndef TW_DEDICATED
void ClientOnly();
#endif
