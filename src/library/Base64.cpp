/*
 * Keeps one zero-terminated Base64 text in a heap buffer that the object owns, and converts
 * between that text and raw bytes. Encode packs three input bytes at a time into an integer, first
 * byte lowest, and maps its sixtets through the alphabet; Decode goes back through the inverse
 * table and unpacks in the same byte order, so the two must change together. Text given from
 * outside is copied in by SetText. length counts the terminator, and 0 marks an object with no
 * buffer.
 */
#include "library/Base64.h"

#include "framework/File.h"
#include "library/Str.h"

namespace {

constexpr char sixtet_to_base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct base64Table_t {
    byte sixtet[256];
};

// Built at compile time, so the first decode has nothing to set up and no
// two threads can race on it.
constexpr base64Table_t MakeDecodeTable() {
    // The zero fill matters: a character outside the alphabet maps to 0, as 'A' does, so Decode
    // takes it as a value and does not stop.
    base64Table_t t{};
    for (int i = 0; i < 64; i++) {
        t.sixtet[static_cast<unsigned char>(sixtet_to_base64[i])] = static_cast<byte>(i);
    }
    return t;
}

constexpr base64Table_t base64_to_sixtet = MakeDecodeTable();

}  // namespace

koBase64::koBase64() : data(nullptr), length(0), allocated(0) {}

koBase64::koBase64(const char* text) : koBase64() {
    SetText(text);
}

koBase64::koBase64(const koStr& text) : koBase64() {
    SetText(text.c_str());
}

koBase64::koBase64(const koBase64& other) : koBase64() {
    // A source that never held text is left as a null buffer, since SetText would make it an empty
    // text of Length() 1.
    if (other.data != nullptr) {
        SetText(other.c_str());
    }
}

koBase64::~koBase64() {
    Release();
}

koBase64& koBase64::operator=(const koBase64& other) {
    if (this != &other) {
        if (other.data == nullptr) {
            Release();
        } else {
            SetText(other.c_str());
        }
    }
    return *this;
}

koBase64& koBase64::operator=(const char* text) {
    SetText(text);
    return *this;
}

koBase64& koBase64::operator=(const koStr& text) {
    SetText(text.c_str());
    return *this;
}

void koBase64::Release() {
    delete[] data;
    data = nullptr;
    length = 0;
    allocated = 0;
}

void koBase64::SetText(const char* text) {
    const int len = text ? static_cast<int>(strlen(text)) : 0;
    byte* buffer = new byte[len + 1];
    if (len > 0) {
        memcpy(buffer, text, static_cast<size_t>(len));
    }
    buffer[len] = 0;
    // Freed only after the copy, so text may point into the current buffer.
    delete[] data;
    data = buffer;
    length = len + 1;
    allocated = len + 1;
}

void koBase64::Encode(const byte* from, int size) {
    if (size < 0) {
        size = 0;
    }
    // Room for the padded text and terminator with some to spare: 1 byte gives 16 / 3 + 2 = 7, of
    // which 5 are used.
    const int bufferSize = (size * 4 + 12) / 3 + 2;
    byte* to = new byte[bufferSize];
    delete[] data;
    data = to;
    allocated = bufferSize;

    byte* out = to;
    int i = 0;
    for (; i + 3 <= size; i += 3) {
        byte sixtets[4];
        SixtetsForInt(sixtets, from[i] | (from[i + 1] << 8) | (from[i + 2] << 16));
        for (int k = 0; k < 4; k++) {
            *out++ = static_cast<byte>(sixtet_to_base64[sixtets[k]]);
        }
    }
    // One or two bytes are left: one gives two characters and "==", two give three characters and
    // "=".
    const int rest = size - i;
    if (rest > 0) {
        byte sixtets[4];
        const int value = from[i] | (rest > 1 ? (from[i + 1] << 8) : 0);
        SixtetsForInt(sixtets, value);
        *out++ = static_cast<byte>(sixtet_to_base64[sixtets[0]]);
        *out++ = static_cast<byte>(sixtet_to_base64[sixtets[1]]);
        *out++ = rest > 1 ? static_cast<byte>(sixtet_to_base64[sixtets[2]]) : '=';
        *out++ = '=';
    }
    *out = 0;
    length = static_cast<int>(out - to) + 1;
}

void koBase64::Encode(const koStr& src) {
    Encode(reinterpret_cast<const byte*>(src.c_str()), src.Length());
}

int koBase64::DecodeLength() const {
    return length * 3 / 4;
}

int koBase64::Decode(byte* to) const {
    if (data == nullptr || data[0] == 0 || data[0] == '=') {
        return 0;
    }
    const byte* p = data;
    byte* out = to;
    byte sixtets[4];
    int n = 0;
    while (*p != 0 && *p != '=') {
        if (*p == ' ' || *p == '\n') {
            p++;
            continue;
        }
        sixtets[n++] = base64_to_sixtet.sixtet[*p++];
        if (n == 4 || *p == 0 || *p == '=') {
            for (int k = n; k < 4; k++) {
                sixtets[k] = 0;
            }
            const int joined = IntForSixtets(sixtets);
            // Whole bytes only: 4 sixtets give 3 bytes, 3 give 2, 2 give 1 and a single one gives
            // none.
            const int bytes = n * 6 / 8;
            for (int k = 0; k < bytes; k++) {
                *out++ = static_cast<byte>(joined >> (8 * k));
            }
            n = 0;
        }
    }
    return static_cast<int>(out - to);
}

void koBase64::Decode(koStr& dest) const {
    byte* buffer = new byte[DecodeLength() + 1];
    const int decoded = Decode(buffer);
    buffer[decoded] = 0;
    dest = reinterpret_cast<const char*>(buffer);
    delete[] buffer;
}

void koBase64::Decode(koFile* dest) const {
    byte* buffer = new byte[DecodeLength() + 1];
    const int decoded = Decode(buffer);
    if (dest != nullptr && decoded > 0) {
        dest->Write(buffer, decoded);
    }
    delete[] buffer;
}
