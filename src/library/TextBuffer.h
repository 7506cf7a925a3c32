#ifndef TW_LIBRARY_TEXTBUFFER_H
#define TW_LIBRARY_TEXTBUFFER_H

#include <cstdarg>
#include <string>

#include "library/Lib.h"

// Text composed in memory before it goes anywhere, so a writer that may
// refuse part way leaves its target untouched.
class koTextBuffer {
public:
    int Write(const void* data, int length);
    // As printf, with bare "%f" and "%g" floats written short (see
    // FS_WriteFloatString); one call writes at most 4,095 bytes.
    int WriteFloatString(const char* fmt, ...) TW_LIB_PRINTF(2, 3);

    const char* GetDataPtr() const { return text.data(); }
    int Length() const { return static_cast<int>(text.size()); }

private:
    std::string text;
};

// The float-friendly formatter behind WriteFloatString; returns the bytes
// produced into buf (always terminated).
int FS_WriteFloatString(char* buf, int bufSize, const char* fmt, va_list arg);

#endif
