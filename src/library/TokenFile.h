#ifndef TW_LIBRARY_TOKENFILE_H
#define TW_LIBRARY_TOKENFILE_H

// Compiled token files: the token stream of a text in a compact byte form.
// Each record is one header byte, low three bits the record kind:
//   0 string, 1 literal, 3 name: length 1..31 in the upper five bits and that
//     many bytes, or 0 there and the text with a terminating NUL;
//   2 number: bits 3-5 the number kind, bits 6-7 the payload size (1, 2, 4);
//   4, 5 punctuation: code (h >> 3) * 2 + (h & 1); code 0 carries its text.
// Number kinds 6 (extended float) and 7 (address) with size bits 3 carry their
// text with a terminating NUL; the other unused combinations are invalid.

#include "library/Token.h"

class koFile;

// Record kinds and number kinds of the header byte.
enum { TF_STRING = 0, TF_LITERAL = 1, TF_NUMBER = 2, TF_NAME = 3, TF_PUNCTUATION = 4 };
enum {
    TF_SIGNED = 0,
    TF_UNSIGNED = 1,
    TF_SINGLE = 4,
    TF_DOUBLE = 5,
    TF_EXTENDED_TEXT = 6,
    TF_ADDRESS_TEXT = 7
};

// Writes the compiled stream byte by byte.
class TextCompiler {
public:
    static void WriteValue(unsigned char value, koFile* f, bool swap);
    static void WriteValue(unsigned short value, koFile* f, bool swap);
    static void WriteValue(unsigned int value, koFile* f, bool swap);
};

// Code 1..41 of a punctuation text with a fixed code, or 0.
int TokenFile_PunctuationCode(const char* text);
// Text of a fixed code, or null for code 0 and unused codes.
const char* TokenFile_PunctuationText(int code);

// Appends one record for the token.
void TokenFile_WriteToken(koFile* f, koToken* token, bool swap);

enum tokenFileRead_t {
    TF_READ_END = 0,    // no more records
    TF_READ_TOKEN = 1,  // a token was decoded
    TF_READ_BAD = -1    // a bad or truncated record; the message says which
};

// Decodes the next record at the file's position. recordSize receives the
// header and payload bytes consumed, payloadSize the payload bytes alone.
// Every length is checked against what remains of the file.
tokenFileRead_t TokenFile_ReadToken(koFile* f, koToken* token, int* recordSize, int* payloadSize,
                                    const char** message);

#endif
