#ifndef TW_LIBRARY_LIB_H
#define TW_LIBRARY_LIB_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Fixed-width names used by every stored and wire format of the engine.
typedef unsigned char byte;
typedef unsigned short word;
typedef unsigned int dword;
typedef unsigned int uint;
typedef unsigned long ulong;

static_assert(sizeof(byte) == 1 && sizeof(word) == 2 && sizeof(dword) == 4, "fixed widths");

#if defined(__GNUC__)
#define TW_LIB_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#define TW_LIB_NORETURN __attribute__((noreturn))
#else
#define TW_LIB_PRINTF(fmtIndex, argIndex)
#define TW_LIB_NORETURN
#endif

class koCommon;
class koSys;
class koCVarSystem;
class koFileSystem;
class koVec3;
class koVec4;

// Engine settings the library follows. The engine keeps them equal to its
// cvars ("com_binaryRead", "com_binaryWrite", "com_profanity", "developer",
// "lcp_showFailures") from the moment each is registered or changed; until
// then, and in a copy of the library nobody fills, they hold the values those
// cvars default to.
struct koLibSettings {
    bool binaryRead = false;       // lexers read compiled token files
    int binaryWrite = 0;           // lexers write compiled token files: 1 as is, 2 byte-swapped
    bool profanityFilter = true;   // language texts have their rude words replaced
    bool developer = false;        // loaders report what they loaded
    bool lcpShowFailures = false;  // the LCP solvers print why a solve failed
    // The value of a named cvar, for "$name" in command arguments; null
    // (the default) has every name read as "<unknown>".
    const char* (*cvarText)(const char* name) = nullptr;
};

// The library reaches the engine only through these pointers and settings,
// which the engine core (or a module's entry point, for the module's own
// copy) sets before starting the library, so the library links on its own.
class koLib {
public:
    static koSys* sys;
    static koCommon* common;
    static koCVarSystem* cvarSystem;
    static koFileSystem* fileSystem;
    static int frameNumber;
    static koLibSettings settings;

    // Start and stop the library; the steps themselves live in LibInit.
    static void Init();
    static void ShutDown();

    static void Printf(const char* fmt, ...) TW_LIB_PRINTF(1, 2);
    static void PrintfIf(const bool test, const char* fmt, ...) TW_LIB_PRINTF(2, 3);
    static void Warning(const char* fmt, ...) TW_LIB_PRINTF(1, 2);
    static void WarningIf(const bool test, const char* fmt, ...) TW_LIB_PRINTF(2, 3);
    static void Error(const char* fmt, ...) TW_LIB_PRINTF(1, 2) TW_LIB_NORETURN;
    static void FatalError(const char* fmt, ...) TW_LIB_PRINTF(1, 2) TW_LIB_NORETURN;
};

// The engine's exception: leaves the current frame on a drop error.
class koException {
public:
    static constexpr int MAX_ERROR_LEN = 2048;
    char message[MAX_ERROR_LEN];

    explicit koException(const char* text = "") {
        std::strncpy(message, text ? text : "", MAX_ERROR_LEN - 1);
        message[MAX_ERROR_LEN - 1] = '\0';
    }
};

// Named colours (red, green, blue, alpha); constant-initialised.
extern const koVec4 colorBlack;
extern const koVec4 colorWhite;
extern const koVec4 colorRed;
extern const koVec4 colorGreen;
extern const koVec4 colorBlue;
extern const koVec4 colorYellow;
extern const koVec4 colorMagenta;
extern const koVec4 colorCyan;
extern const koVec4 colorOrange;
extern const koVec4 colorPurple;
extern const koVec4 colorPink;
extern const koVec4 colorBrown;
extern const koVec4 colorLtGrey;
extern const koVec4 colorMdGrey;
extern const koVec4 colorDkGrey;

dword PackColor(const koVec4& color);
void UnpackColor(const dword color, koVec4& unpackedColor);
dword PackColor(const koVec3& color);
void UnpackColor(const dword color, koVec3& unpackedColor);

// Byte order. Every stored format of the engine is little-endian and the
// engine runs on little-endian hosts only, so the Little forms are identities.
inline short LittleShort(short l) {
    return l;
}
inline int LittleLong(int l) {
    return l;
}
inline float LittleFloat(float l) {
    return l;
}
inline void LittleRevBytes(void* /*bp*/, int /*elsize*/, int /*elcount*/) {}
void LittleBitField(void* bp, int elsize);

short BigShort(short l);
int BigLong(int l);
float BigFloat(float l);
void BigRevBytes(void* bp, int elsize, int elcount);

void SixtetsForInt(byte* out, int src);
int IntForSixtets(byte* in);

void Swap_Init();
bool Swap_IsBigEndian();

short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
float FloatSwap(float f);
float FloatNoSwap(float f);
void RevBytesSwap(void* bp, int elsize, int elcount);
void RevBytesNoSwap(void* bp, int elsize, int elcount);
void RevBitFieldSwap(void* bp, int elsize);
void RevBitFieldNoSwap(void* bp, int elsize);
void SixtetsForIntLittle(byte* out, int src);
void SixtetsForIntBig(byte* out, int src);
int IntForSixtetsLittle(byte* in);
int IntForSixtetsBig(byte* in);

// Reports a failed assertion to the debug output and as a warning, then
// stops in the debugger.
void AssertFailed(const char* file, int line, const char* expression);

#endif
