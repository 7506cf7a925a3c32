#ifndef TW_LIBRARY_TOKEN_H
#define TW_LIBRARY_TOKEN_H

#include <cstdint>

#include "library/Str.h"

// Token types.
#define TOKEN_STRING 1
#define TOKEN_LITERAL 2
#define TOKEN_NUMBER 3
#define TOKEN_NAME 4
#define TOKEN_PUNCTUATION 5

// Number subtype bits.
#define NUMBER_INTEGER 0x00001
#define NUMBER_DECIMAL 0x00002
#define NUMBER_HEX 0x00004
#define NUMBER_OCTAL 0x00008
#define NUMBER_BINARY 0x00010
#define NUMBER_LONG 0x00020
#define NUMBER_UNSIGNED 0x00040
#define NUMBER_FLOAT 0x00080
#define NUMBER_SINGLE 0x00100
#define NUMBER_DOUBLE 0x00200
#define NUMBER_EXTENDED 0x00400
#define NUMBER_INFINITE 0x00800
#define NUMBER_INDEFINITE 0x01000
#define NUMBER_NAN 0x02000
#define NUMBER_IP_ADDRESS 0x04000
#define NUMBER_IP_PORT 0x08000
#define NUMBER_VALUES_VALID 0x10000

// One token of the text lexer; the string is the token's text.
class koToken : public koStr {
public:
    int type;
    int subtype;        // string/name: length; literal: first char; number: NUMBER_*; punctuation: id
    int line;           // line on which the token begins
    int linesCrossed;   // newlines passed in the white space before the token
    int flags;          // free for the preprocessor (bit 0: TOKEN_NOEXPAND)
    uint64_t intValue;  // valid once NUMBER_VALUES_VALID is set
    double floatValue;  // valid once NUMBER_VALUES_VALID is set
    const char* whiteSpaceStart;  // white space before the token, in the source text
    const char* whiteSpaceEnd;    // also where the token's text begins in the source
    koToken* next;                // chain link kept by the preprocessor

    koToken();
    koToken(const koToken& other) = default;
    koToken& operator=(const koToken& other) = default;
    koToken& operator=(const char* text) {
        koStr::operator=(text);
        return *this;
    }
    koToken& operator=(const koStr& text) {
        koStr::operator=(text);
        return *this;
    }

    // Value accessors: 0 for tokens that are not numbers.
    double GetDoubleValue();
    float GetFloatValue() { return (float)GetDoubleValue(); }
    uint64_t GetUnsignedLongValue();
    int GetIntValue() { return (int)(uint32_t)GetUnsignedLongValue(); }

    // Bytes of white space in front of the token in its source text.
    int WhiteSpaceBeforeToken() const {
        return (whiteSpaceEnd > whiteSpaceStart) ? (int)(whiteSpaceEnd - whiteSpaceStart) : 0;
    }
    void ClearTokenWhiteSpace();

    // Computes both values from the text and subtype and sets NUMBER_VALUES_VALID.
    void NumberValue();

    // Replace or extend the text with n bytes of the source, which must not
    // hold a NUL; the lexer's hot path, where most tokens are a few bytes.
    void SetText(const char* text, int n);
    void AppendText(const char* text, int n);

private:
    // Short copies as two overlapping fixed-size moves, inside [src, src + n).
    static void CopyBytes(char* dest, const char* src, int n) {
        if (n >= 8) {
            if (n > 16) {
                memcpy(dest, src, (size_t)n);
                return;
            }
            uint64_t a, b;
            memcpy(&a, src, 8);
            memcpy(&b, src + n - 8, 8);
            memcpy(dest, &a, 8);
            memcpy(dest + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            memcpy(&a, src, 4);
            memcpy(&b, src + n - 4, 4);
            memcpy(dest, &a, 4);
            memcpy(dest + n - 4, &b, 4);
        } else if (n >= 2) {
            uint16_t a, b;
            memcpy(&a, src, 2);
            memcpy(&b, src + n - 2, 2);
            memcpy(dest, &a, 2);
            memcpy(dest + n - 2, &b, 2);
        } else if (n == 1) {
            dest[0] = src[0];
        }
    }
};

inline koToken::koToken()
    : type(0),
      subtype(0),
      line(0),
      linesCrossed(0),
      flags(0),
      intValue(0),
      floatValue(0.0),
      whiteSpaceStart(nullptr),
      whiteSpaceEnd(nullptr),
      next(nullptr) {}

inline double koToken::GetDoubleValue() {
    if (type != TOKEN_NUMBER) {
        return 0.0;
    }
    if (!(subtype & NUMBER_VALUES_VALID)) {
        NumberValue();
    }
    return floatValue;
}

inline uint64_t koToken::GetUnsignedLongValue() {
    if (type != TOKEN_NUMBER) {
        return 0;
    }
    if (!(subtype & NUMBER_VALUES_VALID)) {
        NumberValue();
    }
    return intValue;
}

inline void koToken::ClearTokenWhiteSpace() {
    whiteSpaceStart = nullptr;
    whiteSpaceEnd = nullptr;
    linesCrossed = 0;
}

inline void koToken::SetText(const char* text, int n) {
    EnsureAlloced(n + 1, false);
    CopyBytes(data, text, n);
    data[n] = '\0';
    length = n;
}

inline void koToken::AppendText(const char* text, int n) {
    const int newLength = length + n;
    EnsureAlloced(newLength + 1);
    CopyBytes(data + length, text, n);
    data[newLength] = '\0';
    length = newLength;
}

#endif
