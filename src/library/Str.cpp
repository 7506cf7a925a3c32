#include "library/Str.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const koVec4 g_color_table[16] = {
    koVec4(0.0f, 0.0f, 0.0f, 1.0f), koVec4(1.0f, 0.0f, 0.0f, 1.0f), koVec4(0.0f, 1.0f, 0.0f, 1.0f),
    koVec4(1.0f, 1.0f, 0.0f, 1.0f), koVec4(0.0f, 0.0f, 1.0f, 1.0f), koVec4(0.0f, 1.0f, 1.0f, 1.0f),
    koVec4(1.0f, 0.0f, 1.0f, 1.0f), koVec4(1.0f, 1.0f, 1.0f, 1.0f), koVec4(0.5f, 0.5f, 0.5f, 1.0f),
    koVec4(0.0f, 0.0f, 0.0f, 1.0f), koVec4(0.0f, 1.0f, 1.0f, 1.0f), koVec4(0.0f, 0.0f, 0.0f, 1.0f),
    koVec4(0.0f, 0.0f, 0.0f, 1.0f), koVec4(0.0f, 0.0f, 0.0f, 1.0f), koVec4(0.0f, 0.0f, 0.0f, 1.0f),
    koVec4(0.0f, 0.0f, 0.0f, 1.0f),
};

// clang-format off
const unsigned char koStr::lowerCaseCharacter[256] = {
    // 0x00-0x3F
    0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,
    // 0x40-0x7F
    0,    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0,    0,    0,    0,    0,
    0,    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0,    0,    0,    0,    0,
    // 0x80-0xBF
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x9A, 0,    0x9C, 0x9D, 0x9E, 0x9F,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x9A, 0,    0x9C, 0x9D, 0x9E, 0x9F,
    0,    0,    0,    0xB3, 0,    0xB9, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0xAF,
    0,    0,    0,    0xB3, 0,    0,    0,    0,    0,    0xB9, 0,    0,    0,    0,    0,    0xAF,
    // 0xC0-0xFF
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0,    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0,    0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xDF,
};

const unsigned char koStr::upperCaseCharacter[256] = {
    // 0x00-0x3F
    0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,
    // 0x40-0x7F
    0,    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0,    0,    0,    0,    0,
    0,    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0,    0,    0,    0,    0,
    // 0x80-0xBF
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x8A, 0,    0x8C, 0x8D, 0x8E, 0x8E,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x8A, 0,    0x8C, 0x8D, 0x8E, 0x8F,
    0,    0,    0,    0xA3, 0,    0xA5, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0xBF,
    0,    0,    0,    0xA3, 0,    0,    0,    0,    0,    0xA5, 0,    0,    0,    0,    0,    0xBF,
    // 0xC0-0xFF
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0,    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0,    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
};

const unsigned char koStr::printableCharacter[256] = {
    // 0x00-0x1F
    0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,
    // 0x20-0x7F
    1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,0,
    // 0x80-0x9F
    1,1,0,0,0,0,0,0, 0,0,1,0,1,1,1,1, 0,0,0,0,0,0,0,0, 0,1,1,0,1,1,1,1,
    // 0xA0-0xBF
    0,1,0,1,1,1,0,1, 0,1,0,1,0,0,1,1, 1,0,0,1,1,1,0,1, 0,1,0,1,0,0,0,1,
    // 0xC0-0xFF
    1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,
    1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1, 1,1,1,1,1,1,1,1,
};
// clang-format on

//===========================================================================
// Storage and assignment

void koStr::ReAllocate(int amount, bool keepOld) {
    int newSize = amount;
    const int mod = amount % ALLOC_GRANULARITY;
    if (mod != 0) {
        newSize = amount + ALLOC_GRANULARITY - mod;
    }
    allocated = newSize;

    char* newBuffer = new char[newSize];
    if (keepOld && data != nullptr) {
        data[length] = '\0';
        memcpy(newBuffer, data, (size_t)length + 1);
    }
    if (data != nullptr && data != inlineBuffer) {
        delete[] data;
    }
    data = newBuffer;
}

void koStr::GrowAhead(int64_t more) {
    const int64_t need = int64_t(length) + more + 1;
    if (need <= allocated) {
        return;
    }
    const int64_t doubled = int64_t(allocated) * 2;
    const int64_t room = need > doubled ? need : doubled;
    ReAllocate(static_cast<int>(room < INT32_MAX - ALLOC_GRANULARITY ? room : need), true);
}

void koStr::FreeData() {
    if (data != nullptr && data != inlineBuffer) {
        delete[] data;
    }
    Construct();
}

koStr::koStr(const koStr& text) {
    Construct();
    const int l = text.length;
    EnsureAlloced(l + 1, false);
    memcpy(data, text.data, (size_t)l + 1);
    length = l;
}

koStr::koStr(koStr&& text) noexcept {
    Construct();
    if (text.data != text.inlineBuffer) {
        data = text.data;
        length = text.length;
        allocated = text.allocated;
        text.Construct();
    } else {
        memcpy(inlineBuffer, text.inlineBuffer, (size_t)text.length + 1);
        length = text.length;
        text.length = 0;
        text.inlineBuffer[0] = '\0';
    }
}

koStr::koStr(const koStr& text, int start, int end) {
    Construct();
    if (end > text.length) {
        end = text.length;
    }
    if (start > text.length) {
        start = text.length;
    } else if (start < 0) {
        start = 0;
    }
    int l = end - start;
    if (l < 0) {
        l = 0;
    }
    EnsureAlloced(l + 1, false);
    memcpy(data, text.data + start, (size_t)l);
    data[l] = '\0';
    length = l;
}

koStr::koStr(const char* text) {
    Construct();
    if (text != nullptr) {
        const int l = (int)strlen(text);
        EnsureAlloced(l + 1, false);
        memcpy(data, text, (size_t)l + 1);
        length = l;
    }
}

koStr::koStr(const char* text, int start, int end) {
    Construct();
    if (text == nullptr) {
        return;
    }
    // Only the span is read, so taking tokens from a long text stays linear.
    const int textLength = end > 0 ? (int)strnlen(text, (size_t)end) : 0;
    if (end > textLength) {
        end = textLength;
    }
    if (start > textLength) {
        start = textLength;
    } else if (start < 0) {
        start = 0;
    }
    int l = end - start;
    if (l < 0) {
        l = 0;
    }
    EnsureAlloced(l + 1, false);
    memcpy(data, text + start, (size_t)l);
    data[l] = '\0';
    length = l;
}

koStr::koStr(char c) {
    Construct();
    data[0] = c;
    data[1] = '\0';
    length = c != '\0' ? 1 : 0;
}

koStr::koStr(int i) {
    Construct();
    char text[64];
    const int l = ::snprintf(text, sizeof(text), "%d", i);
    EnsureAlloced(l + 1, false);
    memcpy(data, text, (size_t)l + 1);
    length = l;
}

koStr::koStr(unsigned u) {
    Construct();
    char text[64];
    const int l = ::snprintf(text, sizeof(text), "%u", u);
    EnsureAlloced(l + 1, false);
    memcpy(data, text, (size_t)l + 1);
    length = l;
}

// Floats print with "%f" and lose their trailing zeros and a bare point.
koStr::koStr(float f) {
    Construct();
    char text[64];
    int l = ::snprintf(text, sizeof(text), "%f", (double)f);
    if (l < 0 || l >= (int)sizeof(text)) {
        l = (int)sizeof(text) - 1;
    }
    while (l > 0 && text[l - 1] == '0') {
        text[--l] = '\0';
    }
    while (l > 0 && text[l - 1] == '.') {
        text[--l] = '\0';
    }
    EnsureAlloced(l + 1, false);
    memcpy(data, text, (size_t)l + 1);
    length = l;
}

koStr& koStr::operator=(const koStr& text) {
    if (this == &text) {
        return *this;
    }
    const int l = text.length;
    EnsureAlloced(l + 1, false);
    memcpy(data, text.data, (size_t)l);
    data[l] = '\0';
    length = l;
    return *this;
}

koStr& koStr::operator=(koStr&& text) noexcept {
    if (this == &text) {
        return *this;
    }
    if (text.data != text.inlineBuffer) {
        FreeData();
        data = text.data;
        length = text.length;
        allocated = text.allocated;
        text.Construct();
    } else {
        // Keeps this string's capacity, as a copy would.
        memcpy(data, text.data, (size_t)text.length + 1);
        length = text.length;
        text.length = 0;
        text.inlineBuffer[0] = '\0';
    }
    return *this;
}

koStr& koStr::operator=(const char* text) {
    if (text == nullptr) {
        EnsureAlloced(1, false);
        data[0] = '\0';
        length = 0;
        return *this;
    }
    if (text == data) {
        return *this;
    }
    if (text >= data && text <= data + length) {
        // A tail of our own text: slide it down in place.
        const int offset = (int)(text - data);
        int i;
        for (i = 0; text[i] != '\0'; i++) {
            data[i] = text[i];
        }
        data[i] = '\0';
        length -= offset;
        return *this;
    }
    const int l = (int)strlen(text);
    EnsureAlloced(l + 1, false);
    memcpy(data, text, (size_t)l + 1);
    length = l;
    return *this;
}

void koStr::AppendGrowing(const char* text, int l) {
    // The text may lie in our own buffer, which growing frees.
    const int offset = OffsetInBuffer(text);
    ReAllocate(length + l + 1, true);
    if (offset >= 0) {
        text = data + offset;
    }
    memcpy(data + length, text, (size_t)l);
    length += l;
    data[length] = '\0';
}

void koStr::Append(const char* text, int n) {
    if (text == nullptr || n <= 0) {
        return;
    }
    const int offset = OffsetInBuffer(text);
    EnsureAlloced(length + n + 1);
    if (offset >= 0) {
        text = data + offset;
    }
    int i = 0;
    while (i < n && text[i] != '\0') {
        data[length + i] = text[i];
        i++;
    }
    // The characters copied, not n: a length past an early NUL would count unset bytes as text.
    length += i;
    data[length] = '\0';
}

void koStr::Insert(char c, int index) {
    if (index < 0) {
        index = 0;
    } else if (index > length) {
        index = length;
    }
    EnsureAlloced(length + 2);
    memmove(data + index + 1, data + index, (size_t)(length - index) + 1);
    data[index] = c;
    length++;
}

void koStr::Insert(const char* text, int index) {
    if (text == nullptr) {
        return;
    }
    if (index < 0) {
        index = 0;
    } else if (index > length) {
        index = length;
    }
    const int l = (int)strlen(text);
    if (l == 0) {
        return;
    }
    // Copy first when the text lies in our own buffer: growing or moving would spoil it.
    if (OffsetInBuffer(text) >= 0) {
        const koStr copy(text);
        Insert(copy.data, index);
        return;
    }
    EnsureAlloced(length + l + 1);
    memmove(data + index + l, data + index, (size_t)(length - index) + 1);
    memcpy(data + index, text, (size_t)l);
    length += l;
}

void koStr::CapLength(int n) {
    if (n < 0) {
        n = 0;
    }
    if (length <= n) {
        return;
    }
    data[n] = '\0';
    length = n;
}

void koStr::Fill(char c, int n) {
    if (n < 0) {
        n = 0;
    }
    EnsureAlloced(n + 1, false);
    memset(data, c, (size_t)n);
    data[n] = '\0';
    length = n;
}

koStr operator+(const koStr& a, const koStr& b) {
    koStr result(a);
    result.Append(b);
    return result;
}

koStr operator+(const koStr& a, const char* b) {
    koStr result(a);
    result.Append(b);
    return result;
}

koStr operator+(const char* a, const koStr& b) {
    koStr result(a);
    result.Append(b);
    return result;
}

koStr operator+(const koStr& a, char b) {
    koStr result(a);
    result.Append(b);
    return result;
}

koStr operator+(const koStr& a, int b) {
    koStr result(a);
    result.Append(koStr(b));
    return result;
}

koStr operator+(const koStr& a, unsigned b) {
    koStr result(a);
    result.Append(koStr(b));
    return result;
}

koStr operator+(const koStr& a, float b) {
    koStr result(a);
    result.Append(koStr(b));
    return result;
}

koStr& koStr::operator+=(int i) {
    Append(koStr(i));
    return *this;
}

koStr& koStr::operator+=(unsigned u) {
    Append(koStr(u));
    return *this;
}

koStr& koStr::operator+=(float f) {
    Append(koStr(f));
    return *this;
}

//===========================================================================
// Comparisons

namespace {

inline int strSign(int d) {
    return d > 0 ? 1 : -1;
}

// ASCII-only lower case by arithmetic; every byte from 0x80 stays as it is.
inline int strAsciiLower(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// -1, 0 or 1 for two characters compared without regard to ASCII case.
inline int strCaseOrder(int c1, int c2) {
    const int d = strAsciiLower(c1) - strAsciiLower(c2);
    return d == 0 ? 0 : strSign(d);
}

// Case-blind order of two texts, or of their first n characters; before each
// character `skip` passes over what the comparison leaves out (colours,
// escapes).
template <typename Skip>
inline int strIcmpSkipping(const char* s1, const char* s2, Skip skip, int n = INT_MAX) {
    int c1;
    do {
        if (n-- <= 0) {
            return 0;
        }
        s1 = skip(s1);
        s2 = skip(s2);
        c1 = (signed char)*s1++;
        const int c2 = (signed char)*s2++;
        if (c1 != c2) {
            if (const int order = strCaseOrder(c1, c2)) {
                return order;
            }
        }
    } while (c1 != 0);
    return 0;
}

inline const char* strSkipNothing(const char* s) {
    return s;
}

inline int strPathFold(int c) {
    if (c >= 'A' && c <= 'Z') {
        return c + ('a' - 'A');
    }
    return c == '\\' ? '/' : c;
}

inline bool strHasSeparator(const char* s) {
    for (; *s != '\0'; s++) {
        if (*s == '/' || *s == '\\') {
            return true;
        }
    }
    return false;
}

// Folders before files at the first real difference of two paths.
int strPathDifference(const char* rest1, const char* rest2, int c1, int c2) {
    const bool sep1 = strHasSeparator(rest1);
    const bool sep2 = strHasSeparator(rest2);
    if (sep1 && !sep2) {
        return -1;
    }
    if (sep2 && !sep1) {
        return 1;
    }
    return strSign(strPathFold(c1) - strPathFold(c2));
}

}  // namespace

int koStr::Cmp(const char* s1, const char* s2) {
    int c1;
    do {
        c1 = (signed char)*s1++;
        const int c2 = (signed char)*s2++;
        const int d = c1 - c2;
        if (d != 0) {
            return strSign(d);
        }
    } while (c1 != 0);
    return 0;
}

int koStr::Cmpn(const char* s1, const char* s2, int n) {
    int c1;
    do {
        if (n-- <= 0) {
            return 0;
        }
        c1 = (signed char)*s1++;
        const int c2 = (signed char)*s2++;
        const int d = c1 - c2;
        if (d != 0) {
            return strSign(d);
        }
    } while (c1 != 0);
    return 0;
}

#if defined(__SSE2__)
namespace {

// "A"-"Z" plus 32 in every lane; bytes from 0x80 are negative and stay.
inline __m128i strFoldAscii16(__m128i x) {
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
    return _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(32)));
}

// A 16-byte load that stays inside the page of p cannot fault, even where it
// reads past the terminator.
inline bool strLoadStaysInPage(const char* p) {
    return ((uintptr_t)p & 4095) <= 4096 - 16;
}

// Bits of the positions where the texts stop agreeing under ASCII folding or
// the first one ends: equal bytes, or bytes one case bit apart that are letters.
__attribute__((no_sanitize("address"))) inline unsigned strIcmpStops(const char* s1, const char* s2) {
    const __m128i a = _mm_loadu_si128((const __m128i*)s1);
    const __m128i b = _mm_loadu_si128((const __m128i*)s2);
    const __m128i x = _mm_xor_si128(a, b);
    // Adding 31 wraps "a" to -128, so the lower-case letters are the 26 lowest values.
    const __m128i letter = _mm_cmpgt_epi8(
        _mm_set1_epi8(-128 + 26), _mm_add_epi8(_mm_or_si128(a, _mm_set1_epi8(0x20)), _mm_set1_epi8(31)));
    const __m128i same = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()),
                                      _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x20)), letter));
    return ((unsigned)_mm_movemask_epi8(same) ^ 0xFFFFu) |
           (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128()));
}

inline int strIcmpAt(const char* s1, const char* s2, unsigned stops) {
    const int i = __builtin_ctz(stops);
    const int d = strAsciiLower((signed char)s1[i]) - strAsciiLower((signed char)s2[i]);
    return d == 0 ? 0 : strSign(d);
}

}  // namespace

// Thirty-two or sixteen characters per step; the bytes read past a terminator within the
// same page are never used, so the address checker is told to let them be.
__attribute__((no_sanitize("address"))) int koStr::Icmp(const char* s1, const char* s2) {
    for (;;) {
        // Both offsets in the page are at most their OR: 32 bytes fit behind each.
        if ((((uintptr_t)s1 | (uintptr_t)s2) & 4095) <= 4096 - 32) {
            const unsigned stops = strIcmpStops(s1, s2) | (strIcmpStops(s1 + 16, s2 + 16) << 16);
            if (stops != 0) {
                return strIcmpAt(s1, s2, stops);
            }
            s1 += 32;
            s2 += 32;
            continue;
        }
        if (strLoadStaysInPage(s1) && strLoadStaysInPage(s2)) {
            unsigned stops = strIcmpStops(s1, s2);
            if (stops != 0) {
                return strIcmpAt(s1, s2, stops);
            }
            s1 += 16;
            s2 += 16;
            continue;
        }
        // Near a page end: one character at a time until past it.
        for (int n = 0; n < 16; n++) {
            const int c1 = (signed char)*s1++;
            const int c2 = (signed char)*s2++;
            if (c1 != c2) {
                if (const int order = strCaseOrder(c1, c2)) {
                    return order;
                }
            } else if (c1 == 0) {
                return 0;
            }
        }
    }
}
#else
int koStr::Icmp(const char* s1, const char* s2) {
    return strIcmpSkipping(s1, s2, strSkipNothing);
}
#endif

int koStr::Icmpn(const char* s1, const char* s2, int n) {
    return strIcmpSkipping(s1, s2, strSkipNothing, n);
}

int koStr::IcmpNoColor(const char* s1, const char* s2) {
    return strIcmpSkipping(s1, s2, [](const char* s) {
        while (IsColor(s)) {
            s += 2;
        }
        return s;
    });
}

int koStr::IcmpNoEscape(const char* s1, const char* s2) {
    return strIcmpSkipping(s1, s2, [](const char* s) {
        for (int l; (l = IsEscape(s)) != 0;) {
            s += l;
        }
        return s;
    });
}

int koStr::IcmpPath(const char* s1, const char* s2) {
    int c1;
    do {
        c1 = (signed char)*s1++;
        const int c2 = (signed char)*s2++;
        if (c1 != c2 && strPathFold(c1) != strPathFold(c2)) {
            return strPathDifference(s1 - 1, s2 - 1, c1, c2);
        }
    } while (c1 != 0);
    return 0;
}

int koStr::IcmpnPath(const char* s1, const char* s2, int n) {
    int c1;
    do {
        if (n-- <= 0) {
            return 0;
        }
        c1 = (signed char)*s1++;
        const int c2 = (signed char)*s2++;
        if (c1 != c2 && strPathFold(c1) != strPathFold(c2)) {
            return strPathDifference(s1 - 1, s2 - 1, c1, c2);
        }
    } while (c1 != 0);
    return 0;
}

//===========================================================================
// Case and hashing

char* koStr::ToLower(char* s) {
    for (char* p = s; *p != '\0'; p++) {
        *p = ToLower(*p);
    }
    return s;
}

char* koStr::ToUpper(char* s) {
    for (char* p = s; *p != '\0'; p++) {
        *p = ToUpper(*p);
    }
    return s;
}

namespace {

inline unsigned int strHashTerm(char c, int i) {
    return (unsigned int)(int)(signed char)c * (unsigned int)(i + 119);
}

#if defined(__SSE2__)
// Sum of c(j) and of c(j) * j over one 16-byte block, as four 32-bit lanes each.
inline void strHashBlock(__m128i bytes, __m128i& sum, __m128i& weighted) {
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
    const __m128i ones = _mm_set1_epi16(1);
    sum = _mm_add_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
    weighted = _mm_add_epi32(_mm_madd_epi16(lo, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)),
                             _mm_madd_epi16(hi, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)));
}

inline unsigned int strHorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return (unsigned int)_mm_cvtsi128_si32(v);
}

inline __m128i strFoldBlock(const char* p) {
    __m128i bytes = _mm_loadu_si128((const __m128i*)p);
    if (_mm_movemask_epi8(bytes) == 0) {
        return strFoldAscii16(bytes);
    }
    alignas(16) char folded[16];
    for (int j = 0; j < 16; j++) {
        folded[j] = koStr::ToLower(p[j]);
    }
    return _mm_load_si128((const __m128i*)folded);
}

// Sum of c(i) * (i + 119) for i from begin to length - 1. Over blocks m of
// 16 starting at k(m) = begin + 16m it is sum (k(m) + 119) * S(m) + W(m), gathered
// without a multiply per block: sum m * S(m) = (M - 1) * sum S - sum of the running sums.
template <bool fold>
unsigned int strTextHash(const char* text, int begin, int length) {
    if (length - begin < 16) {
        unsigned int hash = 0;
        for (int i = begin; i < length; i++) {
            hash += strHashTerm(fold ? koStr::ToLower(text[i]) : text[i], i);
        }
        return hash;
    }
    const int blocks = (length - begin) / 16;
    __m128i total = _mm_setzero_si128();
    __m128i running = _mm_setzero_si128();
    __m128i weightedTotal = _mm_setzero_si128();
    for (int m = 0; m < blocks; m++) {
        const char* p = text + begin + 16 * m;
        const __m128i bytes = fold ? strFoldBlock(p) : _mm_loadu_si128((const __m128i*)p);
        __m128i sum, weighted;
        strHashBlock(bytes, sum, weighted);
        running = _mm_add_epi32(running, total);
        total = _mm_add_epi32(total, sum);
        weightedTotal = _mm_add_epi32(weightedTotal, weighted);
    }
    const unsigned int s = strHorizontalSum(total);
    const unsigned int r = strHorizontalSum(running);
    unsigned int hash = (unsigned int)(begin + 119) * s + 16u * ((unsigned int)(blocks - 1) * s - r) +
                        strHorizontalSum(weightedTotal);

    // The last partial block: a full block ending at the text's end, with the
    // bytes already counted masked out.
    const int rest = length - begin - 16 * blocks;
    if (rest != 0) {
        const int start = length - 16;
        __m128i bytes = fold ? strFoldBlock(text + start) : _mm_loadu_si128((const __m128i*)(text + start));
        alignas(16) static const signed char keep[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                                         0,  0,  0,  0,  0,  -1, -1, -1, -1, -1, -1,
                                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        bytes = _mm_and_si128(bytes, _mm_loadu_si128((const __m128i*)(keep + rest)));
        __m128i sum, weighted;
        strHashBlock(bytes, sum, weighted);
        hash += (unsigned int)(start + 119) * strHorizontalSum(sum) + strHorizontalSum(weighted);
    }
    return hash;
}
#else
template <bool fold>
unsigned int strTextHash(const char* text, int begin, int length) {
    unsigned int hash = 0;
    for (int i = begin; i < length; i++) {
        hash += strHashTerm(fold ? koStr::ToLower(text[i]) : text[i], i);
    }
    return hash;
}
#endif

#if defined(__SSE2__)
inline __m128i strFoldVector(__m128i bytes) {
    if (_mm_movemask_epi8(bytes) == 0) {
        return strFoldAscii16(bytes);
    }
    alignas(16) char folded[16];
    _mm_store_si128((__m128i*)folded, bytes);
    for (char& c : folded) {
        c = koStr::ToLower(c);
    }
    return _mm_load_si128((const __m128i*)folded);
}

// One pass over a C string, 16 bytes at a time while a load stays inside its
// page; the bytes past the terminator are masked off before they count.
template <bool fold>
__attribute__((no_sanitize("address"))) unsigned int strTextHash(const char* text) {
    alignas(16) static const signed char keepLow[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                        -1, -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,
                                                        0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    __m128i total = _mm_setzero_si128();
    __m128i running = _mm_setzero_si128();
    __m128i weightedTotal = _mm_setzero_si128();
    int blocks = 0;
    unsigned int tail = 0;
    for (;;) {
        const char* p = text + 16 * blocks;
        if (!strLoadStaysInPage(p)) {
            tail = strTextHash<fold>(text, 16 * blocks, 16 * blocks + (int)strlen(p));
            break;
        }
        __m128i bytes = _mm_loadu_si128((const __m128i*)p);
        const unsigned ends = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
        if (ends != 0) {
            const int n = __builtin_ctz(ends);
            bytes = _mm_and_si128(bytes, _mm_loadu_si128((const __m128i*)(keepLow + 16 - n)));
        }
        if (fold) {
            bytes = strFoldVector(bytes);
        }
        __m128i sum, weighted;
        strHashBlock(bytes, sum, weighted);
        running = _mm_add_epi32(running, total);
        total = _mm_add_epi32(total, sum);
        weightedTotal = _mm_add_epi32(weightedTotal, weighted);
        blocks++;
        if (ends != 0) {
            break;
        }
    }
    if (blocks == 0) {
        return tail;
    }
    const unsigned int s = strHorizontalSum(total);
    const unsigned int r = strHorizontalSum(running);
    return 119u * s + 16u * ((unsigned int)(blocks - 1) * s - r) + strHorizontalSum(weightedTotal) + tail;
}
#else
template <bool fold>
unsigned int strTextHash(const char* text) {
    return strTextHash<fold>(text, 0, (int)strlen(text));
}
#endif

}  // namespace

int koStr::TextHash(const char* text) {
    return (int)strTextHash<false>(text);
}

int koStr::TextHash(const char* text, int length) {
    return (int)strTextHash<false>(text, 0, length);
}

int koStr::TextHashNoCase(const char* text) {
    return (int)strTextHash<true>(text);
}

int koStr::TextHashNoCase(const char* text, int length) {
    return (int)strTextHash<true>(text, 0, length);
}

int koStr::FileNameHash() const {
    unsigned int hash = 0;
    for (unsigned int i = 0; data[i] != '\0' && data[i] != '.'; i++) {
        char c = ToLower(data[i]);
        if (c == '\\') {
            c = '/';
        }
        hash += (unsigned int)(int)(signed char)c * (i + 119u);
    }
    return (int)(hash & (FILE_HASH_SIZE - 1));
}

//===========================================================================
// Escapes

int koStr::IsEscape(const char* s, int* kind) {
    if (s == nullptr || s[0] != '^') {
        return 0;
    }
    if (s[1] == '^') {
        return 0;
    }
    int k = 0;
    int l = 0;
    switch (s[1]) {
        case '+':
        case '-':
            k = EK_COLOR;
            l = 2;
            break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
        case ':':
            k = EK_COLOR_INDEX;
            l = 2;
            break;
        case 'C':
        case 'c':
            if (s[2] != '\0' && s[3] != '\0' && s[4] != '\0') {
                k = EK_COLOR;
                l = 5;
            }
            break;
        case 'I':
        case 'i':
            if (s[2] != '\0' && s[3] != '\0' && s[4] != '\0') {
                k = EK_ICON;
                l = 5;
            }
            break;
        case 'N':
        case 'n':
            if (s[2] != '\0') {
                k = EK_COMMAND;
                l = 3;
            }
            break;
        case 'R':
        case 'r':
            k = EK_COMMAND;
            l = 2;
            break;
        default:
            break;
    }
    if (l == 0) {
        k = EK_OTHER;
    }
    if (kind != nullptr) {
        *kind = k;
    }
    return l;
}

char* koStr::RemoveColors(char* s) {
    char* d = s;
    for (const char* p = s; *p != '\0'; p++) {
        if (IsColor(p)) {
            p++;
        } else {
            *d++ = *p;
        }
    }
    *d = '\0';
    return s;
}

int koStr::LengthWithoutEscapes(const char* s) {
    if (s == nullptr) {
        return 0;
    }
    int count = 0;
    while (*s != '\0') {
        const int l = IsEscape(s);
        if (l != 0) {
            s += l;
        } else {
            s++;
            count++;
        }
    }
    return count;
}

// Removed escapes vanish whole; every other escape is kept whole, so no
// character of it is taken for the start of another one.
char* koStr::RemoveEscapes(char* s, int kindMask) {
    char* d = s;
    const char* p = s;
    while (*p != '\0') {
        int kind = 0;
        const int l = IsEscape(p, &kind);
        if (l != 0) {
            if ((kind & kindMask) == 0) {
                memmove(d, p, (size_t)l);
                d += l;
            }
            p += l;
        } else {
            *d++ = *p++;
        }
    }
    *d = '\0';
    return s;
}

koStr& koStr::RemoveColors() {
    RemoveColors(data);
    length = (int)strlen(data);
    return *this;
}

koStr& koStr::RemoveEscapes(int kindMask) {
    RemoveEscapes(data, kindMask);
    length = (int)strlen(data);
    return *this;
}

koStr koStr::GetLastColorCode() const {
    for (int i = length - 1; i >= 0; i--) {
        const int l = IsEscape(data + i);
        if (l != 0) {
            return koStr(data, i, i + l);
        }
    }
    return koStr();
}
