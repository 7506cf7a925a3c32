#ifndef TW_TESTS_SUPPORT_SAMPLEMAP_H
#define TW_TESTS_SUPPORT_SAMPLEMAP_H

// The sample map the build compiles into <build>/base: two lit rooms joined
// by a door, a player start, a speaker playing a 440 Hz tone, a jointed arm
// the game module swings and a particle emitter. Whole-program tests that
// need a real map play this one.
constexpr const char* SAMPLE_MAP_NAME = "sample";

#endif
