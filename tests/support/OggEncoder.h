#ifndef TW_TESTS_SUPPORT_OGGENCODER_H
#define TW_TESTS_SUPPORT_OGGENCODER_H

// Ogg Vorbis files made with the reference encoder: sound ones for the
// loaders, and ones whose comment header lies about a length or a count in
// pages that are otherwise whole and sum-checked, as a hostile file is.

#include <cstdint>
#include <string>

// Sample `i` of `channel`, from -1 to 1.
using oggSignal_t = float (*)(int i, int channel, int rate);

// A mono or stereo stream of `frames` frames of a sine, or of `signal`,
// encoded at the variable bit rate `quality`.
std::string EncodeOgg(int channels, int rate, int frames, float quality = 0.3f, oggSignal_t signal = nullptr);

enum oggCommentField_t { OGG_VENDOR_LENGTH, OGG_COMMENT_COUNT };

// A short mono stream whose comment header gives `value` for `field`.
std::string EncodeOggWithComment(oggCommentField_t field, uint32_t value);

#endif
