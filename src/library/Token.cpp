/*
 * Turns the text of a number token into an integer and a floating-point value when one is first
 * asked for. GetDoubleValue and GetUnsignedLongValue call NumberValue while NUMBER_VALUES_VALID is
 * clear, and NumberValue picks the conversion from the subtype bits. The subtype must already
 * match the text, since characters are converted as digits of the base it names.
 */
#include "library/Token.h"

#include <cstring>
#include <limits>

namespace {

double DoubleFromBits(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}

// Truncates toward zero; magnitudes beyond 32 bits saturate instead of being undefined.
int32_t FloatToInt32(float f) {
    // NaN is the one float that differs from itself; both range tests below would be false for it
    // and let it reach the cast.
    if (f != f) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return std::numeric_limits<int32_t>::max();
    }
    if (f <= -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    }
    return (int32_t)f;
}

// Reads digits, an optional fraction and an optional lower-case exponent: 12.5e-1 builds 12, adds
// 5 * 0.1, then divides by 10 for 1.25.
double FloatTextValue(const char* p) {
    double value = 0.0;
    while (*p && *p != '.' && *p != 'e') {
        value = value * 10.0 + (double)(*p - '0');
        p++;
    }
    if (*p == '.') {
        p++;
        double weight = 0.1;
        while (*p && *p != 'e') {
            value += (double)(*p - '0') * weight;
            weight *= 0.1;
            p++;
        }
    }
    if (*p == 'e') {
        p++;
        bool divide = false;
        if (*p == '-') {
            divide = true;
            p++;
        } else if (*p == '+') {
            p++;
        }
        uint32_t n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10u + (uint32_t)(*p - '0');
            p++;
        }
        const int32_t count = (int32_t)n;
        double power = 1.0;
        // Stops once the power is infinite: further factors cannot change it.
        for (int32_t i = 0; i < count && power <= std::numeric_limits<double>::max(); i++) {
            power *= 10.0;
        }
        if (divide) {
            value /= power;
        } else {
            value *= power;
        }
    }
    return value;
}

}  // namespace

// NUMBER_FLOAT is tested before NUMBER_DECIMAL because a float token can carry both bits, and the
// decimal loop would take the point for a digit.
void koToken::NumberValue() {
    intValue = 0;
    floatValue = 0.0;
    const char* p = data;

    if (subtype & NUMBER_FLOAT) {
        if (subtype & NUMBER_INFINITE) {
            floatValue = std::numeric_limits<double>::infinity();
            intValue = 0x7FFFFFFF;
        } else if (subtype & NUMBER_INDEFINITE) {
            floatValue = DoubleFromBits(0xFFF8000000000000ull);
        } else if (subtype & NUMBER_NAN) {
            floatValue = DoubleFromBits(0x7FF8000000000000ull);
        } else {
            floatValue = FloatTextValue(p);
            // Narrowing to float rounds to 24 significant bits: 16777217.0 keeps its floatValue
            // but gives intValue 16777216.
            intValue = (uint64_t)(int64_t)FloatToInt32((float)floatValue);
        }
    } else if (subtype & NUMBER_DECIMAL) {
        while (*p) {
            intValue = intValue * 10u + (uint64_t)(*p - '0');
            p++;
        }
        floatValue = (double)intValue;
    } else if (subtype & NUMBER_IP_ADDRESS) {
        int digits = 0;
        while (*p && *p != ':') {
            if (*p == '.') {
                for (int i = digits; i < 3; i++) {
                    intValue *= 10u;
                }
                digits = 0;
            } else {
                intValue = intValue * 10u + (uint64_t)(*p - '0');
                digits++;
            }
            p++;
        }
        for (int i = digits; i < 3; i++) {
            intValue *= 10u;
        }
        floatValue = (double)intValue;
    } else if (subtype & NUMBER_OCTAL) {
        if (*p) {
            p++;
        }
        while (*p) {
            intValue = intValue * 8u + (uint64_t)(*p - '0');
            p++;
        }
        floatValue = (double)intValue;
    } else if (subtype & NUMBER_HEX) {
        // Steps over the base prefix but not past the terminator; 0x1F leaves 1F, which gives 1 *
        // 16 + 15 = 31.
        for (int i = 0; i < 2 && *p; i++) {
            p++;
        }
        while (*p) {
            uint64_t digit;
            if (*p >= 'a' && *p <= 'f') {
                digit = (uint64_t)(*p - 'a' + 10);
            } else if (*p >= 'A' && *p <= 'F') {
                digit = (uint64_t)(*p - 'A' + 10);
            } else {
                digit = (uint64_t)(*p - '0');
            }
            intValue = intValue * 16u + digit;
            p++;
        }
        floatValue = (double)intValue;
    } else if (subtype & NUMBER_BINARY) {
        for (int i = 0; i < 2 && *p; i++) {
            p++;
        }
        while (*p) {
            intValue = intValue * 2u + (uint64_t)(*p - '0');
            p++;
        }
        floatValue = (double)intValue;
    }

    // Set even when no branch matched and both values stay 0. SetText does not clear this bit, so
    // a reused token needs a fresh subtype or the accessors return the old number.
    subtype |= NUMBER_VALUES_VALID;
}
