/*
 * Holds a growable, zero-terminated text that starts in a small buffer inside the object and moves
 * to a heap buffer once it needs more room. Code that adds text first asks EnsureAlloced for room,
 * which calls ReAllocate when the capacity is too small, then copies the characters and writes the
 * terminator and the new length. Most member operations are thin wrappers that hand the buffer to
 * a static function working on plain C strings, so both kinds of text get the same treatment. The
 * order and size of the fields are a binary contract with the game module, checked at compile
 * time.
 */
#ifndef TW_LIBRARY_STR_H
#define TW_LIBRARY_STR_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/math/Vector.h"

#if defined(__GNUC__)
// Lets GCC and Clang check the arguments against the format at compile time. Positions count from
// 1, and a non-static member function would have to count its hidden object argument as well.
#define TW_STR_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#else
// Other compilers get an empty expansion, so the declarations stay valid but the arguments go
// unchecked.
#define TW_STR_PRINTF(fmtIndex, argIndex)
#endif

// A forward declaration is enough here because Split takes the list by reference; code that calls
// Split needs the full list type.
template <class type>
class koList;
class koCmdArgs;

// Kinds of "^" escapes; bit values so that callers can pass a set as a mask.
enum { EK_OTHER = 1, EK_COLOR = 2, EK_COLOR_INDEX = 4, EK_ICON = 8, EK_COMMAND = 16 };

// The values serve directly as the row index of the unit name table behind BestUnit and SetUnit,
// so a new measure needs a new row there.
typedef enum { MEASURE_BYTES = 0, MEASURE_RATE } Measure_t;

// The colours selected by "^0" .. "^:" escapes.
extern const koVec4 g_color_table[16];

// The buffer holds length characters and a terminator, so allocated must stay at least length + 1.
// Code that changes the characters directly has to restore both the terminator and length itself.
class koStr {
public:
    // Texts of up to 19 characters plus the terminator fit without a heap buffer. Changing this
    // number changes the size of the object, which the checks in koStrLayout refuse.
    static constexpr int INLINE_SIZE = 20;
    static constexpr int ALLOC_GRANULARITY = 32;
    static constexpr int FILE_HASH_SIZE = 1024;

    koStr();
    koStr(const koStr& text);
    koStr(koStr&& text) noexcept;
    koStr(const koStr& text, int start, int end);
    koStr(const char* text);
    koStr(const char* text, int start, int end);
    // The conversions from a character or number are explicit, so a stray number does not silently
    // become a text where a koStr is expected, while a C string converts by itself.
    explicit koStr(char c);
    explicit koStr(int i);
    explicit koStr(unsigned u);
    explicit koStr(float f);
    ~koStr();

    int Length() const { return length; }
    int Allocated() const { return allocated; }
    // Memory used by the object including its heap buffer.
    size_t Size() const { return sizeof(*this) + DynamicMemoryUsed(); }
    // Whether the text lives on the heap is told by the pointer alone; the inline buffer is
    // already part of sizeof and so counts as 0 here.
    size_t DynamicMemoryUsed() const { return data == inlineBuffer ? 0 : (size_t)allocated; }
    // The pointer holds only until the text is next reallocated, assigned or destroyed. For a
    // short text it points into the object itself, so it does not outlive a temporary.
    const char* c_str() const { return data; }

    // Lets a koStr stand where a C string is expected. No such conversion takes place for the
    // variable arguments of a printf-style call, so pass c_str() there.
    operator const char*() const { return data; }
    operator const char*() { return data; }

    // The index is not checked. Reading at index Length() gives the terminator.
    char operator[](int index) const { return data[index]; }
    // Writing a '\0' through this reference does not shorten the text: length stays as it was
    // until a method sets it.
    char& operator[](int index) { return data[index]; }

    koStr& operator=(const koStr& text);
    koStr& operator=(koStr&& text) noexcept;
    koStr& operator=(const char* text);

    friend koStr operator+(const koStr& a, const koStr& b);
    friend koStr operator+(const koStr& a, const char* b);
    friend koStr operator+(const char* a, const koStr& b);
    friend koStr operator+(const koStr& a, char b);
    friend koStr operator+(const koStr& a, int b);
    friend koStr operator+(const koStr& a, unsigned b);
    friend koStr operator+(const koStr& a, float b);

    koStr& operator+=(const koStr& text);
    koStr& operator+=(const char* text);
    koStr& operator+=(char c);
    koStr& operator+=(int i);
    koStr& operator+=(unsigned u);
    koStr& operator+=(float f);

    // Only the two buffers are handed over, so equality is decided by Cmp on the characters; the
    // stored lengths play no part.
    friend bool operator==(const koStr& a, const koStr& b) { return !Cmp(a.data, b.data); }
    friend bool operator==(const koStr& a, const char* b) { return !Cmp(a.data, b); }
    friend bool operator==(const char* a, const koStr& b) { return !Cmp(a, b.data); }
    friend bool operator!=(const koStr& a, const koStr& b) { return !(a == b); }
    friend bool operator!=(const koStr& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const koStr& b) { return !(a == b); }

    // Comparisons: each returns -1, 0 or 1.
    int Cmp(const char* text) const { return Cmp(data, text); }
    int Cmpn(const char* text, int n) const { return Cmpn(data, text, n); }
    // The length of the argument limits the comparison, so 0 means that this text begins with it:
    // "maps/e1" against "maps/" compares five characters.
    int CmpPrefix(const char* text) const { return Cmpn(data, text, (int)strlen(text)); }
    int Icmp(const char* text) const { return Icmp(data, text); }
    int Icmpn(const char* text, int n) const { return Icmpn(data, text, n); }
    int IcmpPrefix(const char* text) const { return Icmpn(data, text, (int)strlen(text)); }
    int IcmpNoColor(const char* text) const { return IcmpNoColor(data, text); }
    int IcmpNoEscape(const char* text) const { return IcmpNoEscape(data, text); }
    int IcmpPath(const char* text) const { return IcmpPath(data, text); }
    int IcmpnPath(const char* text, int n) const { return IcmpnPath(data, text, n); }
    int IcmpPrefixPath(const char* text) const { return IcmpnPath(data, text, (int)strlen(text)); }

    static int Cmp(const char* s1, const char* s2);
    static int Cmpn(const char* s1, const char* s2, int n);
    static int Icmp(const char* s1, const char* s2);
    static int Icmpn(const char* s1, const char* s2, int n);
    static int IcmpNoColor(const char* s1, const char* s2);
    static int IcmpNoEscape(const char* s1, const char* s2);
    static int IcmpPath(const char* s1, const char* s2);
    static int IcmpnPath(const char* s1, const char* s2, int n);

    // Case tables, indexed by the unsigned byte value.
    static const unsigned char lowerCaseCharacter[256];
    static const unsigned char upperCaseCharacter[256];
    static const unsigned char printableCharacter[256];

    // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indices where char
    // is signed. A zero in the table means that the byte has no mapping and comes back unchanged.
    static char ToLower(char c) {
        const unsigned char f = lowerCaseCharacter[(unsigned char)c];
        return f ? (char)f : c;
    }
    static char ToUpper(char c) {
        const unsigned char f = upperCaseCharacter[(unsigned char)c];
        return f ? (char)f : c;
    }
    static char* ToLower(char* s);
    static char* ToUpper(char* s);
    static bool CharIsPrintable(int c) { return printableCharacter[(unsigned char)c] != 0; }
    static bool CharIsLower(int c) {
        // A lower-case letter is a byte that the table maps to itself. The second test rejects
        // zero entries; without it, byte 0 with a zero entry would equal its own entry and pass.
        return lowerCaseCharacter[(unsigned char)c] == (unsigned char)c &&
               lowerCaseCharacter[(unsigned char)c];
    }
    static bool CharIsUpper(int c) {
        // Works as in CharIsLower, with the upper-case table: 'A' must map to 'A', while 'a' maps
        // to another byte and fails.
        return upperCaseCharacter[(unsigned char)c] == (unsigned char)c &&
               upperCaseCharacter[(unsigned char)c];
    }
    // Any nonzero entry counts as a letter, so the table must hold an entry for both cases of each
    // letter.
    static bool CharIsAlpha(int c) { return upperCaseCharacter[(unsigned char)c] != 0; }
    static bool CharIsNumeric(int c) { return c >= '0' && c <= '9'; }
    static bool CharIsNewLine(char c) { return c == '\n' || c == '\r'; }
    static bool CharIsTab(char c) { return c == '\t'; }

    void ToLower() { ToLower(data); }
    void ToUpper() { ToUpper(data); }

    // Hash keys; users mask them into their buckets.
    static int TextHash(const char* text);
    static int TextHash(const char* text, int length);
    static int TextHashNoCase(const char* text);
    static int TextHashNoCase(const char* text, int length);
    int TextHash() const { return TextHash(data); }
    int TextHashNoCase() const { return TextHashNoCase(data); }
    // Bucket 0..1023 shared by names differing in case, slash direction or extension.
    int FileNameHash() const;

    // "^" escapes.
    static bool IsColor(const char* s) { return s[0] == '^' && s[1] != '\0' && s[1] != ' '; }
    // The return value is the number of characters the escape takes, or 0 when none starts at s;
    // ScrubFileName steps over escapes by it.
    static int IsEscape(const char* s, int* kind = nullptr);
    static char* RemoveColors(char* s);
    static int LengthWithoutEscapes(const char* s);
    // kindMask is a set of EK_ bits, for example EK_COLOR | EK_ICON, which is 10.
    static char* RemoveEscapes(char* s, int kindMask);
    // The mask brings every index into the 16 entries of the table: 16 gives entry 0 and -1 gives
    // entry 15.
    static const koVec4& ColorForIndex(int i) { return g_color_table[i & 15]; }
    koStr& RemoveColors();
    koStr& RemoveEscapes(int kindMask);
    int LengthWithoutEscapes() const { return LengthWithoutEscapes(data); }
    koStr GetLastColorCode() const;

    // Storage.
    void ReAllocate(int amount, bool keepOld);
    void FreeData();
    // The amount is in bytes and includes the terminator. Capacity is never reduced here. Pass
    // keepOld as false only when the whole text is written again afterwards, as Replace does from
    // its saved copy.
    void EnsureAlloced(int amount, bool keepOld = true) {
        if (amount > allocated) {
            ReAllocate(amount, keepOld);
        }
    }
    // Makes room for `more` characters ahead, doubling. A text grows 32
    // bytes at a time, so one put together piece by piece from a long file
    // cost the square of its length; readers of files call this first.
    void GrowAhead(int64_t more);
    void Empty();
    // Goes through FreeData, as the destructor does, whereas Empty keeps the buffer for the next
    // text. Prefer Empty for a text that is refilled in a loop.
    void Clear() { FreeData(); }
    bool IsEmpty() const { return length == 0; }
    // Cuts the text to at most n characters; capacity stays.
    void CapLength(int n);
    // Fills with n copies of the character.
    void Fill(char c, int n);

    void Append(char c);
    void Append(const koStr& text);
    void Append(const char* text);
    // Appends up to n characters of the text, fewer when it ends first.
    void Append(const char* text, int n);
    void Insert(char c, int index);
    void Insert(const char* text, int index);

    // Searching and testing.
    static int FindChar(const char* text, char c, int start = 0, int end = -1);
    // Here end is one past the last character a match may cover, while for FindChar it is the last
    // index tested. In both, -1 stands for the whole text.
    static int FindText(const char* text, const char* pattern, bool caseSensitive = true, int start = 0,
                        int end = -1);
    int Find(char c, int start = 0, int end = -1) const;
    int Find(const char* pattern, bool caseSensitive = true, int start = 0, int end = -1) const;
    int Last(char c) const;
    // The search ends before the terminator, so asking for '\0' does not find the one that closes
    // the text.
    bool HasChar(char c) const { return Find(c) != -1; }
    bool HasChars(const char* chars) const;
    static bool HasLower(const char* s);
    static bool HasUpper(const char* s);
    bool HasLower() const { return HasLower(data); }
    bool HasUpper() const { return HasUpper(data); }
    static bool IsNumeric(const char* s);
    bool IsNumeric() const { return IsNumeric(data); }
    static bool Filter(const char* pattern, const char* name, bool caseSensitive);
    bool Filter(const char* pattern, bool caseSensitive) const {
        return Filter(pattern, data, caseSensitive);
    }
    // True when the name ends with the extension, ASCII case ignored.
    static bool CheckExtension(const char* name, const char* extension);
    bool CheckExtension(const char* extension) const { return CheckExtension(data, extension); }

    // The returned pointer is the buffer of result, so it goes stale as soon as result changes.
    // The result may be this string itself.
    const char* Mid(int start, int count, koStr& result) const;
    koStr Mid(int start, int count) const;
    const char* Left(int count, koStr& result) const { return Mid(0, count, result); }
    koStr Left(int count) const { return Mid(0, count); }
    const char* Right(int count, koStr& result) const;
    koStr Right(int count) const;

    // Trimming and replacing, in place.
    koStr& StripLeading(char c);
    koStr& StripLeading(const char* text);
    bool StripLeadingOnce(const char* text);
    koStr& StripTrailing(char c);
    koStr& StripTrailing(const char* text);
    bool StripTrailingOnce(const char* text);
    koStr& StripTrailingWhitespace();
    koStr& StripUntil(char c);
    koStr& StripQuotes();
    koStr& StripDoubleQuotes();
    koStr& ReplaceChar(char oldChar, char newChar);
    koStr& ReplaceChars(const char* oldChars, char newChar);
    int Replace(const char* oldText, const char* newText);
    koStr& EnsurePrintable();
    koStr& BackSlashesToSlashes();
    koStr& SlashesToBackSlashes();

    // Paths.
    koStr& StripFileExtension();
    koStr& StripAbsoluteFileExtension();
    koStr& SetFileExtension(const char* extension);
    koStr& DefaultFileExtension(const char* extension);
    koStr& DefaultPath(const char* basePath);
    void AppendPath(const char* text);
    koStr& StripFilename();
    koStr& StripPath();
    void ExtractFilePath(koStr& dest) const;
    void ExtractFileName(koStr& dest) const;
    void ExtractFileBase(koStr& dest) const;
    void ExtractFileExtension(koStr& dest) const;
    static void StripMediaName(const char* name, koStr& mediaName);
    koStr& MakeNameCanonical();
    koStr& ScrubFileName();

    // Bounded C-string functions.
    static void Copynz(char* dest, const char* src, int destSize);
    // destSize is the size of the whole buffer, not the room left; the text already in dest is
    // measured first.
    static void Append(char* dest, int destSize, const char* src);

    // Formatting.
    static int vsnPrintf(char* dest, int size, const char* fmt, va_list argptr);
    // A static method has no hidden object argument, so the format really is the third one.
    static int snPrintf(char* dest, int size, const char* fmt, ...) TW_STR_PRINTF(3, 4);
    static const char* FloatArrayToString(const float* array, int count, int precision);
    // Returns the unit it chose, 0 to 3, which can be given to SetUnit so that a second figure is
    // shown in the same unit.
    int BestUnit(const char* format, float value, Measure_t measure);
    void SetUnit(const char* format, float value, int unit, Measure_t measure);
    static koStr FormatNumber(int number);

    // Splitting.
    static void Split(const char* source, koList<koStr>& list, char delimiter, char groupDelimiter);
    void Split(koList<koStr>& list, char delimiter, char groupDelimiter) const {
        Split(data, list, delimiter, groupDelimiter);
    }

    // Memory hooks of the library start-up; strings keep no pools.
    static void InitMemory();
    static void ShutdownMemory();
    static void PurgeMemory();
    static void ShowMemoryUsage_f(const koCmdArgs& args);

protected:
    // Characters before the terminator.
    int length;
    // Points to inlineBuffer or to a heap buffer. A bytewise copy of a short string would still
    // point into the source object, so strings must be copied through their constructors or
    // assignments.
    char* data;
    // Capacity in bytes, terminator included; INLINE_SIZE while the inline buffer is in use.
    int allocated;
    char inlineBuffer[INLINE_SIZE];

    // Sets the fields without looking at their old values, so it is meant for an object that owns
    // no heap buffer; one still held would be lost.
    void Construct() {
        length = 0;
        allocated = INLINE_SIZE;
        data = inlineBuffer;
        inlineBuffer[0] = '\0';
    }
    // Offset of a pointer into the current buffer, or -1 when it points elsewhere.
    int OffsetInBuffer(const char* p) const {
        // The range covers the whole capacity, not just the text, so a pointer to the terminator
        // counts as inside.
        return (p >= data && p < data + allocated) ? (int)(p - data) : -1;
    }

    // Append hands over here when the text does not fit the present buffer; l is the length of
    // text without its terminator.
    void AppendGrowing(const char* text, int l);

    // The fields are protected, and offsetof in koStrLayout needs access to them.
    friend struct koStrLayout;
};

// The game module links its own copy of this library and shares strings inside records.
struct koStrLayout {
    // The sum on a 64-bit platform: 4 bytes of length, 4 of padding, 8 of pointer, 4 of capacity
    // and 20 of inline buffer. A virtual function or another field would break it.
    static_assert(sizeof(koStr) == 40, "koStr size is shared with the game module");
    static_assert(offsetof(koStr, length) == 0, "koStr::length offset");
    static_assert(offsetof(koStr, data) == 8, "koStr::data offset");
    static_assert(offsetof(koStr, allocated) == 16, "koStr::allocated offset");
    static_assert(offsetof(koStr, inlineBuffer) == 20, "koStr::inlineBuffer offset");
};

inline koStr::koStr() {
    Construct();
}

// The destructor is not virtual, since a table pointer would shift the fields. An object of a
// derived class must therefore be deleted through its own type.
inline koStr::~koStr() {
    FreeData();
}

inline void koStr::Empty() {
    EnsureAlloced(1);
    data[0] = '\0';
    length = 0;
}

inline void koStr::Append(char c) {
    // One byte for the new character and one for the terminator.
    EnsureAlloced(length + 2);
    data[length] = c;
    length++;
    data[length] = '\0';
}

inline void koStr::Append(const koStr& text) {
    // Worked out before anything changes, because text.length is this string's own length when a
    // string is appended to itself.
    const int newLength = length + text.length;
    EnsureAlloced(newLength + 1);
    // text may be *this: its data is read after any reallocation.
    memcpy(data + length, text.data, (size_t)text.length);
    // Set after the copy: for a self-append the copy still has to see the old length, so "ab"
    // becomes "abab".
    length = newLength;
    data[length] = '\0';
}

inline void koStr::Append(const char* text) {
    if (text == nullptr) {
        return;
    }
    // Measured before the copy, because text may be the tail of this very string and the copy then
    // overwrites the terminator that ends it. Appending offset 1 of "abc" puts "bc" at offset 3.
    const int l = (int)strlen(text);
    if (length + l + 1 > allocated) {
        AppendGrowing(text, l);
        return;
    }
    memmove(data + length, text, (size_t)l);
    length += l;
    data[length] = '\0';
}

inline koStr& koStr::operator+=(const koStr& text) {
    Append(text);
    return *this;
}

inline koStr& koStr::operator+=(const char* text) {
    Append(text);
    return *this;
}

inline koStr& koStr::operator+=(char c) {
    Append(c);
    return *this;
}

// Formats into a local 32,000-byte buffer and assigns it; -1 when the text did not fit.
int sprintf(koStr& string, const char* fmt, ...) TW_STR_PRINTF(2, 3);
// Returns the length of the text, or -1 when it was cut; string then holds the part that fitted.
int vsprintf(koStr& string, const char* fmt, va_list argptr);

// Formats into the next of 8 rotating 16,384-byte buffers; valid for 7 further calls.
char* va(const char* fmt, ...) TW_STR_PRINTF(1, 2);

#endif
