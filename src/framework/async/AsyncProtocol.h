#ifndef TW_FRAMEWORK_ASYNC_ASYNCPROTOCOL_H
#define TW_FRAMEWORK_ASYNC_ASYNCPROTOCOL_H

// The game protocol spoken between clients, servers and master servers: the
// message kinds, their constants and the helpers that write and read the
// parts several messages share. Everything read here comes from a peer, so
// every reader bounds what it takes.

#include <cstddef>

#include "sys/Net.h"

class koBitMsg;
class koDict;

// Major 2, minor 41.
const int ASYNC_PROTOCOL_MAJOR = 2;
const int ASYNC_PROTOCOL_MINOR = 41;
const int ASYNC_PROTOCOL_VERSION = (ASYNC_PROTOCOL_MAJOR << 16) + ASYNC_PROTOCOL_MINOR;

const int CONNECTIONLESS_MARKER = -1;
const int ASYNC_OS_ID = 2;
// Sent by a client as its game-init identifier while it loads a map.
const int ID_MAP_LOAD = -2;
const int MAX_ASYNC_CLIENTS = 32;
const int PORT_SERVER = 28004;
const int NUM_SERVER_PORTS = 4;
const int MAX_ASYNC_MESSAGE_SIZE = 16384;
const int MAX_NET_STRING = 1024;
// Most user commands of one client a snapshot relays.
const int MAX_USERCMD_RELAY = 10;
// The user-command resend count a client may ask for.
const int MAX_USERCMD_BACKUP = 10;
const int MAX_ASYNC_PURE_PAKS = 128;
// A "challenge" request is padded with zeros to this many bytes, which a
// server reads past: an answer no larger than its request reflects nothing,
// so a server answers such requests even while forged ones use up its
// budget for answers to unproven senders.
const int CHALLENGE_REQUEST_BYTES = 128;

// The address type of a bot's channel: no peer, nothing is ever sent.
constexpr netadrType_t NA_BOT = static_cast<netadrType_t>(4);

enum serverUnreliableMessage_t {
    SERVER_UNRELIABLE_MESSAGE_EMPTY = 0,
    SERVER_UNRELIABLE_MESSAGE_PING,
    SERVER_UNRELIABLE_MESSAGE_GAMEINIT,
    SERVER_UNRELIABLE_MESSAGE_SNAPSHOT
};

enum serverReliableMessage_t {
    SERVER_RELIABLE_MESSAGE_PURE = 0,
    SERVER_RELIABLE_MESSAGE_RELOAD,
    SERVER_RELIABLE_MESSAGE_CLIENTINFO,
    SERVER_RELIABLE_MESSAGE_SYNCEDCVARS,
    SERVER_RELIABLE_MESSAGE_PRINT,
    SERVER_RELIABLE_MESSAGE_DISCONNECT,
    SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT,
    SERVER_RELIABLE_MESSAGE_GAME,
    SERVER_RELIABLE_MESSAGE_ENTERGAME
};

enum clientUnreliableMessage_t {
    CLIENT_UNRELIABLE_MESSAGE_EMPTY = 0,
    CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE,
    CLIENT_UNRELIABLE_MESSAGE_USERCMD
};

enum clientReliableMessage_t {
    CLIENT_RELIABLE_MESSAGE_PURE = 0,
    CLIENT_RELIABLE_MESSAGE_CLIENTINFO,
    CLIENT_RELIABLE_MESSAGE_PRINT,
    CLIENT_RELIABLE_MESSAGE_DISCONNECT,
    CLIENT_RELIABLE_MESSAGE_GAME
};

enum serverPrintType_t {
    SERVER_PRINT_MISC = 0,
    SERVER_PRINT_BADPROTOCOL,
    SERVER_PRINT_RCON,
    SERVER_PRINT_GAMEDENY,
    SERVER_PRINT_BADCHALLENGE
};

enum serverDlType_t { SERVER_DL_REDIRECT = 1, SERVER_DL_LIST, SERVER_DL_NONE };

enum serverPakType_t { SERVER_PAK_NO = 0, SERVER_PAK_YES, SERVER_PAK_END };

// Readies a message to be written into `buffer`; running out of room is
// flagged in the message rather than fatal.
void Net_InitMessage(koBitMsg& msg, unsigned char* buffer, int size);

// A "#str_" text in the player's language; any other text as it is.
const char* Net_Translate(const char* text);

// Starts a connectionless packet: the marker and the command name.
void Net_BeginConnectionless(koBitMsg& msg, const char* command);

// Writes a 0-terminated checksum list (the 0 included), then the game code
// archive checksum. At most MAX_ASYNC_PURE_PAKS - 1 checksums are written.
void Net_WritePureList(koBitMsg& msg, const int* checksums, int gamePakChecksum);

// Reads a 0-terminated checksum list into `checksums` (0 included). Fails as
// soon as the list would fill the buffer, so at most MAX_ASYNC_PURE_PAKS - 2
// non-zero checksums pass, and when the message ends before the 0.
bool Net_ReadPureList(const koBitMsg& msg, int checksums[MAX_ASYNC_PURE_PAKS]);

// Fills `out` from the system's random source: values no peer can predict
// or learn from the clock (identifiers, secret keys).
void Net_RandomBytes(void* out, size_t size);

// Peer text (names, reasons) made safe to show and to hand on as one command
// argument: quotes, ';' and control characters other than colour escapes are
// dropped. The result always fits `size` and is terminated.
void Net_CleanPeerText(const char* text, char* out, int size);
// Peer text shown on one line (a server's name in the browser), made safe
// to show: every control character is dropped; quotes and ';' stay. The
// result always fits `size` and is terminated.
void Net_CleanPeerShown(const char* text, char* out, int size);
// Text a peer sends to be shown on the console, made safe to print: line
// feeds stay, every other control character (terminal escapes, carriage
// returns) is dropped. The result always fits `size` and is terminated.
void Net_CleanPeerLines(const char* text, char* out, int size);

// Every client's user info goes to each newcomer beside the rest of its
// welcome, all of it queued at once: the user info of all clients together
// must fit in half the reliable queue. One budget, shared out only when the
// players' info together outgrows it, so any one player's info may be as
// long as a game makes it.
const int MAX_WELCOME_USERINFO_BYTES = 8192;
const int MAX_USERINFO_KEY_CHARS = 63;
// The synced cvars are a game's few settings; a dictionary beyond this is
// not one a game sends.
const int MAX_SYNCED_CVAR_BYTES = 4096;

// Cuts a dictionary from a peer to `maxBytes`, counting each key and value
// with its terminator, and drops keys longer than `maxKeyChars`; the keys
// come first in their order. True when something had to go.
bool Net_FitDict(koDict& dict, int maxBytes, int maxKeyChars);

// Bytes a user info takes in the welcome's budget: each key and value with
// its terminator.
int Net_UserInfoBytes(const koDict& info);
// The most bytes one client's user info may hold so that all clients'
// together, `sizes` in bytes by slot, fit the welcome's budget: the whole
// budget when they fit as they are, else the largest share that makes them
// fit. Mends a fault: room was first come, first served, so one player's
// long info left every later player's cut to nothing; a share leaves each
// player at least its part of the budget, whoever came first.
int Net_UserInfoShare(const int sizes[MAX_ASYNC_CLIENTS]);

#endif
