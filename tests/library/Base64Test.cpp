/*
 * Encodes and decodes text, binary data and malformed input. A koBase64 holds encoded text, filled
 * by Encode or the constructor, and Decode delivers it to a buffer, a string or a file. The buffer
 * must hold DecodeLength() bytes, which is an upper bound; the return value is the exact count.
 */
#include <string>
#include <vector>

#include "library/Base64.h"
#include "library/Str.h"
#include "support/TestServices.h"

class Base64Test : public koServicesTest {};

TEST_F(Base64Test, RFC4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.plain);
        koBase64 b64;
        b64.Encode(koStr(v.plain));
        EXPECT_STREQ(b64.c_str(), v.encoded);
        // Length includes the terminator, so "Zg==" gives 5.
        EXPECT_EQ(b64.Length(), static_cast<int>(strlen(v.encoded)) + 1);

        koBase64 in(v.encoded);
        koStr decoded;
        in.Decode(decoded);
        EXPECT_STREQ(decoded.c_str(), v.plain);
    }
}

TEST_F(Base64Test, RoundTripsEverySizeOfBinaryData) {
    std::vector<byte> input(70);
    for (size_t i = 0; i < input.size(); i++) {
        // The subtraction wraps from i = 37 on, and the cast keeps the low byte: 255 - 259 becomes
        // 252.
        input[i] = static_cast<byte>(255 - i * 7);
    }
    // Sizes in a row cover each remainder modulo 3, and so each amount of padding.
    for (int size = 0; size <= 70; size++) {
        koBase64 b64;
        b64.Encode(input.data(), size);
        std::vector<byte> out(static_cast<size_t>(b64.DecodeLength()) + 1, 0xEE);
        const int n = b64.Decode(out.data());
        ASSERT_EQ(n, size);
        ASSERT_LE(n, b64.DecodeLength());
        EXPECT_EQ(0, memcmp(out.data(), input.data(), static_cast<size_t>(size))) << size;
    }
}

TEST_F(Base64Test, DecodingTolerance) {
    // In "*WJj" the sixtets are 0, 22, 9 and 35, which join to the bytes 01 62 63.
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YW Jj", "abc"},                          // a space is skipped
        {"YW\nJj", "abc"},                         // so is a newline
        {"YWJjYW ", "abc"},                        // a group cut off by a trailing space gives nothing
        {"*WJj", std::string("\x01\x62\x63", 3)},  // outside the alphabet: sixtet 0
        {"YW\tj", std::string("a\x60\x23", 3)},    // a tab is not skipped but read as sixtet 0
        {"YQ==junk", "a"},                         // everything behind "=" is ignored
        {"=YWJj", ""},
        {"Y", ""},  // one sixtet gives no byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        koBase64 b64(c.text);
        std::vector<byte> out(static_cast<size_t>(b64.DecodeLength()) + 1);
        const int n = b64.Decode(out.data());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)), c.bytes);
    }
}

TEST_F(Base64Test, DecodeIntoStringStopsAtZeroByteAndIntoFileWritesAll) {
    const byte data[] = {'a', 'b', 0, 'c'};
    koBase64 b64;
    b64.Encode(data, 4);
    koStr s;
    // The string ends at the first zero byte, so 'c' is lost here but not in the file below.
    b64.Decode(s);
    EXPECT_STREQ(s.c_str(), "ab");

    koFile* f = services.files.OpenFileWrite("b64.bin", "fs_savepath");
    ASSERT_NE(f, nullptr);
    b64.Decode(f);
    services.files.CloseFile(f);
    // The explicit length keeps the characters behind the zero byte.
    EXPECT_EQ(services.files.files["b64.bin"], std::string("ab\0c", 4));
}

TEST_F(Base64Test, NothingEncodedDecodesToNothing) {
    koBase64 empty;
    EXPECT_EQ(empty.DecodeLength(), 0);
    byte out[4];
    EXPECT_EQ(empty.Decode(out), 0);
    // A null pointer is accepted with size 0, and the result is still terminated.
    empty.Encode(nullptr, 0);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.Length(), 1);
}
