/*
 * Declares one function and includes nothing, so no other header follows.
 */
#pragma once
void Plain();
