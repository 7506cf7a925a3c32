/*
 * Defines the shared origin constant and formats both parts as text.
 */
#include "library/math/Complex.h"

#include "library/Str.h"

const koComplex complex_origin(0.0f, 0.0f);

const char* koComplex::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 2, precision);
}
