/*
 * Builds text in memory with a printf-like formatter that shortens floats and expands backslash
 * escapes. WriteFloatString has FS_WriteFloatString fill a stack buffer, then passes the bytes
 * produced to Write, which appends them to the growing string. The formatter walks the format
 * itself and gives snprintf one conversion at a time, so the size limit is kept in one place, its
 * append helper.
 */
#include "library/TextBuffer.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int FORMAT_BUFFER_SIZE = 4096;

}  // namespace

// The length is explicit, so data needs no terminator and may hold zero bytes. A zero or negative
// length adds nothing.
int koTextBuffer::Write(const void* data, int length) {
    if (length <= 0) {
        return 0;
    }
    text.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

int koTextBuffer::WriteFloatString(const char* fmt, ...) {
    char buffer[FORMAT_BUFFER_SIZE];
    va_list arg;
    va_start(arg, fmt);
    const int n = FS_WriteFloatString(buffer, sizeof(buffer), fmt, arg);
    va_end(arg);
    return Write(buffer, n);
}

// Floats given with a bare "%f" or "%g" are written with up to ten decimals
// and no trailing zeros, so stored text stays short and exact enough.
int FS_WriteFloatString(char* buf, int bufSize, const char* fmt, va_list arg) {
    int index = 0;
    // Keeps one byte free for the terminator. With bufSize 8 and index 5, a 4-byte piece finds
    // room for 2: two bytes are copied, index becomes 7, and later pieces add nothing.
    auto append = [&](const char* text, int len) {
        int room = bufSize - 1 - index;
        if (len > room) {
            len = room;
        }
        if (len > 0) {
            memcpy(buf + index, text, static_cast<size_t>(len));
            index += len;
        }
    };
    char format[128];
    char tmp[512];
    while (*fmt) {
        if (*fmt == '%') {
            int fl = 0;
            format[fl++] = *fmt++;
            // Neither '*' nor length modifiers such as 'l' are collected, so "%*d" and "%ld" end
            // in the default case. The bound leaves two bytes of format for the letter and the
            // terminator.
            while (*fmt && strchr("#+-.0123456789", *fmt) && fl < static_cast<int>(sizeof(format)) - 2) {
                format[fl++] = *fmt++;
            }
            char letter = *fmt;
            format[fl++] = letter;
            format[fl] = '\0';
            if (letter == '\0') {
                koLib::Error("FS_WriteFloatString: invalid format %s", format);
            }
            fmt++;
            switch (letter) {
                case '%':
                    append("%", 1);
                    break;
                case 'e':
                case 'E':
                case 'f':
                case 'g':
                case 'G': {
                    double value = va_arg(arg, double);
                    int len;
                    // fl is 2 when nothing stands between '%' and the letter. A bare 'e', 'E' or
                    // 'G' takes the short form too, while "%.2f" goes to snprintf as written.
                    if (fl > 2) {
                        len = snprintf(tmp, sizeof(tmp), format, value);
                    } else {
                        len = snprintf(tmp, sizeof(tmp), "%1.10f", value);
                        if (len >= static_cast<int>(sizeof(tmp))) {
                            len = static_cast<int>(sizeof(tmp)) - 1;
                        }
                        // The ten decimals make trimming stop at the point, so zeros of the whole
                        // part stay: 100 goes from "100.0000000000" to "100." and then "100".
                        while (len > 0 && tmp[len - 1] == '0') {
                            tmp[--len] = '\0';
                        }
                        while (len > 0 && tmp[len - 1] == '.') {
                            tmp[--len] = '\0';
                        }
                    }
                    if (len >= static_cast<int>(sizeof(tmp))) {
                        len = static_cast<int>(sizeof(tmp)) - 1;
                    }
                    append(tmp, len < 0 ? 0 : len);
                    break;
                }
                case 'd':
                case 'i':
                case 'o':
                case 'u':
                case 'x':
                case 'X':
                case 'c': {
                    int value = va_arg(arg, int);
                    int len = snprintf(tmp, sizeof(tmp), format, value);
                    if (len >= static_cast<int>(sizeof(tmp))) {
                        len = static_cast<int>(sizeof(tmp)) - 1;
                    }
                    append(tmp, len < 0 ? 0 : len);
                    break;
                }
                case 's': {
                    const char* value = va_arg(arg, const char*);
                    int len = snprintf(tmp, sizeof(tmp), format, value ? value : "(null)");
                    if (len >= static_cast<int>(sizeof(tmp))) {
                        // Long strings are copied whole rather than cut by the scratch buffer.
                        if (fl == 2 && value) {
                            append(value, static_cast<int>(strlen(value)));
                            break;
                        }
                        len = static_cast<int>(sizeof(tmp)) - 1;
                    }
                    append(tmp, len < 0 ? 0 : len);
                    break;
                }
                default:
                    koLib::Error("FS_WriteFloatString: invalid format %s", format);
            }
        } else if (*fmt == '\\') {
            // Escapes are read from the format only; text passed through "%s" keeps its
            // backslashes.
            char next = fmt[1];
            switch (next) {
                case '\\':
                    append("\\", 1);
                    break;
                case 'n':
                    append("\n", 1);
                    break;
                case 't':
                    append("\t", 1);
                    break;
                case 'v':
                    append("\v", 1);
                    break;
                default:
                    koLib::Error("FS_WriteFloatString: unknown escape character '%c'", next);
            }
            fmt += 2;
        } else {
            append(fmt, 1);
            fmt++;
        }
    }
    buf[index] = '\0';
    // Counts bytes stored, not bytes wanted as snprintf does, so WriteFloatString can hand it to
    // Write even after a cut.
    return index;
}
