/*
 * Stores lexer tokens as compact binary records and reads them back. A record is one header byte,
 * whose low three bits give the kind, followed by a payload if the header alone is not enough. The
 * koLexer methods open the compiled output and pass tokens to TokenFile_WriteToken, which picks
 * the shortest form it has for each; TokenFile_ReadToken decodes one record at the file's current
 * position. Writer and reader share the header layout and the punctuation table, so a change to
 * either must be made on both sides and makes existing compiled files unreadable or misread. Line
 * numbers and white space are not stored.
 */
#include "library/TokenFile.h"

#include <cstdio>
#include <cstring>

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"
#include "library/TokenStream.h"

namespace {

// Fixed texts of punctuation codes 1..41; code 0 carries its own text.
const char* const punctuationCodes[42] = {nullptr,
                                          ")",
                                          "{",
                                          "}",
                                          "-",
                                          "+",
                                          ",",
                                          "++",
                                          "[",
                                          "]",
                                          "=",
                                          "==",
                                          "!=",
                                          "%",
                                          "<",
                                          ">",
                                          "&&",
                                          "&",
                                          "--",
                                          "#",
                                          "<=",
                                          ">=",
                                          "/",
                                          "<<",
                                          ">>",
                                          "(",
                                          ";",
                                          "*",
                                          ".",
                                          "$",
                                          "+=",
                                          "-=",
                                          "~",
                                          "!",
                                          "|",
                                          "\\",
                                          "##",
                                          "::",
                                          "*=",
                                          "||",
                                          "\xEF\xBF\xBD",
                                          "\xEF\xBF\xBD"};

// Must equal the size of punctuationCodes, since it bounds both lookups. An entry's index is the
// number stored in files, so new texts belong at the end; the header has room for codes up to 63.
constexpr int NUM_PUNCTUATION_CODES = 42;

// A null file or an empty range is a no-op, so the writers above this level need no checks of
// their own.
void WriteBytes(koFile* f, const void* bytes, int n) {
    if (f && n > 0) {
        f->Write(bytes, n);
    }
}

// Lengths 1 to 31 fit in the upper five header bits and need no terminator: a four-letter name is
// the byte 32 | kind plus four bytes. Length 0 in those bits announces NUL-terminated text
// instead, which serves long texts and also the empty one, written as a lone NUL.
void WriteText(koFile* f, const koToken* token, int kind) {
    const int len = token->Length();
    if (len > 0 && len < 32) {
        TextCompiler::WriteValue((unsigned char)((len << 3) | kind), f, false);
        WriteBytes(f, token->c_str(), len);
    } else {
        TextCompiler::WriteValue((unsigned char)kind, f, false);
        WriteBytes(f, token->c_str(), len + 1);
    }
}

// Bits 0-2 hold TF_NUMBER, bits 3-5 the number kind and bits 6-7 the size. Sizes 0, 1 and 2 mean a
// payload of 1, 2 or 4 bytes; 3 means NUL-terminated text.
unsigned char NumberHeader(int numberKind, int sizeBits) {
    return (unsigned char)((sizeBits << 6) | (numberKind << 3) | TF_NUMBER);
}

// Truncates toward zero; out-of-range values saturate instead of being undefined.
int32_t TruncateToInt32(float f) {
    // NaN fails both comparisons below, so it has to be caught before the cast.
    if (f != f) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return 0x7FFFFFFF;
    }
    if (f <= -2147483648.0f) {
        return (int32_t)0x80000000u;
    }
    return (int32_t)f;
}

}  // namespace

//
// Writing
//

void TextCompiler::WriteValue(unsigned char value, koFile* f, bool) {
    // The swap argument is ignored because a single byte has no order.
    WriteBytes(f, &value, 1);
}

// Shifts take the bytes out low first, so the file does not depend on the host's byte order:
// 0x1234 is written as 34 12, or as 12 34 with swap.
void TextCompiler::WriteValue(unsigned short value, koFile* f, bool swap) {
    unsigned char b[2] = {(unsigned char)(value & 0xFF), (unsigned char)(value >> 8)};
    if (swap) {
        const unsigned char t = b[0];
        b[0] = b[1];
        b[1] = t;
    }
    WriteBytes(f, b, 2);
}

void TextCompiler::WriteValue(unsigned int value, koFile* f, bool swap) {
    unsigned char b[4] = {(unsigned char)(value & 0xFF), (unsigned char)((value >> 8) & 0xFF),
                          (unsigned char)((value >> 16) & 0xFF), (unsigned char)(value >> 24)};
    if (swap) {
        unsigned char r[4] = {b[3], b[2], b[1], b[0]};
        memcpy(b, r, 4);
    }
    WriteBytes(f, b, 4);
}

// Linear search that compares whole texts. A result of 0 means the text is not in the table and
// has to be stored in the record itself.
int TokenFile_PunctuationCode(const char* text) {
    // 41 shares its text with 40; the writer uses 40.
    for (int code = 1; code < NUM_PUNCTUATION_CODES - 1; code++) {
        if (!strcmp(punctuationCodes[code], text)) {
            return code;
        }
    }
    return 0;
}

// Accepts 41 as well, although the writer does not produce it. Code 0 gives null because its text
// lies in the record; other results point to constant strings that the caller must not free.
const char* TokenFile_PunctuationText(int code) {
    if (code <= 0 || code >= NUM_PUNCTUATION_CODES) {
        return nullptr;
    }
    return punctuationCodes[code];
}

// Writes one record, or nothing for a token type it does not know. The token is not const because
// the value accessors may compute and cache its numbers. Header bytes ignore swap; it affects only
// multi-byte numeric payloads.
void TokenFile_WriteToken(koFile* f, koToken* token, bool swap) {
    switch (token->type) {
        case TOKEN_STRING:
            WriteText(f, token, TF_STRING);
            return;
        case TOKEN_LITERAL:
            WriteText(f, token, TF_LITERAL);
            return;
        case TOKEN_NAME:
            WriteText(f, token, TF_NAME);
            return;
        case TOKEN_PUNCTUATION: {
            const int code = TokenFile_PunctuationCode(token->c_str());
            if (!code) {
                koLib::Warning("Unsupported punctuation: '%s'", token->c_str());
            }
            // The code's lowest bit goes into bit 0 and the rest into bits 3-7, with bit 2 marking
            // punctuation. For "==", code 11, this is (5 << 3) | 4 | 1 = 45, and the reader gets
            // back 5 * 2 + 1 = 11.
            TextCompiler::WriteValue((unsigned char)(((code >> 1) << 3) | 4 | (code & 1)), f, false);
            // Text outside the table still survives the round trip: after the warning, code 0 is
            // followed by the text and its terminator.
            if (!code) {
                WriteBytes(f, token->c_str(), token->Length() + 1);
            }
            return;
        }
        case TOKEN_NUMBER:
            break;
        default:
            return;
    }

    const int subtype = token->subtype;
    // Addresses are kept as text, port included, so the reader can find out from a colon whether
    // there was one.
    if (subtype & NUMBER_IP_ADDRESS) {
        TextCompiler::WriteValue(NumberHeader(TF_ADDRESS_TEXT, 3), f, false);
        WriteBytes(f, token->c_str(), token->Length() + 1);
        return;
    }
    if (subtype & NUMBER_INTEGER) {
        const uint64_t value = token->GetUnsignedLongValue();
        if (subtype & NUMBER_UNSIGNED) {
            // The smallest size that holds the value wins: 200 takes one byte, 300 two and 70000
            // four.
            if (value <= 0xFF) {
                TextCompiler::WriteValue(NumberHeader(TF_UNSIGNED, 0), f, false);
                TextCompiler::WriteValue((unsigned char)value, f, swap);
            } else if (value <= 0xFFFF) {
                TextCompiler::WriteValue(NumberHeader(TF_UNSIGNED, 1), f, false);
                TextCompiler::WriteValue((unsigned short)value, f, swap);
            } else {
                TextCompiler::WriteValue(NumberHeader(TF_UNSIGNED, 2), f, false);
                TextCompiler::WriteValue((unsigned int)value, f, swap);
            }
        } else {
            // Signed ranges apply here, so 200 needs two bytes although the unsigned branch stores
            // it in one; the reader would sign-extend a single byte C8 to -56.
            const int32_t v = (int32_t)(uint32_t)value;
            if (v >= -128 && v <= 127) {
                TextCompiler::WriteValue(NumberHeader(TF_SIGNED, 0), f, false);
                TextCompiler::WriteValue((unsigned char)(int8_t)v, f, swap);
            } else if (v >= -32768 && v <= 32767) {
                TextCompiler::WriteValue(NumberHeader(TF_SIGNED, 1), f, false);
                TextCompiler::WriteValue((unsigned short)(int16_t)v, f, swap);
            } else {
                TextCompiler::WriteValue(NumberHeader(TF_SIGNED, 2), f, false);
                TextCompiler::WriteValue((unsigned int)v, f, swap);
            }
        }
        return;
    }
    if (subtype & NUMBER_FLOAT) {
        int kind;
        if (subtype & NUMBER_SINGLE) {
            kind = TF_SINGLE;
        } else if (subtype & NUMBER_DOUBLE) {
            kind = TF_DOUBLE;
        } else {
            // Extended floats keep their text so that nothing of the stream is lost.
            TextCompiler::WriteValue(NumberHeader(TF_EXTENDED_TEXT, 3), f, false);
            WriteBytes(f, token->c_str(), token->Length() + 1);
            return;
        }
        const float fv = token->GetFloatValue();
        const int32_t i = (int32_t)(uint32_t)token->GetUnsignedLongValue();
        // Whole numbers in the 16-bit range are stored as integers: 3.0 takes one byte. 0.5
        // truncates to 0, which differs from it, so its four float bytes are written; so are those
        // of 40000.0, which is out of range. NaN fails the comparison and takes the same path.
        if ((float)i == fv && i >= -32768 && i <= 32767) {
            if (i >= -128 && i <= 127) {
                TextCompiler::WriteValue(NumberHeader(kind, 0), f, false);
                TextCompiler::WriteValue((unsigned char)(int8_t)i, f, swap);
            } else {
                TextCompiler::WriteValue(NumberHeader(kind, 1), f, false);
                TextCompiler::WriteValue((unsigned short)(int16_t)i, f, swap);
            }
        } else {
            // The bits travel as an integer so that WriteValue gives them the same byte order as
            // other payloads. TF_DOUBLE uses this four-byte form too; the kind records only the
            // declared type.
            unsigned int bits;
            memcpy(&bits, &fv, 4);
            TextCompiler::WriteValue(NumberHeader(kind, 2), f, false);
            TextCompiler::WriteValue(bits, f, swap);
        }
    }
}

// Does nothing unless the lexer was created with LEXOPT_WRITE_COMPILED and its output opened, so a
// failed open merely turns compiling off.
void koLexer::WriteBinaryToken(koToken* token) {
    if (!(flags & LEXOPT_WRITE_COMPILED) || !compiledOutput) {
        return;
    }
    TokenFile_WriteToken(compiledOutput, token, (flags & LEXOPT_COMPILED_SWAPPED) != 0);
}

// The output is named after the source with the compiled suffix appended. osPath selects the
// writer's constructor: the name alone, or the name together with fs_savepath.
void koLexer::OpenCompiledOutput(const char* path, bool osPath) {
    koStr name = path;
    name += Lexer::sCompiledFileSuffix;
    // Mends a fault: a failed write left a cut compiled file in place.
    compiledWriter = osPath ? new koReplacingFile(name) : new koReplacingFile(name, "fs_savepath");
    compiledOutput = compiledWriter->File();
    // On failure both members end up null, the state WriteBinaryToken tests for.
    if (compiledOutput == nullptr) {
        delete compiledWriter;
        compiledWriter = nullptr;
    }
}

// Compiles one source file by lexing it to the end. It returns without doing anything if there is
// no file system, if binaryRead is on or if the source cannot be loaded.
void koLexer::WriteBinaryFile(const char* name) {
    if (koLib::fileSystem == nullptr || koLib::settings.binaryRead) {
        return;
    }
    int writeFlags = (int)LEXOPT_WRITE_COMPILED;
    // A binaryWrite setting of 2 asks for numeric payloads in the swapped byte order.
    if (koLib::settings.binaryWrite == 2) {
        writeFlags |= LEXOPT_COMPILED_SWAPPED;
    }
    koLexer lex(writeFlags);
    if (!lex.LoadFile(name, false)) {
        return;
    }
    koToken token;
    // The tokens themselves are not used; the file is read through for the sake of the compiled
    // output.
    while (lex.ReadToken(&token)) {
    }
    lex.FreeSource();
}

//
// Reading
//

tokenFileRead_t TokenFile_ReadToken(koFile* f, koToken* token, int* recordSize, int* payloadSize,
                                    const char** message) {
    *recordSize = 0;
    *payloadSize = 0;
    *message = "";
    // A null file counts as the end, not as an error. On TF_READ_BAD both sizes stay 0, the token
    // may be partly filled and the file position is not put back.
    if (!f) {
        return TF_READ_END;
    }
    const int pos = f->Tell();
    const int fileLength = f->Length();
    // Ending exactly between two records is the normal end; running out inside a record is
    // reported as TF_READ_BAD.
    if (pos >= fileLength) {
        return TF_READ_END;
    }
    // Bytes left after the header byte; every payload is checked against this before it is read.
    int remaining = fileLength - pos - 1;

    unsigned char h;
    if (f->Read(&h, 1) != 1) {
        *message = "truncated compiled token record";
        return TF_READ_BAD;
    }
    // The text is built with Append below, so leftovers of the previous token must go first.
    token->Empty();
    const int kind = h & 7;

    // Reads a NUL-terminated text that must end within the file.
    auto readTerminated = [&](int* used) -> bool {
        char chunk[256];
        int total = 0;
        for (;;) {
            // Asks for no more than the file still holds. When that reaches 0 without a NUL having
            // been seen, the text is unterminated and the record is bad.
            const int want = remaining - total < (int)sizeof(chunk) ? remaining - total : (int)sizeof(chunk);
            if (want <= 0) {
                return false;
            }
            const int got = f->Read(chunk, want);
            if (got <= 0) {
                return false;
            }
            const void* nul = memchr(chunk, 0, (size_t)got);
            if (nul) {
                const int n = (int)((const char*)nul - chunk);
                token->Append(chunk, n);
                // The terminator counts towards the payload but is not appended to the text.
                total += n + 1;
                // Give back what was read past the terminator.
                if (n + 1 < got) {
                    // With the header at 100 and the text abc, total is 4 and the next record
                    // starts at 100 + 1 + 4 = 105.
                    f->Seek((long)(pos + 1 + total), FS_SEEK_SET);
                }
                *used = total;
                return true;
            }
            token->Append(chunk, got);
            total += got;
        }
    };
    auto readPayload = [&](unsigned char* b, int n) -> bool {
        if (n > remaining) {
            return false;
        }
        return f->Read(b, n) == n;
    };

    // Payload bytes consumed; stays 0 for punctuation from the table, whose record is the header
    // alone.
    int used = 0;
    switch (kind) {
        case TF_STRING:
        case TF_LITERAL:
        case TF_NAME: {
            const int n = h >> 3;
            if (n) {
                // n comes from five bits and is at most 31, so it fits. The bytes carry no
                // terminator, which is why Append gets the length.
                char text[32];
                if (!readPayload((unsigned char*)text, n)) {
                    *message = "truncated compiled token record";
                    return TF_READ_BAD;
                }
                token->Append(text, n);
                used = n;
            } else if (!readTerminated(&used)) {
                *message = "truncated compiled token record";
                return TF_READ_BAD;
            }
            token->type =
                kind == TF_STRING ? TOKEN_STRING : (kind == TF_LITERAL ? TOKEN_LITERAL : TOKEN_NAME);
            token->subtype = token->Length();
            break;
        }
        case TF_NUMBER: {
            const int numberKind = (h >> 3) & 7;
            const int sizeBits = h >> 6;
            token->type = TOKEN_NUMBER;
            if (sizeBits == 3) {
                if (numberKind != TF_EXTENDED_TEXT && numberKind != TF_ADDRESS_TEXT) {
                    *message = "bad compiled token record";
                    return TF_READ_BAD;
                }
                if (!readTerminated(&used)) {
                    *message = "truncated compiled token record";
                    return TF_READ_BAD;
                }
                if (numberKind == TF_EXTENDED_TEXT) {
                    // NUMBER_VALUES_VALID is left out on purpose for text forms: the value
                    // accessors then call NumberValue on the text, and the zeros stored below are
                    // only placeholders until that happens.
                    token->subtype = NUMBER_FLOAT | NUMBER_DECIMAL | NUMBER_EXTENDED;
                } else {
                    token->subtype = NUMBER_IP_ADDRESS;
                    if (token->Find(':') >= 0) {
                        token->subtype |= NUMBER_IP_PORT;
                    }
                }
                token->intValue = 0;
                token->floatValue = 0.0;
                break;
            }
            // Text kinds with a numeric size are rejected here, as numeric kinds with the text
            // size were above.
            if (numberKind != TF_SIGNED && numberKind != TF_UNSIGNED && numberKind != TF_SINGLE &&
                numberKind != TF_DOUBLE) {
                *message = "bad compiled token record";
                return TF_READ_BAD;
            }
            const int size = 1 << sizeBits;
            unsigned char b[4];
            if (!readPayload(b, size)) {
                *message = "truncated compiled token record";
                return TF_READ_BAD;
            }
            used = size;
            uint32_t raw = 0;
            // Starts from the last byte because payloads are taken as low byte first, the order
            // written without swap: 2C 01 gives 0x01, then 0x012C = 300.
            for (int i = size - 1; i >= 0; i--) {
                raw = (raw << 8) | b[i];
            }
            int64_t sval;
            // Sign-extends from the stored width, so a one-byte FE becomes -2. TF_UNSIGNED uses
            // raw instead and gets 254.
            if (size == 1) {
                sval = (int8_t)raw;
            } else if (size == 2) {
                sval = (int16_t)raw;
            } else {
                sval = (int32_t)raw;
            }
            char text[64];
            switch (numberKind) {
                case TF_SIGNED:
                    token->intValue = (uint64_t)sval;
                    token->floatValue = (double)sval;
                    // The text is rebuilt from the value, so the source spelling is not preserved:
                    // an integer written as 0x10 comes back as 16 with NUMBER_DECIMAL.
                    snprintf(text, sizeof(text), "%ld", (long)sval);
                    token->subtype = NUMBER_VALUES_VALID | NUMBER_DECIMAL | NUMBER_INTEGER;
                    break;
                case TF_UNSIGNED:
                    token->intValue = raw;
                    token->floatValue = (double)raw;
                    snprintf(text, sizeof(text), "%lu", (unsigned long)raw);
                    token->subtype = NUMBER_VALUES_VALID | NUMBER_DECIMAL | NUMBER_INTEGER | NUMBER_UNSIGNED;
                    break;
                default: {
                    // Four bytes are the bits of a float; one or two bytes are a whole number that
                    // the writer shortened.
                    if (size == 4) {
                        float fv;
                        memcpy(&fv, &raw, 4);
                        token->floatValue = fv;
                        token->intValue = (uint64_t)(int64_t)TruncateToInt32(fv);
                    } else {
                        token->intValue = (uint64_t)sval;
                        token->floatValue = (double)sval;
                    }
                    // Six decimals may be fewer than the value has: 1e-7 gives the text 0.000000
                    // while floatValue keeps it. The largest finite float needs 46 characters,
                    // well within the buffer.
                    snprintf(text, sizeof(text), "%f", token->floatValue);
                    token->subtype = NUMBER_VALUES_VALID | NUMBER_DECIMAL | NUMBER_FLOAT |
                                     (numberKind == TF_SINGLE ? NUMBER_SINGLE : NUMBER_DOUBLE);
                    break;
                }
            }
            token->Append(text);
            break;
        }
        // Two labels are needed because the lowest bit of the code shares the kind field.
        case TF_PUNCTUATION:
        case TF_PUNCTUATION + 1: {
            const int code = (h >> 3) * 2 + (h & 1);
            token->type = TOKEN_PUNCTUATION;
            if (code == 0) {
                if (!readTerminated(&used)) {
                    *message = "truncated compiled token record";
                    return TF_READ_BAD;
                }
            } else {
                // The header can express codes 42 to 63, which have no text in the table; such a
                // record is bad.
                const char* text = TokenFile_PunctuationText(code);
                if (!text) {
                    *message = "bad compiled token record";
                    return TF_READ_BAD;
                }
                token->Append(text);
            }
            break;
        }
        default:
            *message = "bad compiled token record";
            return TF_READ_BAD;
    }
    *payloadSize = used;
    *recordSize = used + 1;
    return TF_READ_TOKEN;
}
