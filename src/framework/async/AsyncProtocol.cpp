/*
 * Shared helpers for building network messages and for bounding what a peer sends. Checksum lists
 * are written and read as zero-ended runs, text is copied through character filters, and user info
 * is measured and trimmed to byte budgets. None of them keeps state here, so they can be called in
 * any order.
 */
#include "framework/async/AsyncProtocol.h"

#include <sodium.h>

#include "framework/Common.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "library/LangDict.h"

void Net_InitMessage(koBitMsg& msg, unsigned char* buffer, int size) {
    msg.Init(buffer, size);
    msg.SetOverflowAllowed(true);
}

// Falls back to the given text when no dictionary is loaded, so the result may be the argument
// itself and must not outlive it.
const char* Net_Translate(const char* text) {
    const koLangDict* lang = common->GetLanguageDict();
    return lang != nullptr ? lang->GetString(text) : text;
}

void Net_RandomBytes(void* out, size_t size) {
    // Safe to call again; the generator reads the kernel's random source.
    if (sodium_init() < 0) {
        common->FatalError("Net_RandomBytes: the random source cannot be started");
    }
    randombytes_buf(out, size);
}

void Net_BeginConnectionless(koBitMsg& msg, const char* command) {
    msg.WriteShort(CONNECTIONLESS_MARKER);
    msg.WriteString(command);
}

void Net_WritePureList(koBitMsg& msg, const int* checksums, int gamePakChecksum) {
    // Zero ends the list, so a null pointer and an empty list both send just the terminator before
    // the game pak checksum.
    for (int i = 0; checksums != nullptr && i < MAX_ASYNC_PURE_PAKS - 1 && checksums[i] != 0; i++) {
        msg.WriteLong(checksums[i]);
    }
    msg.WriteLong(0);
    msg.WriteLong(gamePakChecksum);
}

// Leaves the game pak checksum that follows the terminator unread for the caller. On failure the
// array is still zero-ended.
bool Net_ReadPureList(const koBitMsg& msg, int checksums[MAX_ASYNC_PURE_PAKS]) {
    for (int i = 0;; i++) {
        if (msg.GetRemainingReadBits() < 32) {
            checksums[i < MAX_ASYNC_PURE_PAKS ? i : MAX_ASYNC_PURE_PAKS - 1] = 0;
            return false;
        }
        const int value = msg.ReadLong();
        if (i == MAX_ASYNC_PURE_PAKS - 1) {
            checksums[i] = 0;
            return false;
        }
        checksums[i] = value;
        if (value == 0) {
            return true;
        }
    }
}

namespace {

// Copies the characters of text that `keep` takes, within size with the
// terminator.
template <typename Keep>
void CopyKept(const char* text, char* out, int size, Keep keep) {
    if (size <= 0) {
        return;
    }
    int n = 0;
    // Only kept characters use up room: with size 4, Net_CleanPeerText turns a"bcd into abc.
    for (const char* c = text != nullptr ? text : ""; *c != '\0' && n < size - 1; c++) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (keep(ch)) {
            out[n++] = static_cast<char>(ch);
        }
    }
    out[n] = '\0';
}

}  // namespace

// Also drops quotes and semicolons, which would end a quoted argument or start a new command in
// console text.
void Net_CleanPeerText(const char* text, char* out, int size) {
    CopyKept(text, out, size,
             [](unsigned char ch) { return ch >= 0x20 && ch != 0x7f && ch != '"' && ch != ';'; });
}

void Net_CleanPeerShown(const char* text, char* out, int size) {
    CopyKept(text, out, size, [](unsigned char ch) { return ch >= 0x20 && ch != 0x7f; });
}

void Net_CleanPeerLines(const char* text, char* out, int size) {
    CopyKept(text, out, size, [](unsigned char ch) { return (ch >= 0x20 || ch == '\n') && ch != 0x7f; });
}

bool Net_FitDict(koDict& dict, int maxBytes, int maxKeyChars) {
    koDict kept;
    int used = 0;
    bool cut = false;
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        const int keyBytes = kv->GetKey().Length() + 1;
        // An entry costs key, value and two terminators. One that cannot fit is skipped, and
        // later, smaller ones are still tried.
        if (keyBytes - 1 > maxKeyChars || used + keyBytes + 1 > maxBytes) {
            cut = true;
            continue;
        }
        // With maxBytes 20 and key "name" first, 20 - 0 - 5 - 1 leaves 14 characters, so a longer
        // value is cut there.
        const int room = maxBytes - used - keyBytes - 1;
        if (kv->GetValue().Length() > room) {
            kept.Set(kv->GetKey().c_str(), kv->GetValue().Left(room).c_str());
            cut = true;
        } else {
            kept.Set(kv->GetKey().c_str(), kv->GetValue().c_str());
        }
        used += keyBytes + kept.GetKeyVal(kept.GetNumKeyVals() - 1)->GetValue().Length() + 1;
    }
    if (cut) {
        dict = kept;
    }
    return cut;
}

// Counts as Net_FitDict does, with two terminators per pair.
int Net_UserInfoBytes(const koDict& info) {
    int bytes = 0;
    for (int k = 0; k < info.GetNumKeyVals(); k++) {
        bytes += info.GetKeyVal(k)->GetKey().Length() + info.GetKeyVal(k)->GetValue().Length() + 2;
    }
    return bytes;
}

// Finds one cap per client that keeps the total within budget. For a budget of 100 and sizes 10,
// 60 and 60 it is 45.
int Net_UserInfoShare(const int sizes[MAX_ASYNC_CLIENTS]) {
    const auto heldWithin = [sizes](int share) {
        long long held = 0;
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            held += sizes[i] < share ? sizes[i] : share;
        }
        return held;
    };
    if (heldWithin(MAX_WELCOME_USERINFO_BYTES) <= MAX_WELCOME_USERINFO_BYTES) {
        return MAX_WELCOME_USERINFO_BYTES;
    }
    // The largest share under which all fit; at least the budget over the
    // number of clients, since each holds no more than that then.
    int low = 0;
    int high = MAX_WELCOME_USERINFO_BYTES;
    while (low < high) {
        // Rounds up so that low = mid always advances; with low 4 and high 5, rounding down would
        // loop forever.
        const int mid = low + (high - low + 1) / 2;
        if (heldWithin(mid) <= MAX_WELCOME_USERINFO_BYTES) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}
