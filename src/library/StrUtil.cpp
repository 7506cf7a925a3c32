/*
 * Implements the searching, wildcard matching, trimming, path and formatting parts of the string
 * class. Edits that shorten a text work in place and end by restoring the terminator and the
 * length; edits that may lengthen it reserve room first, and copy arguments that could point into
 * the buffer about to be replaced. The bounded C-string functions report through koLib::common
 * when it is set, and an overflow they cannot continue from ends in an exception. The printf
 * helpers format into fixed buffers, some of them static and used in rotation, so their results
 * are short-lived.
 */
#include <cctype>
#include <cstdio>

#include "framework/Common.h"
#include "library/Lib.h"
#include "library/List.h"
#include "library/Str.h"

namespace {

// The C library's upper case, kept as a signed character so that set ranges
// order bytes from 0x80 below the ASCII ones.
inline int strUpper(char c) {
    // toupper is defined only for values of an unsigned char and EOF, hence the inner cast. The
    // outer one makes a byte such as 0xE9, if it has no upper case, compare as -23, below 'A' at
    // 65.
    return (signed char)std::toupper((unsigned char)c);
}

// Both slash directions are accepted, so the path methods work before or after a conversion of the
// slashes.
inline bool strIsSeparator(char c) {
    return c == '/' || c == '\\';
}

const int FORMAT_BUFFER_SIZE = 32000;
const int VA_BUFFER_SIZE = 16384;
// This count and the next must be powers of two, because the rotation wraps with a mask of count -
// 1.
const int VA_BUFFER_COUNT = 8;
const int FLOAT_BUFFER_COUNT = 4;

// The row is a Measure_t and the column a power of 1024, from 0 to 3.
const char* const units[2][4] = {
    {"B", "KB", "MB", "GB"},
    {"B/s", "KB/s", "MB/s", "GB/s"},
};

// gran is the value of one unit of a digit group, and count tells how many of them the number
// holds.
struct formatList_t {
    int gran;
    int count;
};

// The order from large to small matters: FormatNumber takes the first entry that fits. The counts
// are shared by all calls and are therefore cleared at the start of each.
formatList_t formatList[] = {
    {1000000000, 0},
    {1000000, 0},
    {1000, 0},
};

}  // namespace

//===========================================================================
// Searching and testing

int koStr::FindChar(const char* text, char c, int start, int end) {
    if (text == nullptr) {
        return -1;
    }
    if (end == -1) {
        // The last index is included in the search. An empty text gives -1, and the loop below
        // does not run.
        end = (int)strlen(text) - 1;
    }
    if (start < 0) {
        start = 0;
    }
    for (int i = start; i <= end; i++) {
        if (text[i] == c) {
            return i;
        }
        // Stops an end given beyond the text. The match is tested first, so a search for '\0' with
        // such an end returns the index of the terminator.
        if (text[i] == '\0') {
            break;
        }
    }
    return -1;
}

int koStr::FindText(const char* text, const char* pattern, bool caseSensitive, int start, int end) {
    if (text == nullptr || pattern == nullptr) {
        return -1;
    }
    const int textLength = (int)strlen(text);
    if (end == -1 || end > textLength) {
        end = textLength;
    }
    if (start < 0) {
        start = 0;
    }
    // The last position where the pattern still fits: "na" in "banana" gives 6 - 2 = 4. A pattern
    // longer than the range makes this less than start and nothing is compared.
    const int l = end - (int)strlen(pattern);
    for (int i = start; i <= l; i++) {
        int j;
        if (caseSensitive) {
            for (j = 0; pattern[j] != '\0'; j++) {
                if (text[i + j] != pattern[j]) {
                    break;
                }
            }
        } else {
            for (j = 0; pattern[j] != '\0'; j++) {
                if (strUpper(text[i + j]) != strUpper(pattern[j])) {
                    break;
                }
            }
        }
        // The inner loop ran through the whole pattern, so it matches at i. An empty pattern gets
        // here at once and is found at start.
        if (pattern[j] == '\0') {
            return i;
        }
    }
    return -1;
}

int koStr::Find(char c, int start, int end) const {
    // The known length saves FindChar from measuring the text. For an empty string this is -1
    // again, which FindChar resolves to the same empty range.
    if (end == -1) {
        end = length - 1;
    }
    return FindChar(data, c, start, end);
}

int koStr::Find(const char* pattern, bool caseSensitive, int start, int end) const {
    if (end == -1) {
        end = length;
    }
    return FindText(data, pattern, caseSensitive, start, end);
}

int koStr::Last(char c) const {
    for (int i = length - 1; i >= 0; i--) {
        if (data[i] == c) {
            return i;
        }
    }
    return -1;
}

bool koStr::HasChars(const char* chars) const {
    if (chars == nullptr) {
        return false;
    }
    for (; *chars != '\0'; chars++) {
        if (Find(*chars) != -1) {
            return true;
        }
    }
    return false;
}

bool koStr::HasLower(const char* s) {
    if (s == nullptr) {
        return false;
    }
    for (; *s != '\0'; s++) {
        if (CharIsLower(*s)) {
            return true;
        }
    }
    return false;
}

bool koStr::HasUpper(const char* s) {
    if (s == nullptr) {
        return false;
    }
    for (; *s != '\0'; s++) {
        if (CharIsUpper(*s)) {
            return true;
        }
    }
    return false;
}

bool koStr::IsNumeric(const char* s) {
    if (s == nullptr) {
        return false;
    }
    // One leading minus and one dot are allowed: "-1.5" passes, "1.2.3", "+1" and "1e5" do not.
    // Text with no digits, such as "" or "-", passes too, since only a wrong character is refused.
    if (*s == '-') {
        s++;
    }
    bool dot = false;
    for (; *s != '\0'; s++) {
        if (*s >= '0' && *s <= '9') {
            continue;
        }
        if (*s == '.' && !dot) {
            dot = true;
            continue;
        }
        return false;
    }
    return true;
}

// A pattern matches every name that begins with a match of it. "?" and sets
// need a character of the name; at its end they fail.
bool koStr::Filter(const char* pattern, const char* name, bool caseSensitive) {
    if (pattern == nullptr || name == nullptr) {
        return false;
    }
    koStr literal;
    while (*pattern != '\0') {
        if (*pattern == '*') {
            pattern++;
            // Collects the plain characters after the star up to the next wildcard, so they can be
            // looked up in the name as one piece.
            literal.Empty();
            while (*pattern != '\0') {
                if (*pattern == '*' || *pattern == '?' || (*pattern == '[' && pattern[1] != '[')) {
                    break;
                }
                literal += *pattern;
                // "[[" stands for a single '[', which has been added already; the second one is
                // stepped over.
                if (*pattern == '[') {
                    pattern++;
                }
                pattern++;
            }
            // A star followed by the end or by another wildcard has no literal and leaves the name
            // where it is.
            if (literal.Length() != 0) {
                const int index = FindText(name, literal.c_str(), caseSensitive);
                if (index == -1) {
                    return false;
                }
                // Continues behind the first occurrence. For "*.map" on "maps/e1.map" the index is
                // 7 and the length 4, which puts name at its end.
                name += index + literal.Length();
            }
        } else if (*pattern == '?') {
            if (*name == '\0') {
                return false;
            }
            pattern++;
            name++;
        } else if (*pattern == '[') {
            if (pattern[1] == '[') {
                if (*name != '[') {
                    return false;
                }
                pattern += 2;
                name++;
                continue;
            }
            // Without this the set would be compared with the terminator, and name would then move
            // past the end of the text.
            if (*name == '\0') {
                return false;
            }
            pattern++;
            // A member is one character; a doubled "]]" is a literal "]".
            auto memberLength = [](const char* p) { return p[0] == ']' && p[1] == ']' ? 2 : 1; };
            bool found = false;
            while (*pattern != '\0' && !found) {
                // A single ']' closes the set; a doubled one is a member and is read on.
                if (*pattern == ']' && pattern[1] != ']') {
                    break;
                }
                const char first = *pattern;
                const char* after = pattern + memberLength(pattern);
                // A '-' makes a range only when an end follows it. In "[a-]" the ']' closes the
                // set, so '-' is an ordinary member, while in "[a-]]]" the doubled ']' is the end
                // of the range.
                if (after[0] == '-' && after[1] != '\0' && (after[1] != ']' || after[2] == ']')) {
                    const char last = after[1];
                    if (caseSensitive) {
                        found = *name >= first && *name <= last;
                    } else {
                        // All three characters are folded, so "[a-f]" accepts 'C': 67 lies between
                        // 65 and 70. The order of the folded values is that of strUpper.
                        const int n = strUpper(*name);
                        found = n >= strUpper(first) && n <= strUpper(last);
                    }
                    // after points at the '-', so the range's end is one further on and may itself
                    // be a doubled ']'.
                    pattern = after + 1 + memberLength(after + 1);
                } else {
                    if (caseSensitive) {
                        found = first == *name;
                    } else {
                        found = strUpper(first) == strUpper(*name);
                    }
                    pattern = after;
                }
            }
            if (!found) {
                return false;
            }
            // The search stopped at the first member that matched. The rest of the set is skipped
            // here, by the same member lengths, so that a "]]" inside it does not end it early.
            while (*pattern != '\0') {
                if (*pattern == ']' && pattern[1] != ']') {
                    break;
                }
                pattern += memberLength(pattern);
            }
            // An unclosed set ends with the pattern.
            if (*pattern != '\0') {
                pattern++;
            }
            name++;
        } else {
            if (caseSensitive) {
                // At the end of the name the terminator differs from any pattern character, so the
                // comparison fails and name does not run on.
                if (*pattern != *name) {
                    return false;
                }
            } else if (strUpper(*pattern) != strUpper(*name)) {
                return false;
            }
            pattern++;
            name++;
        }
    }
    return true;
}

bool koStr::CheckExtension(const char* name, const char* extension) {
    if (name == nullptr || extension == nullptr) {
        return false;
    }
    const size_t nameLength = strlen(name);
    const size_t extensionLength = strlen(extension);
    // The lengths are unsigned; a longer extension would make the subtraction below wrap to a huge
    // offset.
    if (extensionLength > nameLength) {
        return false;
    }
    // Only the ending is compared, with no dot implied: ".map" matches "e1.map" from offset 2,
    // while "map" would match "bitmap" as well.
    return Icmp(name + nameLength - extensionLength, extension) == 0;
}

const char* koStr::Mid(int start, int count, koStr& result) const {
    // Emptying result would destroy the source when both are the same string, so the part is taken
    // from a copy.
    if (&result == this) {
        const koStr source(*this);
        return source.Mid(start, count, result);
    }
    result.Empty();
    // A negative start is taken as the start of the text.
    if (start < 0) {
        start = 0;
    }
    if (start >= length || length == 0 || count <= 0) {
        return result.c_str();
    }
    // Compared with the room left rather than by adding start and count, which could overflow for
    // a very large count.
    if (count > length - start) {
        count = length - start;
    }
    result.Append(data + start, count);
    return result.c_str();
}

koStr koStr::Mid(int start, int count) const {
    koStr result;
    Mid(start, count, result);
    return result;
}

const char* koStr::Right(int count, koStr& result) const {
    if (count >= length) {
        result = *this;
        return result.c_str();
    }
    // A count of 0 or less gives a start at or beyond the end, for which Mid returns an empty
    // text.
    return Mid(length - count, count, result);
}

koStr koStr::Right(int count) const {
    koStr result;
    Right(count, result);
    return result;
}

//===========================================================================
// Trimming and replacing

koStr& koStr::StripLeading(char c) {
    if (c == '\0') {
        return *this;
    }
    int n = 0;
    while (n < length && data[n] == c) {
        n++;
    }
    if (n != 0) {
        // The ranges overlap, which calls for memmove, and the extra byte moves the terminator
        // along.
        memmove(data, data + n, (size_t)(length - n) + 1);
        length -= n;
    }
    return *this;
}

koStr& koStr::StripLeading(const char* text) {
    if (text == nullptr) {
        return *this;
    }
    const int l = (int)strlen(text);
    // An empty text matches at every position without advancing, so the loop below would not end.
    if (l == 0) {
        return *this;
    }
    int n = 0;
    // Removes whole copies only: "ababc" without "ab" leaves "c", and a remainder shorter than the
    // text is not compared.
    while (length - n >= l && memcmp(data + n, text, (size_t)l) == 0) {
        n += l;
    }
    if (n != 0) {
        memmove(data, data + n, (size_t)(length - n) + 1);
        length -= n;
    }
    return *this;
}

bool koStr::StripLeadingOnce(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const int l = (int)strlen(text);
    if (l == 0 || length < l || memcmp(data, text, (size_t)l) != 0) {
        return false;
    }
    memmove(data, data + l, (size_t)(length - l) + 1);
    length -= l;
    return true;
}

koStr& koStr::StripTrailing(char c) {
    while (length > 0 && data[length - 1] == c) {
        length--;
    }
    data[length] = '\0';
    return *this;
}

koStr& koStr::StripTrailing(const char* text) {
    if (text == nullptr) {
        return *this;
    }
    const int l = (int)strlen(text);
    // As in StripLeading, an empty text would keep the loop running forever.
    if (l == 0) {
        return *this;
    }
    // Only length shrinks in the loop; the terminator is written once, after the last copy has
    // gone.
    while (length >= l && memcmp(data + length - l, text, (size_t)l) == 0) {
        length -= l;
    }
    data[length] = '\0';
    return *this;
}

bool koStr::StripTrailingOnce(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const int l = (int)strlen(text);
    if (l == 0 || length < l || memcmp(data + length - l, text, (size_t)l) != 0) {
        return false;
    }
    length -= l;
    data[length] = '\0';
    return true;
}

koStr& koStr::StripTrailingWhitespace() {
    while (length > 0) {
        const unsigned char c = (unsigned char)data[length - 1];
        // Every byte from 0x01 to 0x20 counts as whitespace, so tabs, line ends and other control
        // characters go along with spaces. Bytes from 0x80 up stop the trimming.
        if (c < 0x01 || c > 0x20) {
            break;
        }
        length--;
    }
    data[length] = '\0';
    return *this;
}

// The character itself stays: "a=b" until '=' becomes "=b". When it does not occur, the whole text
// is removed.
koStr& koStr::StripUntil(char c) {
    int n = 0;
    while (n < length && data[n] != c) {
        n++;
    }
    if (n != 0) {
        memmove(data, data + n, (size_t)(length - n) + 1);
        length -= n;
    }
    return *this;
}

koStr& koStr::StripQuotes() {
    // The opening quote decides: without one, a closing quote is left alone too. StripDoubleQuotes
    // treats the two ends separately.
    if (length == 0 || data[0] != '"') {
        return *this;
    }
    if (data[length - 1] == '"') {
        length--;
        data[length] = '\0';
    }
    // A text of one single quote is already empty after the step above. Otherwise the length bytes
    // moved are the remaining characters and the terminator.
    if (length > 0) {
        memmove(data, data + 1, (size_t)length);
        length--;
    }
    return *this;
}

koStr& koStr::StripDoubleQuotes() {
    if (length > 0 && data[0] == '"') {
        memmove(data, data + 1, (size_t)length);
        length--;
    }
    // Checked again after the first removal, since a text of one quote is empty by now.
    if (length > 0 && data[length - 1] == '"') {
        length--;
        data[length] = '\0';
    }
    return *this;
}

koStr& koStr::ReplaceChar(char oldChar, char newChar) {
    for (int i = 0; i < length; i++) {
        if (data[i] == oldChar) {
            data[i] = newChar;
        }
    }
    return *this;
}

koStr& koStr::ReplaceChars(const char* oldChars, char newChar) {
    if (oldChars == nullptr) {
        return *this;
    }
    for (int i = 0; i < length; i++) {
        // strchr also finds the terminator of its set, so a '\0' in the text would count as a
        // match without the second test.
        if (strchr(oldChars, data[i]) != nullptr && data[i] != '\0') {
            data[i] = newChar;
        }
    }
    return *this;
}

int koStr::Replace(const char* oldText, const char* newText) {
    if (oldText == nullptr || oldText[0] == '\0') {
        return 0;
    }
    if (newText == nullptr) {
        newText = "";
    }
    const int oldLength = (int)strlen(oldText);
    const int newLength = (int)strlen(newText);

    int count = 0;
    // The first pass only counts, so that the buffer can be sized once. Matches do not overlap:
    // "aaa" holds "aa" one time.
    for (int i = 0; i <= length - oldLength;) {
        if (memcmp(data + i, oldText, (size_t)oldLength) == 0) {
            count++;
            i += oldLength;
        } else {
            i++;
        }
    }
    if (count == 0) {
        return 0;
    }

    // The arguments may point into our own text, which is rebuilt below.
    const koStr saved(*this);
    const koStr oldCopy(oldText);
    const koStr newCopy(newText);
    // The old content need not be kept, since it is read from saved. Replacing "." by "::" in
    // "a.b.c" asks for 5 + 2 * 1 + 2 = 9 bytes, of which 7 characters and the terminator use 8.
    EnsureAlloced(length + count * (newLength - oldLength) + 2, false);

    int j = 0;
    for (int i = 0; i < saved.length;) {
        // Scans in the same order as the counting pass and so finds the same matches, which keeps
        // j within the room reserved. The length test comes first so that memcmp stays inside the
        // text.
        if (i <= saved.length - oldLength && memcmp(saved.data + i, oldCopy.data, (size_t)oldLength) == 0) {
            memcpy(data + j, newCopy.data, (size_t)newLength);
            j += newLength;
            i += oldLength;
        } else {
            data[j++] = saved.data[i++];
        }
    }
    data[j] = '\0';
    length = j;
    return count;
}

koStr& koStr::EnsurePrintable() {
    // j never passes i, so the kept characters move down without overwriting any that are still
    // unread.
    int j = 0;
    for (int i = 0; i < length; i++) {
        if (CharIsPrintable(data[i])) {
            data[j++] = data[i];
        }
    }
    data[j] = '\0';
    length = j;
    return *this;
}

koStr& koStr::BackSlashesToSlashes() {
    return ReplaceChar('\\', '/');
}

koStr& koStr::SlashesToBackSlashes() {
    return ReplaceChar('/', '\\');
}

//===========================================================================
// Paths

koStr& koStr::StripFileExtension() {
    // Searches from the end, so "e1.map.bak" becomes "e1.map". StripAbsoluteFileExtension searches
    // from the start and leaves "e1".
    for (int i = length - 1; i >= 0; i--) {
        if (data[i] == '.') {
            data[i] = '\0';
            length = i;
            break;
        }
    }
    return *this;
}

koStr& koStr::StripAbsoluteFileExtension() {
    for (int i = 0; i < length; i++) {
        if (data[i] == '.') {
            data[i] = '\0';
            length = i;
            break;
        }
    }
    return *this;
}

koStr& koStr::SetFileExtension(const char* extension) {
    // The old extension goes first, even when the new one is null, so a null argument just strips.
    // The leading dot of the new one is optional.
    StripFileExtension();
    if (extension == nullptr) {
        return *this;
    }
    if (*extension != '.') {
        Append('.');
    }
    Append(extension);
    return *this;
}

koStr& koStr::DefaultFileExtension(const char* extension) {
    // A dot anywhere in the text counts as an extension being present.
    if (extension == nullptr || Find('.') != -1) {
        return *this;
    }
    if (*extension != '.') {
        Append('.');
    }
    Append(extension);
    return *this;
}

koStr& koStr::DefaultPath(const char* basePath) {
    // A leading separator marks a path that is already complete. Otherwise basePath is put in
    // front as it is, with no separator added, so it has to end in one itself.
    if (length > 0 && strIsSeparator(data[0])) {
        return *this;
    }
    if (basePath == nullptr) {
        return *this;
    }
    *this = basePath + *this;
    return *this;
}

void koStr::AppendPath(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    // text may point into this string, whose buffer EnsureAlloced can replace.
    const koStr copy(text);
    const char* p = copy.data;
    // The two extra bytes are for the joining slash and the terminator.
    EnsureAlloced(length + copy.length + 2);
    if (length > 0 && data[length - 1] != '/') {
        data[length++] = '/';
    }
    // Drops one leading slash so that the join has a single one: "maps" and "/e1\a" give
    // "maps/e1/a". On an empty string the leading slash is dropped as well.
    if (*p == '/') {
        p++;
    }
    for (; *p != '\0'; p++) {
        data[length++] = *p == '\\' ? '/' : *p;
    }
    data[length] = '\0';
}

koStr& koStr::StripFilename() {
    int pos = length - 1;
    // Stops on the last separator, which is cut off with the name: "maps/e1.map" becomes "maps".
    // Without a separator it reaches 0 and the text becomes empty.
    while (pos > 0 && !strIsSeparator(data[pos])) {
        pos--;
    }
    if (pos < 0) {
        pos = 0;
    }
    CapLength(pos);
    return *this;
}

koStr& koStr::StripPath() {
    int pos = length;
    // Ends just behind the last separator, so the name starts at pos; 0 means there is no path to
    // remove.
    while (pos > 0 && !strIsSeparator(data[pos - 1])) {
        pos--;
    }
    if (pos > 0) {
        memmove(data, data + pos, (size_t)(length - pos) + 1);
        length -= pos;
    }
    return *this;
}

void koStr::ExtractFilePath(koStr& dest) const {
    int pos = length;
    while (pos > 0 && !strIsSeparator(data[pos - 1])) {
        pos--;
    }
    // The separator stays, unlike in StripFilename: "maps/e1.map" gives "maps/".
    Left(pos, dest);
}

void koStr::ExtractFileName(koStr& dest) const {
    if (length == 0) {
        dest.Empty();
        return;
    }
    // Starts one before the end, so a trailing separator belongs to the name: "a/maps/" gives
    // "maps/", where StripPath would leave an empty text.
    int pos = length - 1;
    while (pos > 0 && !strIsSeparator(data[pos - 1])) {
        pos--;
    }
    Right(length - pos, dest);
}

void koStr::ExtractFileBase(koStr& dest) const {
    if (length == 0) {
        dest.Empty();
        return;
    }
    int pos = length - 1;
    while (pos > 0 && !strIsSeparator(data[pos - 1])) {
        pos--;
    }
    const int start = pos;
    // The first dot or comma after the path ends the base, so "maps/e1.map.bak" gives "e1".
    while (pos < length && data[pos] != '.' && data[pos] != ',') {
        pos++;
    }
    Mid(start, pos - start, dest);
}

void koStr::ExtractFileExtension(koStr& dest) const {
    int pos = length - 1;
    // Ends with pos just behind the last dot: for "e1.map" that is 3, and the last 3 characters
    // are the extension. Reaching 0 means no dot was found.
    while (pos > 0 && data[pos - 1] != '.') {
        pos--;
    }
    if (pos <= 0) {
        dest.Empty();
        return;
    }
    Right(length - pos, dest);
}

void koStr::StripMediaName(const char* name, koStr& mediaName) {
    // Emptied before name is read, so name must not point into mediaName.
    mediaName.Empty();
    if (name == nullptr) {
        return;
    }
    // Stops at the first dot: "Textures\Wall.v2.TGA" gives "textures/wall". MakeNameCanonical
    // folds in the same way but cuts at the last dot, giving "textures/wall.v2".
    for (const char* p = name; *p != '\0' && *p != '.'; p++) {
        mediaName.Append(*p == '\\' ? '/' : ToLower(*p));
    }
}

koStr& koStr::MakeNameCanonical() {
    for (int i = 0; i < length; i++) {
        data[i] = data[i] == '\\' ? '/' : ToLower(data[i]);
    }
    return StripFileExtension();
}

koStr& koStr::ScrubFileName() {
    // Escapes go whole; a caret starting none stays and drops the character after it.
    int j = 0;
    for (int i = 0; i < length;) {
        const int l = IsEscape(data + i);
        if (l != 0) {
            i += l;
        } else if (data[i] == '^') {
            data[j++] = data[i];
            // A caret at the very end has only the terminator behind it; stepping by 2 there would
            // carry i past the text.
            i += data[i + 1] != '\0' ? 2 : 1;
        } else {
            data[j++] = data[i++];
        }
    }
    data[j] = '\0';
    length = j;

    // Must come before the loop below, which would turn the dot into '_' and leave the extension
    // in the name.
    StripFileExtension();
    if (length == 0) {
        return *this;
    }
    for (int i = 0; i < length; i++) {
        // Any caret kept above is replaced here too. "my map-1.map" ends up as "my_map_1".
        if (!CharIsAlpha(data[i]) && !CharIsNumeric(data[i])) {
            data[i] = '_';
        }
    }
    return *this;
}

//===========================================================================
// Bounded C-string functions

void koStr::Copynz(char* dest, const char* src, int destSize) {
    // A null source leaves dest as it was, without even a terminator being written.
    if (src == nullptr) {
        if (koLib::common != nullptr) {
            koLib::common->Warning("koStr::Copynz: NULL src");
        }
        return;
    }
    if (destSize < 1) {
        if (koLib::common != nullptr) {
            koLib::common->Warning("koStr::Copynz: destsize < 1");
        }
        return;
    }
    // strncpy fills the unused rest with zeros but writes no terminator when src is too long, so
    // the last byte is set separately. With a size of 4, "hello" is stored as "hel".
    strncpy(dest, src, (size_t)destSize - 1);
    dest[destSize - 1] = '\0';
}

void koStr::Append(char* dest, int destSize, const char* src) {
    // The bounded measure stops at destSize when dest has no terminator, which the next test takes
    // as an overflow. A size of 0 or less ends there as well.
    const int l = destSize > 0 ? (int)strnlen(dest, (size_t)destSize) : 0;
    if (l >= destSize) {
        if (koLib::common != nullptr) {
            koLib::common->Error("koStr::Append: already overflowed");
        }
        // Reached when common is not set or its Error returns, so the copy below does not run with
        // no room left.
        throw koException("koStr::Append: already overflowed");
    }
    // Passes on the room left: with 8 bytes and "abc" in dest that is 5, enough for 4 characters
    // and the terminator.
    Copynz(dest + l, src, destSize - l);
}

//===========================================================================
// Formatting

int koStr::vsnPrintf(char* dest, int size, const char* fmt, va_list argptr) {
    if (size <= 0) {
        return -1;
    }
    int ret = ::vsnprintf(dest, (size_t)size, fmt, argptr);
    dest[size - 1] = '\0';
    // vsnprintf returns the length the full text needs, so a result equal to size is already one
    // character too long. dest keeps the cut text although -1 is returned.
    if (ret < 0 || ret >= size) {
        return -1;
    }
    return ret;
}

int koStr::snPrintf(char* dest, int size, const char* fmt, ...) {
    char buffer[FORMAT_BUFFER_SIZE];
    va_list argptr;
    va_start(argptr, fmt);
    // Formatted into a large local buffer first, so arguments may point into dest, and the full
    // length is known for the warning.
    int len = ::vsnprintf(buffer, sizeof(buffer), fmt, argptr);
    va_end(argptr);
    buffer[sizeof(buffer) - 1] = '\0';
    if (len < 0 || len >= FORMAT_BUFFER_SIZE) {
        if (koLib::common != nullptr) {
            koLib::common->Error("koStr::snPrintf: overflowed buffer");
        }
        throw koException("koStr::snPrintf: overflowed buffer");
    }
    if (len >= size) {
        if (koLib::common != nullptr) {
            koLib::common->Warning("koStr::snPrintf: overflow of %i in %i\n", len, size);
        }
        // On overflow the result is size, one more than the characters stored. FloatArrayToString
        // relies on this to notice a cut.
        len = size;
    }
    Copynz(dest, buffer, size);
    return len;
}

const char* koStr::FloatArrayToString(const float* array, int count, int precision) {
    static char buffers[FLOAT_BUFFER_COUNT][VA_BUFFER_SIZE];
    static int index = 0;

    // The caller's text stays intact for 3 further calls; the fourth writes over it.
    char* s = buffers[index];
    index = (index + 1) & (FLOAT_BUFFER_COUNT - 1);
    s[0] = '\0';
    if (array == nullptr || count <= 0) {
        return s;
    }

    char format[16];
    // Builds the format from the precision: 3 gives "%.3f".
    snPrintf(format, sizeof(format), "%%.%df", precision);
    int n = snPrintf(s, VA_BUFFER_SIZE, format, (double)array[0]);
    // Zeros go before the dot: "1.500" becomes "1.5" and "2.000" becomes "2". With a precision of
    // 0 there is no dot to stop at, and "10" would turn into "1".
    if (precision > 0) {
        while (n > 0 && s[n - 1] == '0') {
            s[--n] = '\0';
        }
        while (n > 0 && s[n - 1] == '.') {
            s[--n] = '\0';
        }
    }
    // From the second number on, the format begins with the separating space.
    snPrintf(format, sizeof(format), " %%.%df", precision);
    for (int i = 1; i < count; i++) {
        // Only the terminator would still fit, so the remaining numbers are left out.
        if (n >= VA_BUFFER_SIZE - 1) {
            break;
        }
        n += snPrintf(s + n, VA_BUFFER_SIZE - n, format, (double)array[i]);
        // A cut piece reports one character more than it stored, which makes n equal to the buffer
        // size; the real length is measured again.
        if (n > VA_BUFFER_SIZE - 1) {
            n = (int)strlen(s);
        }
        if (precision > 0) {
            while (n > 0 && s[n - 1] == '0') {
                s[--n] = '\0';
            }
            while (n > 0 && s[n - 1] == '.') {
                s[--n] = '\0';
            }
        }
    }
    return s;
}

int koStr::BestUnit(const char* format, float value, Measure_t measure) {
    // Any other value is taken as bytes, which keeps the row index of units in range.
    if (measure != MEASURE_RATE) {
        measure = MEASURE_BYTES;
    }
    int unit = 1;
    // Finds the first power of 1024 that is not below the value, and the step back after the loop
    // gives the unit. 1536 stops at 2 and becomes 1.5 KB, while exactly 1024 stops at 1 and stays
    // 1024 B. The limit of 3 keeps the shift at 30 bits, within an int.
    while (unit <= 3 && (1 << (unit * 10)) < value) {
        unit++;
    }
    unit--;
    value /= (float)(1 << (unit * 10));
    // The koStr overload, chosen by the first argument, replaces the old text. The format must
    // take one double.
    sprintf(*this, format, (double)value);
    *this += " ";
    *this += units[measure][unit];
    return unit;
}

void koStr::SetUnit(const char* format, float value, int unit, Measure_t measure) {
    if (measure != MEASURE_RATE) {
        measure = MEASURE_BYTES;
    }
    // Keeps both the shift and the column of units within range.
    if (unit < 0) {
        unit = 0;
    } else if (unit > 3) {
        unit = 3;
    }
    value /= (float)(1 << (unit * 10));
    sprintf(*this, format, (double)value);
    *this += " ";
    *this += units[measure][unit];
}

koStr koStr::FormatNumber(int number) {
    koStr string;
    bool hit;

    for (formatList_t& f : formatList) {
        f.count = 0;
    }
    // Repeated subtraction keeps the counters exact without division.
    do {
        hit = false;
        for (formatList_t& f : formatList) {
            // The break restarts at the largest entry after each subtraction. 1234567 is counted
            // as 1 million and 234 thousands, with 567 left over.
            if (number >= f.gran) {
                f.count++;
                number -= f.gran;
                hit = true;
                break;
            }
        }
    } while (hit);

    // Printed locally, not through va, so callers' va results survive.
    char part[32];
    bool found = false;
    for (const formatList_t& f : formatList) {
        // Once a group has been printed, the later ones are printed even when zero and with three
        // digits: 1000005 gives "1,000,005".
        if (f.count != 0 || found) {
            ::snprintf(part, sizeof(part), found ? "%3.3i," : "%i,", f.count);
            string += part;
            found = true;
        }
    }
    ::snprintf(part, sizeof(part), found ? "%3.3i" : "%i", number);
    string += part;

    // Aligns the numbers to the right in a column of 11: "1,234,567" gets two spaces in front.
    // Longer texts stay as they are.
    while (string.Length() < 11) {
        string.Insert(' ', 0);
    }
    return string;
}

//===========================================================================
// Splitting

void koStr::Split(const char* source, koList<koStr>& list, char delimiter, char groupDelimiter) {
    list.Clear();
    if (source == nullptr) {
        return;
    }
    const koStr text(source);
    koStr element;
    for (int i = 0; i < text.length; i++) {
        const char c = text.data[i];
        if (c == groupDelimiter) {
            // Everything up to the next group character is one element, and delimiters inside it
            // are kept as text.
            const int close = text.Find(groupDelimiter, i + 1);
            if (close == -1) {
                if (koLib::common != nullptr) {
                    koLib::common->Error("Couldn't find expected char %c in koStr::Split\n", groupDelimiter);
                }
                // Ends the split when common is not set or its Error returns; elements found so
                // far stay in the list.
                throw koException("koStr::Split: unterminated group");
            }
            element = text.Mid(i + 1, close - i - 1);
            list.Append(element);
            element.Empty();
            // The loop's own increment then steps over the closing character.
            i = close;
        } else if (c == delimiter) {
            // Each delimiter ends an element, even an empty one: "a,,b" gives "a", "" and "b".
            list.Append(element);
            element.Empty();
        } else {
            element += c;
        }
    }
    // Adds the last element, which no delimiter ends. An empty one is left out, so "a," gives just
    // "a".
    if (element.Length() != 0) {
        list.Append(element);
    }
}

//===========================================================================
// Memory hooks

void koStr::InitMemory() {}

void koStr::ShutdownMemory() {}

void koStr::PurgeMemory() {}

void koStr::ShowMemoryUsage_f(const koCmdArgs&) {}

//===========================================================================
// printf family

int vsprintf(koStr& string, const char* fmt, va_list argptr) {
    char buffer[FORMAT_BUFFER_SIZE];
    // The text is complete in the local buffer before string changes, so an argument may be
    // string's own c_str(). With this size, 31,998 characters fit.
    const int l = koStr::vsnPrintf(buffer, FORMAT_BUFFER_SIZE - 1, fmt, argptr);
    buffer[FORMAT_BUFFER_SIZE - 1] = '\0';
    buffer[FORMAT_BUFFER_SIZE - 2] = '\0';
    // Assigned even when the text was cut, so only the result of -1 tells the caller.
    string = buffer;
    return l;
}

int sprintf(koStr& string, const char* fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    const int l = vsprintf(string, fmt, argptr);
    va_end(argptr);
    return l;
}

char* va(const char* fmt, ...) {
    static char buffers[VA_BUFFER_COUNT][VA_BUFFER_SIZE];
    static int index = 0;

    // The buffers are static and shared by all callers, so copy the result if it must last; index
    // moves on with each call and wraps from 7 to 0.
    char* buf = buffers[index];
    index = (index + 1) & (VA_BUFFER_COUNT - 1);

    // Bounded: an overlong text is cut to fit its buffer.
    va_list argptr;
    va_start(argptr, fmt);
    ::vsnprintf(buf, VA_BUFFER_SIZE, fmt, argptr);
    va_end(argptr);
    buf[VA_BUFFER_SIZE - 1] = '\0';
    return buf;
}
