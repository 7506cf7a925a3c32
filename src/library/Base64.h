#ifndef TW_LIBRARY_BASE64_H
#define TW_LIBRARY_BASE64_H

#include "library/Lib.h"

class koStr;
class koFile;

// A text in Base64 form (RFC 4648 alphabet, "=" padding, no line breaks) and
// its conversions to and from raw bytes.
class koBase64 {
public:
    koBase64();
    explicit koBase64(const char* text);
    explicit koBase64(const koStr& text);
    koBase64(const koBase64& other);
    ~koBase64();

    koBase64& operator=(const koBase64& other);
    // Takes a Base64 text to decode.
    koBase64& operator=(const char* text);
    koBase64& operator=(const koStr& text);

    void Encode(const byte* from, int size);
    void Encode(const koStr& src);
    // An upper bound of the decoded size.
    int DecodeLength() const;
    // Writes at most DecodeLength() bytes; returns the number written.
    int Decode(byte* to) const;
    // The string ends at the first zero byte of the decoded data.
    void Decode(koStr& dest) const;
    void Decode(koFile* dest) const;

    const char* c_str() const { return data ? reinterpret_cast<const char*>(data) : ""; }
    // Characters of the text plus the terminator; 0 before anything was set.
    int Length() const { return length; }

private:
    byte* data;
    int length;
    int allocated;

    void SetText(const char* text);
    void Release();
};

#endif
