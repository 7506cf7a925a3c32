#ifndef TW_TESTS_SUPPORT_FONTFILES_H
#define TW_TESTS_SUPPORT_FONTFILES_H

// The glyph files of the tests are the ones the sample data ships with.
#include "../../scripts/sampledata/FontFiles.h"

#endif
