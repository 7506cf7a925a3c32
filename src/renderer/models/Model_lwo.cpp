/*
 * Parses a big-endian, chunked 3D object file into an st_lwObject tree, then derives bounds,
 * polygon normals, surface pointers, smoothed corner normals and vertex-map references. The byte
 * readers share one lwReader, whose flen is both the count for the current block and a sticky
 * error state, so a handler can read several fields and be checked once. ReadLWOB and ReadLWO2
 * handle the older and newer form over the same chunk walk. DeriveLayer must run after that walk,
 * as it turns tag numbers kept in surface fields into pointers. Records start cleared, so
 * half-filled ones can be freed; lwFreeObject releases the tree.
 */
#include "renderer/models/Model_lwo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "library/math/Math.h"

// ===========================================================================
// Byte readers
// ===========================================================================

// Bytes left after the file's position; blocks bigger than this cannot be
// read, so they are refused before anything is allocated for them.
static int BytesLeft(lwReader* fp) {
    // A position at or past the end gives 0 instead of a negative number, so callers can compare a
    // wanted size with the result directly.
    const int left = fp->Length() - fp->Tell();
    return left > 0 ? left : 0;
}

// Allocates and fills a block of size bytes, which the caller has to release. Null comes back with
// the error state set when the size is zero or negative, exceeds what the file still holds, or the
// read falls short; an error set earlier also gives null without touching the file. A caller can
// therefore pass a computed difference: a remainder of 0 or -2 fails the parse before it reaches
// the allocator.
void* getbytes(lwReader* fp, int size) {
    if (fp->flen == LW_FLEN_ERROR) {
        return nullptr;
    }
    if (size <= 0 || size > BytesLeft(fp)) {
        fp->flen = LW_FLEN_ERROR;
        return nullptr;
    }
    void* data = Mem_ClearedAlloc(size);
    if (size != fp->Read(data, size)) {
        fp->flen = LW_FLEN_ERROR;
        Mem_Free(data);
        return nullptr;
    }
    // Counting what was taken lets a block reader compare flen with the size in its header
    // afterwards.
    fp->flen += size;
    return data;
}

// Moves the position without reading and counts n as consumed. A failed seek becomes the error
// state, after which the other readers return zero or null and leave the file alone.
void skipbytes(lwReader* fp, int n) {
    if (fp->flen == LW_FLEN_ERROR) {
        return;
    }
    if (fp->Seek(n, FS_SEEK_CUR)) {
        fp->flen = LW_FLEN_ERROR;
    } else {
        fp->flen += n;
    }
}

// One byte as a signed number: values above 127 have 256 taken off, so 0x80 gives -128 and 0xFF
// gives -1. Doing it by hand keeps the result the same whether plain char is signed or not.
int getI1(lwReader* fp) {
    if (fp->flen == LW_FLEN_ERROR) {
        return 0;
    }
    unsigned char c = 0;
    if (fp->Read(&c, 1) < 0) {
        fp->flen = LW_FLEN_ERROR;
        return 0;
    }
    fp->flen += 1;
    return c > 127 ? c - 256 : c;
}

// Zero is both a legal value and the result in the error state, so a caller that must tell them
// apart has to look at flen.
unsigned char getU1(lwReader* fp) {
    if (fp->flen == LW_FLEN_ERROR) {
        return 0;
    }
    unsigned char c = 0;
    if (fp->Read(&c, 1) < 0) {
        fp->flen = LW_FLEN_ERROR;
        return 0;
    }
    fp->flen += 1;
    return c;
}

// Reads n big-endian bytes into host order; false (error state) on a short read.
static bool ReadBig(lwReader* fp, void* out, int n) {
    if (fp->flen == LW_FLEN_ERROR) {
        return false;
    }
    // The bytes go straight into the caller's variable and are swapped there as one element, so n
    // has to equal that variable's size. After a short read the variable may hold part of a value;
    // the callers drop it and return zero.
    if (n != fp->Read(out, n)) {
        fp->flen = LW_FLEN_ERROR;
        return false;
    }
    BigRevBytes(out, n, 1);
    fp->flen += n;
    return true;
}

// This reader and the three after it differ in width and sign alone. A false from ReadBig yields
// 0, so reading past the end gives zeros while flen keeps the error for a later check.
short getI2(lwReader* fp) {
    short i = 0;
    return ReadBig(fp, &i, 2) ? i : 0;
}

unsigned short getU2(lwReader* fp) {
    unsigned short i = 0;
    return ReadBig(fp, &i, 2) ? i : 0;
}

int getI4(lwReader* fp) {
    int i = 0;
    return ReadBig(fp, &i, 4) ? i : 0;
}

unsigned int getU4(lwReader* fp) {
    unsigned int i = 0;
    return ReadBig(fp, &i, 4) ? i : 0;
}

// Variable-length index: two bytes, or four when the first is the marker 0xFF. Bytes 01 02 give
// 258 and add 2 to flen; FF 01 00 00 give 65536 and add 4. The first byte decides how many more
// belong to the number, so they are read one at a time.
int getVX(lwReader* fp) {
    if (fp->flen == LW_FLEN_ERROR) {
        return 0;
    }
    unsigned char c[4] = {0, 0, 0, 0};
    // A short read sets the error state: a caller that loops until its count
    // reaches a size would otherwise never get there at the end of the file.
    if (fp->Read(&c[0], 1) != 1) {
        fp->flen = LW_FLEN_ERROR;
        return 0;
    }
    const int n = c[0] == 0xFF ? 3 : 1;
    for (int k = 1; k <= n; k++) {
        if (fp->Read(&c[k], 1) != 1) {
            fp->flen = LW_FLEN_ERROR;
            return 0;
        }
    }
    if (c[0] != 0xFF) {
        fp->flen += 2;
        return (c[0] << 8) | c[1];
    }
    fp->flen += 4;
    return (c[1] << 16) | (c[2] << 8) | c[3];
}

// Denormals read as 0; infinities and NaNs pass unchanged.
// Far above any real object; envelope keys and surface blocks each cost the
// walk of those before them.
constexpr int MAX_LWO_ENVELOPE_KEYS = 16384;
// Like the key limit, this is counted in the reader and so spans the whole file, not one surface:
// lwGetSurface raises fp->surfaceBlocks for a BLOK before it looks at the block's type.
constexpr int MAX_LWO_SURFACE_BLOCKS = 16384;

// Reinterprets 32 bits as an IEEE single. A zero exponent with a nonzero mantissa is a denormal
// and becomes 0: the bits 0x00000001 give 0.0, while 0x3F800000 passes the test and gives 1.0.
// Negative zero has an empty mantissa and keeps its sign. The memcpy avoids the aliasing rules a
// pointer cast would break.
static float FloatFromBits(uint32_t bits) {
    if ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0) {
        return 0.0f;
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

float getF4(lwReader* fp) {
    uint32_t bits = 0;
    return ReadBig(fp, &bits, 4) ? FloatFromBits(bits) : 0.0f;
}

// The string is kept as it is read: going back to read it again restarted a
// packed file's stream from its start, so each name cost the file's length.
char* getS0(lwReader* fp) {
    // Reads a NUL-terminated name padded to an even length. The text abc and its NUL make 4 bytes
    // without a pad; ab makes 3, so a pad byte is read and 4 are counted. An empty string takes 2
    // bytes and returns null, just as an error does, so flen is what tells the two apart. The
    // returned block belongs to the caller.
    if (fp->flen == LW_FLEN_ERROR) {
        return nullptr;
    }
    std::string text;
    for (;;) {
        unsigned char c = 0;
        if (fp->Read(&c, 1) != 1) {
            fp->flen = LW_FLEN_ERROR;
            return nullptr;
        }
        if (c == 0) {
            break;
        }
        text.push_back(static_cast<char>(c));
    }
    const int i = static_cast<int>(text.size()) + 1;
    const int len = i + (i & 1);
    if (i & 1) {
        unsigned char pad = 0;
        if (fp->Read(&pad, 1) != 1) {
            fp->flen = LW_FLEN_ERROR;
            return nullptr;
        }
    }
    fp->flen += len;
    if (i == 1) {
        return nullptr;
    }
    // The length covers the NUL and the pad and the block is cleared, so copying the text alone
    // leaves it terminated.
    char* s = static_cast<char*>(Mem_ClearedAlloc(len));
    memcpy(s, text.data(), text.size());
    return s;
}

// ---- memory twins ----

// Takes n bytes off the cursor, or sets the error state when the chunk holds
// fewer than that.
static const unsigned char* Take(lwCursor* bp, int n) {
    // The cursor shares its error state with the reader through the flen pointer, so one failed
    // take makes the later ones return null and the decoded values zero. The position does not
    // move on failure, which is why loops over a chunk test flen as well as the position.
    if (*bp->flen == LW_FLEN_ERROR) {
        return nullptr;
    }
    if (bp->end - bp->pos < n) {
        *bp->flen = LW_FLEN_ERROR;
        return nullptr;
    }
    const unsigned char* p = bp->pos;
    bp->pos += n;
    *bp->flen += n;
    return p;
}

int sgetI1(lwCursor* bp) {
    const unsigned char* p = Take(bp, 1);
    return p ? (p[0] > 127 ? p[0] - 256 : p[0]) : 0;
}

unsigned char sgetU1(lwCursor* bp) {
    const unsigned char* p = Take(bp, 1);
    return p ? p[0] : 0;
}

// Reuses the unsigned read and reinterprets its 16 bits, so 0xFFFF gives -1.
short sgetI2(lwCursor* bp) {
    return static_cast<short>(sgetU2(bp));
}

unsigned short sgetU2(lwCursor* bp) {
    const unsigned char* p = Take(bp, 2);
    return p ? static_cast<unsigned short>((p[0] << 8) | p[1]) : 0;
}

unsigned int sgetU4(lwCursor* bp) {
    const unsigned char* p = Take(bp, 4);
    if (!p) {
        return 0;
    }
    // The top byte is widened to unsigned before its shift by 24; as an int, a value of 128 or
    // more would be shifted into the sign bit.
    return (static_cast<unsigned int>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

int sgetI4(lwCursor* bp) {
    return static_cast<int>(sgetU4(bp));
}

// Memory form of getVX. The marker byte is looked at without being consumed and then all 2 or 4
// bytes are taken at once, so a cut-off index leaves the cursor in place and sets the error state.
// At the end of the data the peek is skipped and the 2-byte take fails.
int sgetVX(lwCursor* bp) {
    if (*bp->flen == LW_FLEN_ERROR) {
        return 0;
    }
    if (bp->pos < bp->end && bp->pos[0] == 0xFF) {
        const unsigned char* p = Take(bp, 4);
        return p ? (p[1] << 16) | (p[2] << 8) | p[3] : 0;
    }
    const unsigned char* p = Take(bp, 2);
    return p ? (p[0] << 8) | p[1] : 0;
}

float sgetF4(lwCursor* bp) {
    return FloatFromBits(sgetU4(bp));
}

// Looks for the terminator within the bytes left, so an unterminated string becomes an error and
// not a read past the chunk. Text plus NUL is rounded up to even: ab and abc both take 4 bytes. If
// the pad byte of a last string is absent, the cursor stops at the end while flen still counts the
// padded length.
char* sgetS0(lwCursor* bp) {
    if (*bp->flen == LW_FLEN_ERROR) {
        return nullptr;
    }
    const int left = static_cast<int>(bp->end - bp->pos);
    const void* nul = memchr(bp->pos, 0, static_cast<size_t>(left));
    if (!nul) {
        *bp->flen = LW_FLEN_ERROR;
        return nullptr;
    }
    const int n = static_cast<int>(static_cast<const unsigned char*>(nul) - bp->pos);
    if (n == 0) {
        // the pad byte of an empty string may be the chunk's last missing byte
        const int step = left < 2 ? left : 2;
        bp->pos += step;
        *bp->flen += 2;
        return nullptr;
    }
    const int len = n + 1 + ((n + 1) & 1);
    char* s = static_cast<char*>(Mem_ClearedAlloc(len));
    memcpy(s, bp->pos, static_cast<size_t>(n));
    bp->pos += len < left ? len : left;
    *bp->flen += len;
    return s;
}

// ===========================================================================
// Lists
// ===========================================================================

void lwListFree(void* list, void (*freeNode)(void*)) {
    // The next link is fetched before freeNode releases the record that holds it. Records are
    // viewed as st_lwNode here, so a type kept in these lists must begin with the same next and
    // prev links. An empty list is a null pointer, for which nothing is called.
    st_lwNode* node = static_cast<st_lwNode*>(list);
    while (node) {
        st_lwNode* next = node->next;
        freeNode(node);
        node = next;
    }
}

// Appends by walking from the head, so the cost grows with the list; lists filled through
// AddToList use koListTails instead. The node must arrive with null links, as a cleared allocation
// gives, because its next link is not written here.
void lwListAdd(void** list, void* node) {
    st_lwNode* n = static_cast<st_lwNode*>(node);
    st_lwNode* head = static_cast<st_lwNode*>(*list);
    if (!head) {
        *list = n;
        return;
    }
    while (head->next) {
        head = head->next;
    }
    head->next = n;
    n->prev = head;
}

// Sorted insertion. The walk stops at the first entry that compares greater, so an item equal to
// existing ones lands behind them: among keys at 0, 1 and 2, a new key at 1 goes between 1 and 2.
// The branches at the end cover a new head, a new tail and a place between two entries. The head's
// prev stays null, which outgoing uses to recognise the first key.
void lwListInsert(void** list, void* node, int (*compare)(void*, void*)) {
    st_lwNode* item = static_cast<st_lwNode*>(node);
    st_lwNode* head = static_cast<st_lwNode*>(*list);
    if (!head) {
        *list = item;
        return;
    }
    st_lwNode* prev = nullptr;
    st_lwNode* r = head;
    while (r) {
        if (compare(r, item) > 0) {
            break;
        }
        prev = r;
        r = r->next;
    }
    if (!prev) {
        item->next = head;
        head->prev = item;
        *list = item;
    } else if (!r) {
        prev->next = item;
        item->prev = prev;
    } else {
        item->next = r;
        item->prev = prev;
        r->prev = item;
        prev->next = item;
    }
}

void lwFree(void* ptr) {
    Mem_Free(ptr);
}

// Shaders, channel filters and image or pixel filters share this record. Blocks that a kind does
// not fill, such as a filter's ordinal, keep the null of the cleared allocation.
void lwFreePlugin(st_lwPlugin* plugin) {
    if (!plugin) {
        return;
    }
    Mem_Free(plugin->ordinal);
    Mem_Free(plugin->name);
    Mem_Free(plugin->data);
    Mem_Free(plugin);
}

// Adapter with the void* signature lwListFree calls; the other node wrappers here do the same for
// their own types.
static void FreePluginNode(void* p) {
    lwFreePlugin(static_cast<st_lwPlugin*>(p));
}

// The sub-chunk walk shared by every block reader: after a handler, checks
// what it read against the sub-chunk's size and skips the rest. False when
// the block fails.
static bool FinishSubChunk(lwReader* fp, int size) {
    // flen must have been set to 0 where the payload began. A handler that used 6 of 10 bytes has
    // the last 4 skipped, one that used 12 of 10 fails, and the error state fails too, being
    // negative. An unknown sub-chunk reads nothing and is skipped whole by the same rule.
    const int used = fp->flen;
    if (used < 0 || used > size) {
        return false;
    }
    if (used < size && fp->Seek(size - used, FS_SEEK_CUR)) {
        return false;
    }
    return true;
}

// Reads the next sub-chunk header; false unless it read as exactly 6 bytes.
static bool NextSubChunk(lwReader* fp, uint32_t& id, int& size) {
    // The count starts afresh, so the 6 covers the 4-byte id and the 2-byte size and nothing
    // before them. The size is handed back as stored; callers round it up to even before using it.
    fp->flen = 0;
    id = getU4(fp);
    size = getU2(fp);
    return fp->flen == 6;
}

// ===========================================================================
// Envelopes
// ===========================================================================

void lwFreeEnvelope(st_lwEnvelope* env) {
    // Keys own nothing beyond their record and go straight to Mem_Free. Channel filters have a
    // name and data of their own, so they go through the plugin free function.
    if (!env) {
        return;
    }
    Mem_Free(env->name);
    lwListFree(env->keys, Mem_Free);
    lwListFree(env->channelFilters, FreePluginNode);
    Mem_Free(env);
}

// Orders by time alone. The 0 for equal times makes lwListInsert keep such keys in file order.
static int CompareKeys(void* a, void* b) {
    const float ta = static_cast<st_lwKey*>(a)->time;
    const float tb = static_cast<st_lwKey*>(b)->time;
    return ta > tb ? 1 : (ta < tb ? -1 : 0);
}

// Parses one envelope: an index, then sub-chunks until the bytes consumed since pos equal cksize.
// The first sub-chunk header is read ahead of the loop and later ones at its foot. Running past
// cksize fails, as does a bad sub-chunk; the failure paths free the partial envelope and return
// null. On success the caller owns the result.
st_lwEnvelope* lwGetEnvelope(lwReader* fp, int cksize) {
    st_lwEnvelope* env = static_cast<st_lwEnvelope*>(Mem_ClearedAlloc(sizeof(st_lwEnvelope)));
    st_lwKey* key = nullptr;

    fp->flen = 0;
    const int pos = fp->Tell();
    env->index = getVX(fp);
    if (fp->flen == LW_FLEN_ERROR) {
        lwFreeEnvelope(env);
        return nullptr;
    }
    uint32_t id = getU4(fp);
    int sz = getU2(fp);
    if (fp->flen < 0) {
        lwFreeEnvelope(env);
        return nullptr;
    }
    for (;;) {
        // Payloads are padded to an even length while the header gives the unpadded size: a size
        // of 7 occupies 8 bytes.
        sz += sz & 1;
        fp->flen = 0;
        switch (id) {
            case LWID_('T', 'Y', 'P', 'E'):
                env->type = getU2(fp);
                break;
            case LWID_('N', 'A', 'M', 'E'):
                env->name = getS0(fp);
                break;
            case LWID_('P', 'R', 'E', ' '):
                env->preBehavior = getU2(fp);
                break;
            case LWID_('P', 'O', 'S', 'T'):
                env->postBehavior = getU2(fp);
                break;
            case LWID_('K', 'E', 'Y', ' '): {
                // each key is put in order by walking the keys before it
                if (++fp->envelopeKeys > MAX_LWO_ENVELOPE_KEYS) {
                    common->Warning("%s: more than %d envelope keys", fp->file->GetName(),
                                    MAX_LWO_ENVELOPE_KEYS);
                    lwFreeEnvelope(env);
                    return nullptr;
                }
                // The variable keeps pointing at the key read last, which is the one a following
                // SPAN describes. Sorting by time may have put that key anywhere in the list, so
                // the list's tail would not do.
                key = static_cast<st_lwKey*>(Mem_ClearedAlloc(sizeof(st_lwKey)));
                key->time = getF4(fp);
                key->value = getF4(fp);
                lwListInsert(reinterpret_cast<void**>(&env->keys), key, CompareKeys);
                env->keyCount++;
                break;
            }
            case LWID_('S', 'P', 'A', 'N'): {
                if (!key) {
                    lwFreeEnvelope(env);
                    return nullptr;
                }
                key->shape = getU4(fp);
                // The shape takes 4 bytes and each parameter 4 more, held to four: 16 bytes give
                // (16 - 4) / 4 = 3 parameters, 24 give 4, and below 8 none are read. Parameters
                // absent from the file stay 0 in f.
                const int nparams = sz >= 24 ? 4 : (sz >= 8 ? (sz - 4) / 4 : 0);
                float f[4] = {0, 0, 0, 0};
                for (int i = 0; i < nparams; i++) {
                    f[i] = getF4(fp);
                }
                // TCB keys take the first three numbers as named fields, the three curve shapes
                // keep them in order in params, and for other shapes they are read but dropped.
                if (key->shape == SHAPE_TCB) {
                    key->tension = f[0];
                    key->continuity = f[1];
                    key->bias = f[2];
                } else if (key->shape == SHAPE_BEZ2 || key->shape == SHAPE_BEZI || key->shape == SHAPE_HERM) {
                    for (int i = 0; i < nparams; i++) {
                        key->params[i] = f[i];
                    }
                }
                break;
            }
            case LWID_('C', 'H', 'A', 'N'): {
                st_lwPlugin* plug = static_cast<st_lwPlugin*>(Mem_ClearedAlloc(sizeof(st_lwPlugin)));
                plug->name = getS0(fp);
                plug->flags = getU2(fp);
                // Whatever follows the name and flags is the filter's data. The record joins the
                // list before the error check after the switch, so if this read fails,
                // lwFreeEnvelope releases the filter along with the rest.
                plug->data = getbytes(fp, sz - fp->flen);
                lwListAdd(reinterpret_cast<void**>(&env->channelFilters), plug);
                env->channelFilterCount++;
                break;
            }
            default:
                break;
        }
        if (!FinishSubChunk(fp, sz)) {
            lwFreeEnvelope(env);
            return nullptr;
        }
        const int rlen = fp->Tell() - pos;
        if (rlen > cksize) {
            lwFreeEnvelope(env);
            return nullptr;
        }
        if (rlen == cksize) {
            break;
        }
        if (!NextSubChunk(fp, id, sz)) {
            lwFreeEnvelope(env);
            return nullptr;
        }
    }
    return env;
}

// Searches by the index stored in the file, which need not match the position in the list. The
// first match is returned, and null when there is none.
st_lwEnvelope* lwFindEnvelope(st_lwEnvelope* list, int index) {
    for (st_lwEnvelope* env = list; env; env = env->next) {
        if (env->index == index) {
            return env;
        }
    }
    return nullptr;
}

// Wraps v into [lo, hi]; *cycle receives the number of whole ranges moved.
static float WrapTime(float v, float lo, float hi, int* cycle) {
    // For the range 0 to 2 and v = 5, floor(2.5) = 2 gives w = 1; then (1 - 5) / 2 - 0.5 = -2.5
    // truncates to -2, so the cycle is 2. For v = -1 the floor is -1, w is again 1 and the cycle
    // is -1. The half added away from zero turns the truncation into rounding. A range of no
    // length gives its start and cycle 0.
    const float r = hi - lo;
    if (r == 0.0f) {
        *cycle = 0;
        return lo;
    }
    const double f = floor(static_cast<double>(v) / r);
    const float w = lo + v - r * static_cast<float>(f);
    double n = static_cast<double>(w - v) / r + (w > v ? 0.5 : -0.5);
    // Mends a fault: a cycle count beyond what an int holds (a time far
    // outside a tiny range, or an infinite one) made the conversion undefined;
    // it is held to a billion cycles, and none for a range or time not a number
    n = std::isnan(n) ? 0.0 : (n > 1e9 ? 1e9 : (n < -1e9 ? -1e9 : n));
    *cycle = -static_cast<int>(n);
    return w;
}

// Cubic Hermite weights: h1 and h2 for the start and end values, h3 and h4 for the start and end
// tangents. The order of the assignments matters, as h1 is made from h2 and h3 from h4. At t = 0
// they are 1, 0, 0, 0; at t = 0.5 they are 0.5, 0.5, 0.125, -0.125; at t = 1 they are 0, 1, 0, 0.
static void Hermite(float t, float* h1, float* h2, float* h3, float* h4) {
    const float t2 = t * t;
    const float t3 = t * t2;
    *h2 = 3.0f * t2 - t3 - t3;
    *h1 = 1.0f - *h2;
    *h4 = t3 - t2;
    *h3 = *h4 - t2 + t;
}

// Cubic Bezier from x0 to x3 with x1 and x2 as control points, turned into polynomial coefficients
// and evaluated in nested form. At t = 0 it gives x0, and at t = 1 the coefficients add up to x3.
static float Bezier(float x0, float x1, float x2, float x3, float t) {
    const float c = 3.0f * (x1 - x0);
    const float b = 3.0f * (x2 - x1) - c;
    const float a = x3 - x0 - c - b;
    return ((a * t + b) * t + c) * t + x0;
}

// Bisection for the curve parameter at time t; stops as well when the
// interval no longer shrinks.
static float BezierTime(float x0, float x1, float x2, float x3, float time) {
    // Time along the segment is taken to rise with t, so a value above the target pulls the upper
    // end down. The first guess is 0.5, the next 0.25 or 0.75. A match within 0.0001 ends the
    // search and 200 rounds bound it; the last t tried is returned even when no match was that
    // close.
    float lo = 0.0f;
    float hi = 1.0f;
    float t = lo + 0.5f * (hi - lo);
    for (int i = 0; i < 200; i++) {
        const float v = Bezier(x0, x1, x2, x3, t);
        if (fabsf(time - v) <= 0.0001f) {
            break;
        }
        if (time < v) {
            hi = t;
        } else {
            lo = t;
        }
        const float next = lo + 0.5f * (hi - lo);
        if (next == t) {
            break;
        }
        t = next;
    }
    return t;
}

// Evaluates a Bezier segment in time and value. x and y are the first inner control point: a BEZ2
// start key stores it as offsets in params[2] and params[3], another shape gets one a third of the
// way along in time. The end key's offsets are params[0] and params[1]. The curve parameter is
// solved on the time axis first and then used on the value axis.
static float Bez2(st_lwKey* key0, st_lwKey* key1, float time) {
    float x, y;
    if (key0->shape == SHAPE_BEZ2) {
        x = key0->time + key0->params[2];
        y = key0->value + key0->params[3];
    } else {
        x = key0->time + (key1->time - key0->time) / 3.0f;
        y = key0->value + key0->params[1] / 3.0f;
    }
    const float t = BezierTime(key0->time, x, key1->time + key1->params[0], key1->time, time);
    return Bezier(key0->value, y, key1->params[1] + key1->value, key1->value, t);
}

// Tangent leaving key0 towards key1, measured over this segment as the Hermite weights expect. For
// the listed shapes other than BEZ2 it is scaled, when a key precedes key0, by this segment's
// share of the two-segment span: times 0, 1 and 4 with key0 at 1 give 3/4. Without a previous key
// no such scaling takes place. Shapes not listed give 0.
static float outgoing(st_lwKey* key0, st_lwKey* key1) {
    float a, b, d, t, out;
    switch (key0->shape) {
        case SHAPE_TCB:
            // With tension, continuity and bias at 0 both weights are 1, so for evenly spaced keys
            // the tangent is half the difference between the next and the previous value.
            a = (1.0f - key0->tension) * (1.0f + key0->continuity) * (1.0f + key0->bias);
            b = (1.0f - key0->tension) * (1.0f - key0->continuity) * (1.0f - key0->bias);
            d = key1->value - key0->value;
            if (key0->prev) {
                t = (key1->time - key0->time) / (key1->time - key0->prev->time);
                out = t * (a * (key0->value - key0->prev->value) + b * d);
            } else {
                out = b * d;
            }
            break;
        case SHAPE_LINE:
            d = key1->value - key0->value;
            if (key0->prev) {
                t = (key1->time - key0->time) / (key1->time - key0->prev->time);
                out = t * (key0->value - key0->prev->value + d);
            } else {
                out = d;
            }
            break;
        case SHAPE_BEZI:
        case SHAPE_HERM:
            out = key0->params[1];
            if (key0->prev) {
                out *= (key1->time - key0->time) / (key1->time - key0->prev->time);
            }
            break;
        case SHAPE_BEZ2:
            // Slope of the handle, value offset over time offset, times the segment's length:
            // offsets of 0.5 in time and 1 in value over 2 units of time give 1 * 2 / 0.5 = 4. A
            // time offset close to zero would divide by almost nothing, so a fixed large factor is
            // used in that case.
            out = key0->params[3] * (key1->time - key0->time);
            if (fabsf(key0->params[2]) > 1e-5f) {
                out /= key0->params[2];
            } else {
                out *= 1e5f;
            }
            break;
        default:
            out = 0.0f;
            break;
    }
    return out;
}

// Counterpart of outgoing: the tangent arriving at key1, chosen by key1's shape and scaled with
// the key after it when there is one. Times 0, 1 and 4 with key1 at 1 give a factor of 1/4. In the
// TCB case the continuity signs are the reverse of those in outgoing, so a nonzero continuity
// makes the two sides of a key differ.
static float incoming(st_lwKey* key0, st_lwKey* key1) {
    float a, b, d, t, in;
    switch (key1->shape) {
        case SHAPE_LINE:
            d = key1->value - key0->value;
            if (key1->next) {
                t = (key1->time - key0->time) / (key1->next->time - key0->time);
                in = t * (key1->next->value - key1->value + d);
            } else {
                in = d;
            }
            break;
        case SHAPE_TCB:
            a = (1.0f - key1->tension) * (1.0f - key1->continuity) * (1.0f + key1->bias);
            b = (1.0f - key1->tension) * (1.0f + key1->continuity) * (1.0f - key1->bias);
            d = key1->value - key0->value;
            if (key1->next) {
                t = (key1->time - key0->time) / (key1->next->time - key0->time);
                in = t * (b * (key1->next->value - key1->value) + a * d);
            } else {
                in = a * d;
            }
            break;
        case SHAPE_BEZI:
        case SHAPE_HERM:
            in = key1->params[0];
            if (key1->next) {
                in *= (key1->time - key0->time) / (key1->next->time - key0->time);
            }
            break;
        case SHAPE_BEZ2:
            in = key1->params[1] * (key1->time - key0->time);
            if (fabsf(key1->params[0]) > 1e-5f) {
                in /= key1->params[0];
            } else {
                in *= 1e5f;
            }
            break;
        default:
            in = 0.0f;
            break;
    }
    return in;
}

// Folds a time outside the key range back into it for the repeating
// behaviours (an oscillation mirrored inside the range wherever it starts,
// an offset cycle adding the range's rise); false for the other behaviours.
static bool WrapOutsideTime(int behavior, const st_lwKey* skey, const st_lwKey* ekey, float& time,
                            float& offset) {
    // The cycle tells how many ranges the time was moved. With keys at 0 and 2, an oscillating
    // time of 2.5 wraps to 0.5 with cycle 1, and being odd it is mirrored to 0 + 2 - 0.5 = 1.5. An
    // offset cycle whose values go from 10 to 14 has cycle 2 at time 5 and so adds 8. Odd negative
    // cycles mirror too, as their remainder is -1 and not 0.
    int cycle = 0;
    switch (behavior) {
        case BEH_REPEAT:
            time = WrapTime(time, skey->time, ekey->time, &cycle);
            return true;
        case BEH_OSCILLATE:
            time = WrapTime(time, skey->time, ekey->time, &cycle);
            // Mends a fault: mirroring as the range's length less the time
            // left the range whenever the first key is not at time 0, and the
            // curve was then extrapolated far outside its keys.
            if (cycle % 2) {
                time = skey->time + ekey->time - time;
            }
            return true;
        case BEH_OFFSET:
            time = WrapTime(time, skey->time, ekey->time, &cycle);
            offset = cycle * (ekey->value - skey->value);
            return true;
        default:
            return false;
    }
}

// Value of an envelope at a time. A missing or empty envelope gives 0 and a single key its own
// value. Times before the first or after the last key are first folded back or answered directly
// by the pre or post behaviour; otherwise the segment holding the time is found and interpolated
// by the shape of its later key. offset stays 0 except for the offset-cycle behaviour.
float evalEnvelope(st_lwEnvelope* env, float time) {
    if (!env || env->keyCount == 0 || !env->keys) {
        return 0.0f;
    }
    st_lwKey* skey = env->keys;
    if (!skey->next) {
        return skey->value;
    }
    st_lwKey* ekey = skey;
    // The envelope keeps no tail pointer; as keys are inserted by time, the last one in the list
    // is the latest.
    while (ekey->next) {
        ekey = ekey->next;
    }

    float offset = 0.0f;
    if (time < skey->time) {
        if (!WrapOutsideTime(env->preBehavior, skey, ekey, time, offset)) {
            switch (env->preBehavior) {
                case BEH_RESET:
                    return 0.0f;
                case BEH_CONSTANT:
                    return skey->value;
                case BEH_LINEAR: {
                    const float dt = skey->next->time - skey->time;
                    // Mends a fault: keys at one time divided by zero, giving
                    // an infinite or undefined value.
                    if (dt == 0.0f) {
                        return skey->value;
                    }
                    // outgoing gives the rise over the first segment, so dividing by the segment's
                    // length makes it a slope per unit of time. Line keys of value 10 at time 0
                    // and 14 at time 2 give 4 / 2 = 2, so time -3 evaluates to 10 - 6 = 4.
                    return skey->value + (time - skey->time) * outgoing(skey, skey->next) / dt;
                }
                default:
                    break;
            }
        }
    } else if (time > ekey->time) {
        if (!WrapOutsideTime(env->postBehavior, skey, ekey, time, offset)) {
            switch (env->postBehavior) {
                case BEH_RESET:
                    return 0.0f;
                case BEH_LINEAR: {
                    const float dt = ekey->time - ekey->prev->time;
                    // Mends a fault: as before the first key.
                    if (dt == 0.0f) {
                        return ekey->value;
                    }
                    return ekey->value + (time - ekey->time) * incoming(ekey->prev, ekey) / dt;
                }
                default:
                    // constant, and an unknown behaviour, keep the last key's value
                    return ekey->value;
            }
        }
    }

    st_lwKey* key0 = skey;
    // Stops at the first segment whose end is not before the time, so a time equal to a key
    // belongs to the segment ending there. If rounding in the wrap leaves the time just past the
    // last key, there is no key1 and the last value is used.
    while (key0->next && time > key0->next->time) {
        key0 = key0->next;
    }
    st_lwKey* key1 = key0->next;
    if (!key1) {
        return offset + key0->value;
    }
    // Exact hits return the key's value without interpolating. For a time inside the key range
    // this also leaves key0 strictly before it and key1 strictly after, so the division below has
    // a nonzero divisor even when other keys share a time.
    if (time == key0->time) {
        return offset + key0->value;
    }
    if (time == key1->time) {
        return offset + key1->value;
    }

    const float t = (time - key0->time) / (key1->time - key0->time);
    // The later key's shape picks the interpolation, though the two tangents still follow the
    // shape of their own key. A step holds key0's value until the time reaches key1, where the
    // equality test above switches to the new one. A shape not listed yields the offset alone.
    switch (key1->shape) {
        case SHAPE_TCB:
        case SHAPE_BEZI:
        case SHAPE_HERM: {
            const float out = outgoing(key0, key1);
            const float in = incoming(key0, key1);
            float h1, h2, h3, h4;
            Hermite(t, &h1, &h2, &h3, &h4);
            return offset + h1 * key0->value + h2 * key1->value + h3 * out + h4 * in;
        }
        case SHAPE_BEZ2:
            return offset + Bez2(key0, key1, time);
        case SHAPE_LINE:
            return offset + key0->value + t * (key1->value - key0->value);
        case SHAPE_STEP:
            return offset + key0->value;
        default:
            return offset;
    }
}

// ===========================================================================
// Surfaces, textures, shaders and clips
// ===========================================================================

static void FreeTextureNode(void* p) {
    lwFreeTexture(static_cast<st_lwTexture*>(p));
}

static void FreeClipNode(void* p) {
    lwFreeClip(static_cast<st_lwClip*>(p));
}

// The type says which part of source holds pointers, so it has to agree with what was filled in.
// lwGetClip sets it just before reading the strings, and strings not reached are still null from
// the cleared allocation. A type without a case here has no blocks of its own.
void lwFreeClip(st_lwClip* clip) {
    if (!clip) {
        return;
    }
    lwListFree(clip->imageFilters, FreePluginNode);
    lwListFree(clip->pixelFilters, FreePluginNode);
    switch (clip->type) {
        case LWID_('S', 'T', 'I', 'L'):
            Mem_Free(clip->source.still.name);
            break;
        case LWID_('I', 'S', 'E', 'Q'):
            Mem_Free(clip->source.sequence.prefix);
            Mem_Free(clip->source.sequence.suffix);
            break;
        case LWID_('A', 'N', 'I', 'M'):
            Mem_Free(clip->source.animation.name);
            Mem_Free(clip->source.animation.server);
            Mem_Free(clip->source.animation.data);
            break;
        case LWID_('X', 'R', 'E', 'F'):
            Mem_Free(clip->source.reference.string);
            break;
        case LWID_('S', 'T', 'C', 'C'):
            Mem_Free(clip->source.cycle.name);
            break;
        default:
            break;
    }
    Mem_Free(clip);
}

// Chooses the owned blocks by tex->type. The type is set before any parameter is read, so a
// texture that failed half way can be passed here. The reference object belongs to the mapping and
// is released whatever the type.
void lwFreeTexture(st_lwTexture* tex) {
    if (!tex) {
        return;
    }
    Mem_Free(tex->ordinal);
    switch (tex->type) {
        case LWID_('I', 'M', 'A', 'P'):
            Mem_Free(tex->param.imageMap.vmapName);
            break;
        case LWID_('P', 'R', 'O', 'C'):
            Mem_Free(tex->param.procedural.name);
            Mem_Free(tex->param.procedural.data);
            break;
        case LWID_('G', 'R', 'A', 'D'):
            Mem_Free(tex->param.gradient.parameterName);
            Mem_Free(tex->param.gradient.itemName);
            Mem_Free(tex->param.gradient.keys);
            Mem_Free(tex->param.gradient.interpolations);
            break;
        default:
            break;
    }
    Mem_Free(tex->mapping.referenceObject);
    Mem_Free(tex);
}

// Ten channels can carry textures, and both surface readers link into these same lists. A channel
// added to the readers needs a line here as well, or its textures would leak.
void lwFreeSurface(st_lwSurface* surf) {
    if (!surf) {
        return;
    }
    Mem_Free(surf->name);
    Mem_Free(surf->sourceName);
    lwListFree(surf->shaders, FreePluginNode);
    lwListFree(surf->color.textures, FreeTextureNode);
    lwListFree(surf->luminosity.textures, FreeTextureNode);
    lwListFree(surf->diffuse.textures, FreeTextureNode);
    lwListFree(surf->specularity.textures, FreeTextureNode);
    lwListFree(surf->glossiness.textures, FreeTextureNode);
    lwListFree(surf->reflection.textures, FreeTextureNode);
    lwListFree(surf->transparency.textures, FreeTextureNode);
    lwListFree(surf->eta.textures, FreeTextureNode);
    lwListFree(surf->translucency.textures, FreeTextureNode);
    lwListFree(surf->bump.textures, FreeTextureNode);
    Mem_Free(surf);
}

// The rest of a sub-chunk of `size` bytes, after what `fp->flen` has counted,
// as a new block; a negative or empty rest is a failure.
static void* RestOfSubChunk(lwReader* fp, int size) {
    return getbytes(fp, size - fp->flen);
}

// The order follows the file: a 4-byte float, then an envelope index of 2 or 4 bytes.
static void ReadAnimFloat(lwReader* fp, st_lwAnimFloat& f) {
    f.value = getF4(fp);
    f.envelope = getVX(fp);
}

static void ReadVec3(lwReader* fp, float v[3]) {
    for (int i = 0; i < 3; i++) {
        // On an error the component being read becomes 0 and those after it keep their earlier
        // value. The error stays in flen and fails the block at the next check.
        v[i] = getF4(fp);
        if (fp->flen < 0) {
            return;
        }
    }
}

// Walks the sub-chunks of a block of `size` bytes, calling `handler` for
// each; the walk does not reset the count first, so an earlier error fails it.
template <typename Handler>
static int WalkSubChunks(lwReader* fp, int size, Handler handler) {
    // Taken ahead of the first header, so the block size includes the headers: payloads of 4 and
    // 10 bytes come to 10 + 16 = 26. The block must hold at least one sub-chunk, since a header is
    // read before the loop tests anything.
    const int pos = fp->Tell();
    if (fp->flen < 0) {
        return 0;
    }
    uint32_t id = getU4(fp);
    int sz = getU2(fp);
    if (fp->flen < 0) {
        return 0;
    }
    for (;;) {
        sz += sz & 1;
        // Reset so that the handler's count covers this payload alone, which is what
        // FinishSubChunk compares with the size.
        fp->flen = 0;
        if (!handler(id, sz)) {
            return 0;
        }
        if (!FinishSubChunk(fp, sz)) {
            return 0;
        }
        if (size <= fp->Tell() - pos) {
            break;
        }
        if (!NextSubChunk(fp, id, sz)) {
            return 0;
        }
    }
    // Leaves the length of the whole block in flen, so an enclosing walk sees a nested block, such
    // as a TMAP inside an image map, as one payload.
    fp->flen = fp->Tell() - pos;
    return 1;
}

// Reads the part of a texture block that comes before its type-specific data: the ordinal string,
// by which the textures of a channel are sorted, and attributes shared by the texture kinds. hsz
// covers both, so the bytes of the string are taken off before the rest is walked. The channel
// read here decides which surface list the texture joins.
int lwGetTHeader(lwReader* fp, int hsz, st_lwTexture* tex) {
    fp->flen = 0;
    const int pos = fp->Tell();
    tex->ordinal = getS0(fp);
    const int ok = WalkSubChunks(fp, hsz - (fp->Tell() - pos), [&](uint32_t id, int) {
        switch (id) {
            case LWID_('C', 'H', 'A', 'N'):
                tex->channel = getU4(fp);
                break;
            case LWID_('O', 'P', 'A', 'C'):
                tex->opacityType = static_cast<short>(getU2(fp));
                ReadAnimFloat(fp, tex->opacity);
                break;
            case LWID_('E', 'N', 'A', 'B'):
                tex->enabled = static_cast<short>(getU2(fp));
                break;
            case LWID_('N', 'E', 'G', 'A'):
                tex->negative = static_cast<short>(getU2(fp));
                break;
            case LWID_('A', 'X', 'I', 'S'):
                tex->axis = static_cast<short>(getU2(fp));
                break;
            default:
                break;
        }
        return true;
    });
    if (!ok) {
        return 0;
    }
    fp->flen = fp->Tell() - pos;
    return 1;
}

// Reads the placement of a texture: size, centre, rotation and falloff, each a vector with one
// envelope index. The image, procedural and gradient readers call it from within their own walk
// and pass it the size of the TMAP payload.
int lwGetTMap(lwReader* fp, int tmapsz, st_lwTMap* tmap) {
    return WalkSubChunks(fp, tmapsz, [&](uint32_t id, int) {
        switch (id) {
            case LWID_('S', 'I', 'Z', 'E'):
                ReadVec3(fp, tmap->size.value);
                tmap->size.envelope = getVX(fp);
                break;
            case LWID_('C', 'N', 'T', 'R'):
                ReadVec3(fp, tmap->center.value);
                tmap->center.envelope = getVX(fp);
                break;
            case LWID_('R', 'O', 'T', 'A'):
                ReadVec3(fp, tmap->rotation.value);
                tmap->rotation.envelope = getVX(fp);
                break;
            case LWID_('F', 'A', 'L', 'L'):
                tmap->falloffType = getU2(fp);
                ReadVec3(fp, tmap->falloff.value);
                tmap->falloff.envelope = getVX(fp);
                break;
            case LWID_('O', 'R', 'E', 'F'):
                // A repeated sub-chunk replaces the string, so the earlier one is released first;
                // the other string and array fields in these readers follow the same rule.
                Mem_Free(tmap->referenceObject);
                tmap->referenceObject = getS0(fp);
                break;
            case LWID_('C', 'S', 'Y', 'S'):
                tmap->coordinateSystem = getU2(fp);
                break;
            default:
                break;
        }
        return true;
    });
}

// Reads the parameters of an image map. TMAP goes to a nested walk whose failure ends this one
// too; the other ids fill fields directly. An id without a case reads nothing and still returns
// true, so it is skipped by its size and does not fail the texture.
int lwGetImageMap(lwReader* fp, int rsz, st_lwTexture* tex) {
    st_lwImageParams& p = tex->param.imageMap;
    return WalkSubChunks(fp, rsz, [&](uint32_t id, int sz) {
        switch (id) {
            case LWID_('T', 'M', 'A', 'P'):
                return lwGetTMap(fp, sz, &tex->mapping) != 0;
            case LWID_('P', 'R', 'O', 'J'):
                p.projection = getU2(fp);
                break;
            case LWID_('V', 'M', 'A', 'P'):
                Mem_Free(p.vmapName);
                p.vmapName = getS0(fp);
                break;
            case LWID_('A', 'X', 'I', 'S'):
                p.axis = getU2(fp);
                break;
            case LWID_('I', 'M', 'A', 'G'):
                p.clipIndex = getVX(fp);
                break;
            case LWID_('W', 'R', 'A', 'P'):
                p.wrapWidthType = getU2(fp);
                p.wrapHeightType = getU2(fp);
                break;
            case LWID_('W', 'R', 'P', 'W'):
                ReadAnimFloat(fp, p.wrapWidth);
                break;
            case LWID_('W', 'R', 'P', 'H'):
                ReadAnimFloat(fp, p.wrapHeight);
                break;
            case LWID_('A', 'A', 'S', 'T'):
                p.antialiasFlags = getU2(fp);
                p.antialiasStrength = getF4(fp);
                break;
            case LWID_('P', 'I', 'X', 'B'):
                p.pixelBlending = getU2(fp);
                break;
            case LWID_('S', 'T', 'C', 'K'):
                ReadAnimFloat(fp, p.sticky);
                break;
            case LWID_('T', 'A', 'M', 'P'):
                ReadAnimFloat(fp, p.amplitude);
                break;
            default:
                break;
        }
        return true;
    });
}

int lwGetProcedural(lwReader* fp, int rsz, st_lwTexture* tex) {
    st_lwProcParams& p = tex->param.procedural;
    return WalkSubChunks(fp, rsz, [&](uint32_t id, int sz) {
        switch (id) {
            case LWID_('T', 'M', 'A', 'P'):
                return lwGetTMap(fp, sz, &tex->mapping) != 0;
            case LWID_('A', 'X', 'I', 'S'):
                p.axis = getU2(fp);
                break;
            case LWID_('V', 'A', 'L', 'U'):
                p.value[0] = getF4(fp);
                // The first number is read whatever the size, the second needs 8 bytes and the
                // third 12, so the sub-chunk can carry a single value or a vector. Numbers not
                // given keep the cleared 0.
                if (sz >= 8) {
                    p.value[1] = getF4(fp);
                }
                if (sz >= 12) {
                    p.value[2] = getF4(fp);
                }
                break;
            case LWID_('F', 'U', 'N', 'C'):
                // Name and data belong together and are replaced together. The data is kept as raw
                // bytes in file order, without a byte swap, so whoever interprets it has to deal
                // with that.
                Mem_Free(p.name);
                Mem_Free(p.data);
                p.name = getS0(fp);
                p.data = RestOfSubChunk(fp, sz);
                break;
            default:
                break;
        }
        return true;
    });
}

int lwGetGradient(lwReader* fp, int rsz, st_lwTexture* tex) {
    st_lwGradientParams& p = tex->param.gradient;
    return WalkSubChunks(fp, rsz, [&](uint32_t id, int sz) {
        switch (id) {
            case LWID_('T', 'M', 'A', 'P'):
                return lwGetTMap(fp, sz, &tex->mapping) != 0;
            case LWID_('P', 'N', 'A', 'M'):
                Mem_Free(p.parameterName);
                p.parameterName = getS0(fp);
                break;
            case LWID_('I', 'N', 'A', 'M'):
                Mem_Free(p.itemName);
                p.itemName = getS0(fp);
                break;
            case LWID_('G', 'R', 'S', 'T'):
                p.start = getF4(fp);
                break;
            case LWID_('G', 'R', 'E', 'N'):
                p.end = getF4(fp);
                break;
            case LWID_('G', 'R', 'P', 'T'):
                p.repeat = getU2(fp);
                break;
            case LWID_('F', 'K', 'E', 'Y'): {
                // A key is 20 bytes, a value and four colour floats, so 60 bytes make 3 keys.
                // Whole keys alone are read; a remainder is left for FinishSubChunk to skip. A
                // payload too short for one key fails the texture before anything is freed or
                // allocated.
                const int nkeys = sz / 20;
                if (nkeys == 0) {
                    return false;
                }
                Mem_Free(p.keys);
                p.keys = static_cast<st_lwGradientKey*>(Mem_ClearedAlloc(nkeys * sizeof(st_lwGradientKey)));
                for (int i = 0; i < nkeys; i++) {
                    p.keys[i].value = getF4(fp);
                    for (int j = 0; j < 4; j++) {
                        p.keys[i].color[j] = getF4(fp);
                    }
                }
                break;
            }
            case LWID_('I', 'K', 'E', 'Y'): {
                // Two bytes per entry, so 6 bytes give 3 entries. As with FKEY, an empty list is
                // refused before the old array is released.
                const int nkeys = sz / 2;
                if (nkeys == 0) {
                    return false;
                }
                Mem_Free(p.interpolations);
                p.interpolations = static_cast<short*>(Mem_ClearedAlloc(nkeys * sizeof(short)));
                for (int i = 0; i < nkeys; i++) {
                    p.interpolations[i] = static_cast<short>(getU2(fp));
                }
                break;
            }
            default:
                break;
        }
        return true;
    });
}

// Values a texture keeps when the file does not mention them; the cleared allocation supplies zero
// for the rest. lwGetTexture and GetTexture5 both call this, so textures of the two forms start
// from the same state.
static void TextureDefaults(st_lwTexture* tex) {
    tex->opacity.value = 1.0f;
    tex->enabled = 1;
    tex->mapping.size.value[0] = tex->mapping.size.value[1] = tex->mapping.size.value[2] = 1.0f;
}

// Builds a texture from a block whose 4-byte type the caller has already read. The header is
// walked first, then the type picks the reader for the remaining bytes. On a failure the partial
// texture is freed and null returned; otherwise the caller owns it.
st_lwTexture* lwGetTexture(lwReader* fp, int bloksz, uint32_t type) {
    st_lwTexture* tex = static_cast<st_lwTexture*>(Mem_ClearedAlloc(sizeof(st_lwTexture)));
    tex->type = type;
    TextureDefaults(tex);

    const int hsz = getU2(fp);
    if (!lwGetTHeader(fp, hsz, tex)) {
        lwFreeTexture(tex);
        return nullptr;
    }
    const int sz = static_cast<unsigned short>(bloksz - hsz - 6);
    int ok;
    switch (type) {
        case LWID_('I', 'M', 'A', 'P'):
            ok = lwGetImageMap(fp, sz, tex);
            break;
        case LWID_('P', 'R', 'O', 'C'):
            ok = lwGetProcedural(fp, sz, tex);
            break;
        case LWID_('G', 'R', 'A', 'D'):
            ok = lwGetGradient(fp, sz, tex);
            break;
        default:
            ok = fp->Seek(sz, FS_SEEK_CUR) == 0;
            break;
    }
    if (!ok) {
        lwFreeTexture(tex);
        return nullptr;
    }
    // Reports the block as fully used. lwGetSurface adds 4 for the type it read, which brings flen
    // to the sub-chunk size and leaves FinishSubChunk nothing to skip.
    fp->flen = bloksz;
    return tex;
}

// Reads a shader block into a plugin record. Of the header it keeps the ordinal, for sorting, and
// the ENAB flags; of the body, the FUNC name and data. The caller gets ownership, or null after
// the partial record was freed.
st_lwPlugin* lwGetShader(lwReader* fp, int bloksz) {
    st_lwPlugin* shdr = static_cast<st_lwPlugin*>(Mem_ClearedAlloc(sizeof(st_lwPlugin)));
    const int pos = fp->Tell();
    fp->flen = 0;
    int hsz = getU2(fp);
    shdr->ordinal = getS0(fp);
    uint32_t id = getU4(fp);
    int sz = getU2(fp);
    if (fp->flen < 0) {
        lwFreePlugin(shdr);
        return nullptr;
    }
    while (hsz > 0) {
        sz += sz & 1;
        hsz -= sz;
        if (id == LWID_('E', 'N', 'A', 'B')) {
            shdr->flags = getU2(fp);
            break;
        }
        if (fp->Seek(sz, FS_SEEK_CUR)) {
            lwFreePlugin(shdr);
            return nullptr;
        }
        id = getU4(fp);
        sz = getU2(fp);
        if (fp->flen < 0) {
            lwFreePlugin(shdr);
            return nullptr;
        }
    }
    // the first attribute: after a walk that ran out of header, the header
    // read last is dropped here
    fp->flen = 0;
    const int ok = WalkSubChunks(fp, bloksz - (fp->Tell() - pos), [&](uint32_t sid, int ssz) {
        if (sid == LWID_('F', 'U', 'N', 'C')) {
            Mem_Free(shdr->name);
            Mem_Free(shdr->data);
            shdr->name = getS0(fp);
            shdr->data = RestOfSubChunk(fp, ssz);
        }
        return true;
    });
    if (!ok) {
        lwFreePlugin(shdr);
        return nullptr;
    }
    // The walk left the length of the body in flen. It is replaced by the length of the whole
    // block since pos, to which lwGetSurface adds the 4 type bytes.
    fp->flen = fp->Tell() - pos;
    return shdr;
}

// Orders the textures of a channel by their ordinal strings. getS0 gives null for an empty string,
// so null is compared as empty text and sorts ahead of the others.
static int CompareTextures(void* a, void* b) {
    return koStr::Cmp(static_cast<st_lwTexture*>(a)->ordinal ? static_cast<st_lwTexture*>(a)->ordinal : "",
                      static_cast<st_lwTexture*>(b)->ordinal ? static_cast<st_lwTexture*>(b)->ordinal : "");
}

static int CompareShaders(void* a, void* b) {
    return koStr::Cmp(static_cast<st_lwPlugin*>(a)->ordinal ? static_cast<st_lwPlugin*>(a)->ordinal : "",
                      static_cast<st_lwPlugin*>(b)->ordinal ? static_cast<st_lwPlugin*>(b)->ordinal : "");
}

// The texture list of the surface channel a texture names, or none.
static st_lwTexture** ChannelTextures(st_lwSurface* surf, uint32_t channel) {
    // Returns the address of the list head, so that an insertion at the front can change the
    // surface itself. On null, lwGetSurface frees the texture and goes on.
    switch (channel) {
        case LWID_('C', 'O', 'L', 'R'):
            return &surf->color.textures;
        case LWID_('L', 'U', 'M', 'I'):
            return &surf->luminosity.textures;
        case LWID_('D', 'I', 'F', 'F'):
            return &surf->diffuse.textures;
        case LWID_('S', 'P', 'E', 'C'):
            return &surf->specularity.textures;
        case LWID_('G', 'L', 'O', 'S'):
            return &surf->glossiness.textures;
        case LWID_('R', 'E', 'F', 'L'):
            return &surf->reflection.textures;
        case LWID_('T', 'R', 'A', 'N'):
            return &surf->transparency.textures;
        case LWID_('R', 'I', 'N', 'D'):
            return &surf->eta.textures;
        case LWID_('T', 'R', 'N', 'L'):
            return &surf->translucency.textures;
        case LWID_('B', 'U', 'M', 'P'):
            return &surf->bump.textures;
        default:
            return nullptr;
    }
}

// Starting state for the two surface readers, and for lwResolvePolySurfaces when a tag names no
// surface in the file. Fields not set here are zero; smoothing is one of them, so corners of an
// untouched default surface stay flat.
st_lwSurface* lwDefaultSurface() {
    st_lwSurface* surf = static_cast<st_lwSurface*>(Mem_ClearedAlloc(sizeof(st_lwSurface)));
    surf->color.rgb[0] = surf->color.rgb[1] = surf->color.rgb[2] = 0.78431f;
    surf->diffuse.value = 1.0f;
    surf->glossiness.value = 0.4f;
    surf->bump.value = 1.0f;
    surf->eta.value = 1.0f;
    surf->sideFlags = 1;
    return surf;
}

// Reads a surface of the newer form: two names, then sub-chunks that overwrite defaults. Simple
// fields are read in place, while a BLOK is a container whose texture or shader has its own reader
// and is then linked into the surface. A failure inside the walk frees the surface with everything
// linked so far.
st_lwSurface* lwGetSurface(lwReader* fp, int cksize) {
    st_lwSurface* surf = lwDefaultSurface();
    fp->flen = 0;
    const int pos = fp->Tell();
    surf->name = getS0(fp);
    surf->sourceName = getS0(fp);
    // a surface of only its names keeps every default
    if (fp->flen >= 0 && fp->Tell() - pos >= cksize) {
        return surf;
    }
    const int ok = WalkSubChunks(fp, cksize - (fp->Tell() - pos), [&](uint32_t id, int sz) {
        switch (id) {
            case LWID_('C', 'O', 'L', 'R'):
                ReadVec3(fp, surf->color.rgb);
                surf->color.envelope = getVX(fp);
                break;
            case LWID_('L', 'U', 'M', 'I'):
                surf->luminosity.value = getF4(fp);
                surf->luminosity.envelope = getVX(fp);
                break;
            case LWID_('D', 'I', 'F', 'F'):
                surf->diffuse.value = getF4(fp);
                surf->diffuse.envelope = getVX(fp);
                break;
            case LWID_('S', 'P', 'E', 'C'):
                surf->specularity.value = getF4(fp);
                surf->specularity.envelope = getVX(fp);
                break;
            case LWID_('G', 'L', 'O', 'S'):
                surf->glossiness.value = getF4(fp);
                surf->glossiness.envelope = getVX(fp);
                break;
            case LWID_('R', 'E', 'F', 'L'):
                surf->reflection.value = getF4(fp);
                surf->reflection.envelope = getVX(fp);
                break;
            case LWID_('T', 'R', 'A', 'N'):
                surf->transparency.value = getF4(fp);
                surf->transparency.envelope = getVX(fp);
                break;
            case LWID_('R', 'I', 'N', 'D'):
                surf->eta.value = getF4(fp);
                surf->eta.envelope = getVX(fp);
                break;
            case LWID_('T', 'R', 'N', 'L'):
                surf->translucency.value = getF4(fp);
                surf->translucency.envelope = getVX(fp);
                break;
            case LWID_('B', 'U', 'M', 'P'):
                surf->bump.value = getF4(fp);
                surf->bump.envelope = getVX(fp);
                break;
            case LWID_('S', 'M', 'A', 'N'):
                surf->smoothing = getF4(fp);
                break;
            case LWID_('S', 'I', 'D', 'E'):
                surf->sideFlags = getU2(fp);
                break;
            case LWID_('A', 'L', 'P', 'H'):
                surf->alphaMode = getU2(fp);
                surf->alpha = getF4(fp);
                break;
            case LWID_('A', 'V', 'A', 'L'):
                surf->alpha = getF4(fp);
                break;
            case LWID_('R', 'F', 'O', 'P'):
                surf->reflection.options = getU2(fp);
                break;
            case LWID_('R', 'I', 'M', 'G'):
                surf->reflection.clipIndex = getVX(fp);
                break;
            case LWID_('R', 'S', 'A', 'N'):
                surf->reflection.seamAngle = getF4(fp);
                break;
            case LWID_('T', 'R', 'O', 'P'):
                surf->transparency.options = getU2(fp);
                break;
            case LWID_('T', 'I', 'M', 'G'):
                surf->transparency.clipIndex = getVX(fp);
                break;
            case LWID_('C', 'L', 'R', 'H'):
                ReadAnimFloat(fp, surf->colorHighlights);
                break;
            case LWID_('C', 'L', 'R', 'F'):
                ReadAnimFloat(fp, surf->colorFilter);
                break;
            case LWID_('A', 'D', 'T', 'R'):
                ReadAnimFloat(fp, surf->additiveTransparency);
                break;
            case LWID_('S', 'H', 'R', 'P'):
                ReadAnimFloat(fp, surf->diffuseSharpness);
                break;
            case LWID_('G', 'V', 'A', 'L'):
                ReadAnimFloat(fp, surf->glow);
                break;
            case LWID_('L', 'I', 'N', 'E'):
                // The mere presence of the sub-chunk turns the line on. Its fields are optional
                // and the size tells how many follow: 2 bytes hold the flags, 6 add the size value
                // and 8 or more the envelope index.
                surf->line.enabled = 1;
                if (sz >= 2) {
                    surf->line.flags = getU2(fp);
                }
                if (sz >= 6) {
                    surf->line.size.value = getF4(fp);
                }
                if (sz >= 8) {
                    surf->line.size.envelope = getVX(fp);
                }
                break;
            case LWID_('B', 'L', 'O', 'K'): {
                // each block is put in order by walking the blocks before it
                if (++fp->surfaceBlocks > MAX_LWO_SURFACE_BLOCKS) {
                    common->Warning("%s: more than %d surface blocks", fp->file->GetName(),
                                    MAX_LWO_SURFACE_BLOCKS);
                    return false;
                }
                const uint32_t type = getU4(fp);
                switch (type) {
                    case LWID_('I', 'M', 'A', 'P'):
                    case LWID_('P', 'R', 'O', 'C'):
                    case LWID_('G', 'R', 'A', 'D'): {
                        // The payload size includes the 4 type bytes just read, so the nested
                        // reader gets the rest. It sets flen anew and loses those 4, which is why
                        // they are added again once it has returned.
                        st_lwTexture* tex = lwGetTexture(fp, sz - 4, type);
                        if (!tex) {
                            return false;
                        }
                        // A texture joins its channel sorted by ordinal, not in file order. One
                        // that names a channel without a list is dropped, and the surface still
                        // loads.
                        st_lwTexture** list = ChannelTextures(surf, tex->channel);
                        if (list) {
                            lwListInsert(reinterpret_cast<void**>(list), tex, CompareTextures);
                        } else {
                            lwFreeTexture(tex);
                        }
                        fp->flen += 4;
                        break;
                    }
                    case LWID_('S', 'H', 'D', 'R'): {
                        st_lwPlugin* shdr = lwGetShader(fp, sz - 4);
                        if (!shdr) {
                            return false;
                        }
                        lwListInsert(reinterpret_cast<void**>(&surf->shaders), shdr, CompareShaders);
                        surf->shaderCount++;
                        fp->flen += 4;
                        break;
                    }
                    default:
                        break;
                }
                break;
            }
            default:
                break;
        }
        return true;
    });
    if (!ok) {
        lwFreeSurface(surf);
        return nullptr;
    }
    return surf;
}

// The four factors start at 1; hue and negative keep the cleared 0. AddClip calls this too, so
// clips made from older files start out alike.
static void ClipDefaults(st_lwClip* clip) {
    clip->contrast.value = 1.0f;
    clip->brightness.value = 1.0f;
    clip->saturation.value = 1.0f;
    clip->gamma.value = 1.0f;
}

// Reads a clip of the newer form. The first sub-chunk is special: its id is the kind of clip and
// its payload the source. Those after it are modifiers, in whatever order they come. The first is
// therefore handled ahead of the loop, which starts by checking and finishing the sub-chunk read
// before.
st_lwClip* lwGetClip(lwReader* fp, int cksize) {
    st_lwClip* clip = static_cast<st_lwClip*>(Mem_ClearedAlloc(sizeof(st_lwClip)));
    ClipDefaults(clip);
    fp->flen = 0;
    const int pos = fp->Tell();
    clip->index = getI4(fp);
    uint32_t id = getU4(fp);
    int sz = getU2(fp);
    if (fp->flen < 0) {
        lwFreeClip(clip);
        return nullptr;
    }
    sz += sz & 1;
    fp->flen = 0;
    // the type stays unset until its strings are read, so a failure part way
    // through releases exactly what was made
    switch (id) {
        case LWID_('S', 'T', 'I', 'L'):
            clip->type = id;
            clip->source.still.name = getS0(fp);
            break;
        case LWID_('I', 'S', 'E', 'Q'):
            clip->type = id;
            clip->source.sequence.digits = getU1(fp);
            clip->source.sequence.flags = getU1(fp);
            clip->source.sequence.offset = getI2(fp);
            // This 16-bit field of the sequence record is read to keep the position right, and its
            // value is dropped.
            getU2(fp);
            clip->source.sequence.start = getI2(fp);
            clip->source.sequence.end = getI2(fp);
            clip->source.sequence.prefix = getS0(fp);
            clip->source.sequence.suffix = getS0(fp);
            break;
        case LWID_('A', 'N', 'I', 'M'):
            clip->type = id;
            clip->source.animation.name = getS0(fp);
            clip->source.animation.server = getS0(fp);
            clip->source.animation.data = RestOfSubChunk(fp, sz);
            break;
        case LWID_('X', 'R', 'E', 'F'):
            clip->type = id;
            clip->source.reference.index = getI4(fp);
            clip->source.reference.string = getS0(fp);
            break;
        case LWID_('S', 'T', 'C', 'C'):
            clip->type = id;
            clip->source.cycle.low = getI2(fp);
            clip->source.cycle.high = getI2(fp);
            clip->source.cycle.name = getS0(fp);
            break;
        default:
            clip->type = id;
            break;
    }
    for (;;) {
        if (!FinishSubChunk(fp, sz)) {
            lwFreeClip(clip);
            return nullptr;
        }
        const int rlen = fp->Tell() - pos;
        if (rlen > cksize) {
            lwFreeClip(clip);
            return nullptr;
        }
        // The clip has to end exactly at cksize; a sub-chunk that reaches past it has already
        // failed above.
        if (rlen == cksize) {
            break;
        }
        if (!NextSubChunk(fp, id, sz)) {
            lwFreeClip(clip);
            return nullptr;
        }
        sz += sz & 1;
        fp->flen = 0;
        switch (id) {
            case LWID_('T', 'I', 'M', 'E'):
                clip->startTime = getF4(fp);
                clip->duration = getF4(fp);
                clip->frameRate = getF4(fp);
                break;
            case LWID_('C', 'O', 'N', 'T'):
                ReadAnimFloat(fp, clip->contrast);
                break;
            case LWID_('B', 'R', 'I', 'T'):
                ReadAnimFloat(fp, clip->brightness);
                break;
            case LWID_('S', 'A', 'T', 'R'):
                ReadAnimFloat(fp, clip->saturation);
                break;
            case LWID_('H', 'U', 'E', ' '):
                ReadAnimFloat(fp, clip->hue);
                break;
            case LWID_('G', 'A', 'M', 'M'):
                ReadAnimFloat(fp, clip->gamma);
                break;
            case LWID_('N', 'E', 'G', 'A'):
                clip->negative = getU2(fp);
                break;
            case LWID_('I', 'F', 'L', 'T'):
            case LWID_('P', 'F', 'L', 'T'): {
                // Image and pixel filters have the same layout and differ in the list they join.
                // The filter is linked before the check at the top of the loop, so a failed read
                // releases it along with the clip.
                st_lwPlugin* filt = static_cast<st_lwPlugin*>(Mem_ClearedAlloc(sizeof(st_lwPlugin)));
                filt->name = getS0(fp);
                filt->flags = getU2(fp);
                filt->data = RestOfSubChunk(fp, sz);
                if (id == LWID_('I', 'F', 'L', 'T')) {
                    lwListAdd(reinterpret_cast<void**>(&clip->imageFilters), filt);
                    clip->imageFilterCount++;
                } else {
                    lwListAdd(reinterpret_cast<void**>(&clip->pixelFilters), filt);
                    clip->pixelFilterCount++;
                }
                break;
            }
            default:
                break;
        }
    }
    return clip;
}

// Finds a clip by the number that clipIndex fields hold, or gives null. Clips made by AddClip
// count from 1, so a clipIndex left at 0 matches none of those.
st_lwClip* lwFindClip(st_lwClip* list, int index) {
    for (st_lwClip* clip = list; clip; clip = clip->next) {
        if (clip->index == index) {
            return clip;
        }
    }
    return nullptr;
}

// ---- the older form ----

// A clip for an older-form image name; the name passes to the clip.
static int AddClip(char* s, st_lwClip** clist, int* nclips) {
    st_lwClip* clip = static_cast<st_lwClip*>(Mem_ClearedAlloc(sizeof(st_lwClip)));
    ClipDefaults(clip);
    // A name with the marker stands for an image sequence. In the name fire (sequence) the pointer
    // is at the bracket and the character before it becomes the terminator, leaving fire; a name
    // that starts with the marker becomes empty. The text is cut in place, so prefix still is the
    // start of the allocated block and can be freed. A null name makes a still clip without one.
    char* p = s ? strstr(s, "(sequence)") : nullptr;
    if (p) {
        // cut before the marker, never before the name itself
        if (p > s) {
            p[-1] = 0;
        } else {
            p[0] = 0;
        }
        clip->type = LWID_('I', 'S', 'E', 'Q');
        clip->source.sequence.prefix = s;
        clip->source.sequence.digits = 3;
    } else {
        clip->type = LWID_('S', 'T', 'I', 'L');
        clip->source.still.name = s;
    }
    (*nclips)++;
    // The count was raised first, so clips are numbered 1, 2, 3 in the order they are met. That
    // number is what the surface or texture stores.
    clip->index = *nclips;
    lwListAdd(reinterpret_cast<void**>(clist), clip);
    return clip->index;
}

// Three linear position envelopes for an older-form texture velocity.
static int AddTVel(const float pos[3], const float vel[3], st_lwEnvelope** elist, int* nenvs) {
    static const char* const names[3] = {"Position.X", "Position.Y", "Position.Z"};
    // Each axis gets two line keys: the position at time 0, and the position plus 30 velocities at
    // time 1. Position 2 with velocity 0.1 gives 2 and 5. Linear behaviour on both sides extends
    // the motion outside the keys, so time 2 evaluates to 8.
    st_lwEnvelope* first = nullptr;
    for (int i = 0; i < 3; i++) {
        st_lwEnvelope* env = static_cast<st_lwEnvelope*>(Mem_ClearedAlloc(sizeof(st_lwEnvelope)));
        st_lwKey* key0 = static_cast<st_lwKey*>(Mem_ClearedAlloc(sizeof(st_lwKey)));
        st_lwKey* key1 = static_cast<st_lwKey*>(Mem_ClearedAlloc(sizeof(st_lwKey)));
        key0->next = key1;
        key0->value = pos[i];
        key0->time = 0.0f;
        key1->prev = key0;
        key1->value = pos[i] + vel[i] * 30.0f;
        key1->time = 1.0f;
        key0->shape = key1->shape = SHAPE_LINE;
        // With 4 envelopes present the new indexes are 5, 6 and 7. The count is raised by 3 after
        // the loop, since i already supplies the step inside it. The first index alone is
        // returned, so the other two axes are found at the next two numbers.
        env->index = *nenvs + i + 1;
        env->type = 0x0301 + i;
        // Eleven bytes fit the ten characters of each name and the terminator; a longer name would
        // need more.
        env->name = static_cast<char*>(Mem_ClearedAlloc(11));
        strcpy(env->name, names[i]);
        env->keys = key0;
        env->keyCount = 2;
        env->preBehavior = BEH_LINEAR;
        env->postBehavior = BEH_LINEAR;
        lwListAdd(reinterpret_cast<void**>(elist), env);
        if (i == 0) {
            first = env;
        }
    }
    *nenvs += 3;
    return first->index;
}

// A texture for an older-form texture string; the string passes to it or is
// released.
static st_lwTexture* GetTexture5(char* s) {
    // The string itself describes the texture. With Image Map in it, the projection is found by
    // keyword and the string released; otherwise it becomes the name of a procedural texture,
    // which then owns it. The tests run in order, so the first keyword found decides, and without
    // a match the projection stays 0, the same as planar.
    st_lwTexture* tex = static_cast<st_lwTexture*>(Mem_ClearedAlloc(sizeof(st_lwTexture)));
    TextureDefaults(tex);
    if (s && strstr(s, "Image Map")) {
        tex->type = LWID_('I', 'M', 'A', 'P');
        if (strstr(s, "Planar")) {
            tex->param.imageMap.projection = 0;
        } else if (strstr(s, "Cylindrical")) {
            tex->param.imageMap.projection = 1;
        } else if (strstr(s, "Spherical")) {
            tex->param.imageMap.projection = 2;
        } else if (strstr(s, "Cubic")) {
            tex->param.imageMap.projection = 3;
        } else if (strstr(s, "Front")) {
            tex->param.imageMap.projection = 4;
        }
        tex->param.imageMap.antialiasStrength = 1.0f;
        tex->param.imageMap.amplitude.value = 1.0f;
        Mem_Free(s);
    } else {
        tex->type = LWID_('P', 'R', 'O', 'C');
        tex->param.procedural.name = s;
    }
    return tex;
}

// A sub-chunk's bytes as a NUL-terminated string (one byte more than the
// sub-chunk, so an unterminated string still ends).
static char* SubChunkString(lwReader* fp, int sz) {
    if (fp->flen < 0 || sz <= 0 || sz > BytesLeft(fp)) {
        fp->flen = LW_FLEN_ERROR;
        return nullptr;
    }
    char* s = static_cast<char*>(Mem_ClearedAlloc(sz + 1));
    if (sz != fp->Read(s, sz)) {
        Mem_Free(s);
        fp->flen = LW_FLEN_ERROR;
        return nullptr;
    }
    fp->flen += sz;
    return s;
}

// Reads a surface of the older form. The walk has memory: tex and shdr are the texture and shader
// made last, and the parameter sub-chunks that follow change those. Both are linked into the
// surface as soon as they exist, so nothing is owned by the two pointers. Image names and texture
// velocities also add clips and envelopes to obj, where they stay until the object is freed.
st_lwSurface* lwGetSurface5(lwReader* fp, int cksize, st_lwObject* obj) {
    st_lwSurface* surf = lwDefaultSurface();
    st_lwTexture* tex = nullptr;
    st_lwPlugin* shdr = nullptr;

    fp->flen = 0;
    const int pos = fp->Tell();
    surf->name = getS0(fp);
    if (fp->flen >= 0 && fp->Tell() - pos >= cksize) {
        return surf;
    }
    const int ok = WalkSubChunks(fp, cksize - (fp->Tell() - pos), [&](uint32_t id, int sz) {
        switch (id) {
            case LWID_('C', 'O', 'L', 'R'):
                for (int i = 0; i < 3; i++) {
                    surf->color.rgb[i] = getU1(fp) / 255.0f;
                }
                break;
            case LWID_('F', 'L', 'A', 'G'): {
                const int flags = getU2(fp);
                // One word of flag bits sets fields that have sub-chunks of their own in the newer
                // form. The value 4 turns smoothing on with an angle of 1.56207 radians, about
                // 89.5 degrees; a SMAN after it overrides the angle. Bits without a test are
                // ignored.
                if (flags & 4) {
                    surf->smoothing = 1.56207f;
                }
                if (flags & 8) {
                    surf->colorHighlights.value = 1.0f;
                }
                if (flags & 16) {
                    surf->colorFilter.value = 1.0f;
                }
                if (flags & 128) {
                    surf->diffuseSharpness.value = 0.5f;
                }
                if (flags & 256) {
                    surf->sideFlags = 3;
                }
                if (flags & 512) {
                    surf->additiveTransparency.value = 1.0f;
                }
                break;
            }
            case LWID_('L', 'U', 'M', 'I'):
                // Levels are integers in 256ths: 256 means 1.0 and 128 means 0.5. VLUM carries the
                // same level as a float, and whichever of the two comes later in the file stays.
                // Diffuse and specularity work in the same way.
                surf->luminosity.value = getI2(fp) / 256.0f;
                break;
            case LWID_('V', 'L', 'U', 'M'):
                surf->luminosity.value = getF4(fp);
                break;
            case LWID_('D', 'I', 'F', 'F'):
                surf->diffuse.value = getI2(fp) / 256.0f;
                break;
            case LWID_('V', 'D', 'I', 'F'):
                surf->diffuse.value = getF4(fp);
                break;
            case LWID_('S', 'P', 'E', 'C'):
                surf->specularity.value = getI2(fp) / 256.0f;
                break;
            case LWID_('V', 'S', 'P', 'C'):
                surf->specularity.value = getF4(fp);
                break;
            case LWID_('G', 'L', 'O', 'S'):
                // Converts the stored integer on a logarithmic scale: 64 gives 4.159 / 20.7944 =
                // 0.2 and 1024 gives 6.931 / 20.7944 = 0.333.
                surf->glossiness.value = logf(static_cast<float>(getU2(fp))) / 20.7944f;
                break;
            case LWID_('S', 'M', 'A', 'N'):
                surf->smoothing = getF4(fp);
                break;
            case LWID_('R', 'E', 'F', 'L'):
                surf->reflection.value = getI2(fp) / 256.0f;
                break;
            case LWID_('R', 'F', 'L', 'T'):
                surf->reflection.options = getU2(fp);
                break;
            case LWID_('R', 'I', 'M', 'G'): {
                char* s = getS0(fp);
                // The new clip takes over the string, so it is not freed here, and the surface
                // keeps the clip's number. An empty name arrives as null and makes a clip without
                // a name.
                surf->reflection.clipIndex = AddClip(s, &obj->clips, &obj->clipCount);
                surf->reflection.options = 3;
                break;
            }
            case LWID_('R', 'S', 'A', 'N'):
                surf->reflection.seamAngle = getF4(fp);
                break;
            case LWID_('T', 'R', 'A', 'N'):
                surf->transparency.value = getI2(fp) / 256.0f;
                break;
            case LWID_('R', 'I', 'N', 'D'):
                surf->eta.value = getF4(fp);
                break;
            case LWID_('C', 'T', 'E', 'X'):
            case LWID_('D', 'T', 'E', 'X'):
            case LWID_('S', 'T', 'E', 'X'):
            case LWID_('R', 'T', 'E', 'X'):
            case LWID_('T', 'T', 'E', 'X'):
            case LWID_('L', 'T', 'E', 'X'):
            case LWID_('B', 'T', 'E', 'X'): {
                // These texture strings fill their sub-chunk, so they are read by size. When that
                // fails tex still points at the previous texture, but the error state fails the
                // surface as soon as the handler returns.
                char* s = SubChunkString(fp, sz);
                if (!s) {
                    break;
                }
                tex = GetTexture5(s);
                st_lwTexture** list;
                switch (id) {
                    case LWID_('C', 'T', 'E', 'X'):
                        list = &surf->color.textures;
                        break;
                    case LWID_('D', 'T', 'E', 'X'):
                        list = &surf->diffuse.textures;
                        break;
                    case LWID_('S', 'T', 'E', 'X'):
                        list = &surf->specularity.textures;
                        break;
                    case LWID_('R', 'T', 'E', 'X'):
                        list = &surf->reflection.textures;
                        break;
                    case LWID_('T', 'T', 'E', 'X'):
                        list = &surf->transparency.textures;
                        break;
                    case LWID_('L', 'T', 'E', 'X'):
                        list = &surf->luminosity.textures;
                        break;
                    default:
                        list = &surf->bump.textures;
                        break;
                }
                // Added in file order: textures of this form have no ordinal to sort by.
                lwListAdd(reinterpret_cast<void**>(list), tex);
                break;
            }
            // texture parameters before any texture have nothing to apply to
            // and are skipped
            case LWID_('T', 'F', 'L', 'G'):
                if (tex) {
                    // Three bits name an axis, and with several set the last test wins, so 1 and 4
                    // together give axis 2. The result is stored in the texture and again in the
                    // parameters of its type, where readers of the newer form would have put it.
                    const int flags = getU2(fp);
                    int axis = 0;
                    if (flags & 1) {
                        axis = 0;
                    }
                    if (flags & 2) {
                        axis = 1;
                    }
                    if (flags & 4) {
                        axis = 2;
                    }
                    tex->axis = static_cast<short>(axis);
                    if (tex->type == LWID_('I', 'M', 'A', 'P')) {
                        tex->param.imageMap.axis = axis;
                        if (flags & 32) {
                            tex->param.imageMap.pixelBlending = 1;
                        }
                        if (flags & 64) {
                            tex->param.imageMap.antialiasStrength = 1.0f;
                            tex->param.imageMap.antialiasFlags = 1;
                        }
                    } else {
                        tex->param.procedural.axis = axis;
                    }
                    if (flags & 8) {
                        tex->mapping.coordinateSystem = 1;
                    }
                    if (flags & 16) {
                        tex->negative = 1;
                    }
                }
                break;
            case LWID_('T', 'S', 'I', 'Z'):
                if (tex) {
                    ReadVec3(fp, tex->mapping.size.value);
                }
                break;
            case LWID_('T', 'C', 'T', 'R'):
                if (tex) {
                    ReadVec3(fp, tex->mapping.center.value);
                }
                break;
            case LWID_('T', 'F', 'A', 'L'):
                if (tex) {
                    ReadVec3(fp, tex->mapping.falloff.value);
                }
                break;
            case LWID_('T', 'V', 'E', 'L'):
                if (tex) {
                    float v[3] = {0, 0, 0};
                    ReadVec3(fp, v);
                    // The centre read so far is the start of the motion. A TCTR that comes after
                    // this sub-chunk changes the centre but not the envelope keys already made
                    // from it.
                    tex->mapping.center.envelope =
                        AddTVel(tex->mapping.center.value, v, &obj->envelopes, &obj->envelopeCount);
                }
                break;
            case LWID_('T', 'R', 'E', 'F'):
                if (tex) {
                    char* s = SubChunkString(fp, sz);
                    if (s) {
                        Mem_Free(tex->mapping.referenceObject);
                        tex->mapping.referenceObject = s;
                    }
                }
                break;
            case LWID_('T', 'O', 'P', 'C'):
                if (tex) {
                    tex->opacity.value = getF4(fp);
                }
                break;
            case LWID_('T', 'A', 'A', 'S'):
                // Parameters that belong to one kind of texture are checked against tex->type
                // before anything is stored. On a mismatch nothing is read, and the walk skips the
                // payload by its size.
                if (tex && tex->type == LWID_('I', 'M', 'A', 'P')) {
                    tex->param.imageMap.antialiasStrength = getF4(fp);
                    tex->param.imageMap.antialiasFlags = 1;
                }
                break;
            case LWID_('T', 'V', 'A', 'L'):
                if (tex && tex->type == LWID_('P', 'R', 'O', 'C')) {
                    tex->param.procedural.value[0] = getI2(fp) / 256.0f;
                }
                break;
            case LWID_('T', 'C', 'L', 'R'):
                if (tex && tex->type == LWID_('P', 'R', 'O', 'C')) {
                    for (int i = 0; i < 3; i++) {
                        tex->param.procedural.value[i] = getU1(fp) / 255.0f;
                    }
                }
                break;
            case LWID_('T', 'F', 'P', '0'):
                if (tex && tex->type == LWID_('I', 'M', 'A', 'P')) {
                    tex->param.imageMap.wrapWidth.value = getF4(fp);
                }
                break;
            case LWID_('T', 'F', 'P', '1'):
                if (tex && tex->type == LWID_('I', 'M', 'A', 'P')) {
                    tex->param.imageMap.wrapHeight.value = getF4(fp);
                }
                break;
            case LWID_('T', 'A', 'M', 'P'):
                if (tex && tex->type == LWID_('I', 'M', 'A', 'P')) {
                    tex->param.imageMap.amplitude.value = getF4(fp);
                }
                break;
            case LWID_('T', 'I', 'M', 'G'):
                if (tex && tex->type == LWID_('I', 'M', 'A', 'P')) {
                    char* s = getS0(fp);
                    tex->param.imageMap.clipIndex = AddClip(s, &obj->clips, &obj->clipCount);
                }
                break;
            case LWID_('S', 'H', 'D', 'R'): {
                char* s = SubChunkString(fp, sz);
                if (!s) {
                    break;
                }
                shdr = static_cast<st_lwPlugin*>(Mem_ClearedAlloc(sizeof(st_lwPlugin)));
                shdr->name = s;
                lwListAdd(reinterpret_cast<void**>(&surf->shaders), shdr);
                surf->shaderCount++;
                break;
            }
            case LWID_('S', 'D', 'A', 'T'):
                if (shdr) {
                    // The new block is read before the old one is released, so a failed read
                    // leaves the earlier data with the shader, to be freed along with it.
                    void* data = getbytes(fp, sz);
                    if (data) {
                        Mem_Free(shdr->data);
                        shdr->data = data;
                    }
                }
                break;
            default:
                break;
        }
        return true;
    });
    if (!ok) {
        lwFreeSurface(surf);
        return nullptr;
    }
    return surf;
}

// ===========================================================================
// Objects, layers and geometry
// ===========================================================================

float dot(const float a[], const float b[]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The result must not share storage with an operand: c is written one component at a time while a
// and b are still being read.
void cross(const float a[], const float b[], float c[]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// A zero vector is left as it is. Polygons without area thus keep a zero normal instead of one
// made by dividing by zero.
void normalize(float v[]) {
    const float lenSqr = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (lenSqr > 0.0f) {
        const float inv = koMath::InvSqrt(lenSqr);
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
}

// Frees what the points own, but not the list record, which is part of the layer. The record is
// cleared, so a second call or a later append finds an empty list.
void lwFreePoints(st_lwPointList* point) {
    if (!point) {
        return;
    }
    if (point->points) {
        for (int i = 0; i < point->count; i++) {
            Mem_Free(point->points[i].polygons);
            Mem_Free(point->points[i].vmaps);
        }
        Mem_Free(point->points);
    }
    memset(point, 0, sizeof(*point));
}

// The corners of the whole list live in one block that starts at polygons[0].corners, so that is
// the one corner pointer to free; the others point into the middle of it. The vmaps arrays are
// separate blocks and go first, while the corners that hold their addresses still exist.
void lwFreePolygons(st_lwPolygonList* plist) {
    if (!plist) {
        return;
    }
    if (plist->polygons) {
        for (int i = 0; i < plist->count; i++) {
            st_lwPolygonEntry& pol = plist->polygons[i];
            if (pol.corners) {
                for (int j = 0; j < pol.cornerCount; j++) {
                    Mem_Free(pol.corners[j].vmaps);
                }
            }
        }
        Mem_Free(plist->polygons[0].corners);
        Mem_Free(plist->polygons);
    }
    memset(plist, 0, sizeof(*plist));
}

void lwFreeTags(st_lwTagList* tlist) {
    if (!tlist) {
        return;
    }
    if (tlist->tags) {
        for (int i = 0; i < tlist->count; i++) {
            Mem_Free(tlist->tags[i]);
        }
        Mem_Free(tlist->tags);
    }
    memset(tlist, 0, sizeof(*tlist));
}

// values is a table of row pointers into a single float block that begins at values[0]. Releasing
// the first row and then the table frees both, and the order matters, as the table holds the
// block's address.
void lwFreeVMap(st_lwVMap* vmap) {
    if (!vmap) {
        return;
    }
    Mem_Free(vmap->name);
    Mem_Free(vmap->pointIndices);
    Mem_Free(vmap->polygonIndices);
    if (vmap->values) {
        Mem_Free(vmap->values[0]);
        Mem_Free(vmap->values);
    }
    Mem_Free(vmap);
}

static void FreeVMapNode(void* p) {
    lwFreeVMap(static_cast<st_lwVMap*>(p));
}

// The vmaps arrays of points and corners merely refer to maps in this layer's list, so the maps
// themselves are freed once, through that list.
void lwFreeLayer(st_lwLayer* layer) {
    if (!layer) {
        return;
    }
    Mem_Free(layer->name);
    lwFreePoints(&layer->points);
    lwFreePolygons(&layer->polygons);
    lwListFree(layer->vmaps, FreeVMapNode);
    Mem_Free(layer);
}

static void FreeLayerNode(void* p) {
    lwFreeLayer(static_cast<st_lwLayer*>(p));
}
static void FreeEnvelopeNode(void* p) {
    lwFreeEnvelope(static_cast<st_lwEnvelope*>(p));
}
static void FreeSurfaceNode(void* p) {
    lwFreeSurface(static_cast<st_lwSurface*>(p));
}

// Polygons point at surfaces without owning them; the surfaces are freed once, from the object's
// list. Pointers taken out of the object, names included, are dead after this call.
void lwFreeObject(st_lwObject* object) {
    if (!object) {
        return;
    }
    lwListFree(object->layers, FreeLayerNode);
    lwListFree(object->envelopes, FreeEnvelopeNode);
    lwListFree(object->clips, FreeClipNode);
    lwListFree(object->surfaces, FreeSurfaceNode);
    lwFreeTags(&object->tagList);
    Mem_Free(object);
}

// Grows an array of `count` records of `size` bytes to `newCount`, keeping
// the old records and zero-filling the new ones.
static void* GrowArray(void* old, int count, int newCount, int size) {
    // The result is a new block, so addresses taken into the old array are stale afterwards;
    // lwAllocPolygons rebuilds its corner pointers for that reason. Nothing is kept in reserve, so
    // a further append copies the whole list again.
    void* grown = Mem_ClearedAlloc(newCount * size);
    if (old) {
        memcpy(grown, old, static_cast<size_t>(count) * size);
        Mem_Free(old);
    }
    return grown;
}

// Reads a whole chunk of `size` bytes into a new block, counted in `fp->flen`;
// none when the file holds fewer bytes (before anything is allocated).
static unsigned char* ReadChunk(lwReader* fp, int size) {
    return static_cast<unsigned char*>(getbytes(fp, size));
}

// Appends a chunk of points, 12 bytes each, and sets offset to the index of the first new one.
// With 100 points present a chunk of 36 bytes gives offset 100 and count 103. Polygon chunks that
// follow add this offset to their indexes, so they refer to the points chunk read last.
int lwGetPoints(lwReader* fp, int cksize, st_lwPointList* point) {
    const int np = cksize / 12;
    if (np <= 0 && point->count == 0) {
        return 0;
    }
    unsigned char* buf = ReadChunk(fp, cksize);
    if (!buf) {
        return 0;
    }
    // a chunk can hold at most as many points as its bytes allow, and the
    // total stays within what an int counts
    if (np > 0x7FFFFFFF / static_cast<int>(sizeof(st_lwPointEntry)) - point->count) {
        Mem_Free(buf);
        return 0;
    }
    point->offset = point->count;
    point->count += np;
    point->points = static_cast<st_lwPointEntry*>(
        GrowArray(point->points, point->offset, point->count, sizeof(st_lwPointEntry)));
    lwCursor cur = {buf, buf + cksize, &fp->flen};
    // flen is lent to the memory cursor as its counter while the buffer is decoded, then set back
    // to what the file reader had counted.
    const int saved = fp->flen;
    fp->flen = 0;
    for (int i = 0; i < np; i++) {
        for (int j = 0; j < 3; j++) {
            // The bits are copied as they stand, so unlike getF4 this path does not turn denormals
            // into 0.
            const uint32_t bits = sgetU4(&cur);
            memcpy(&point->points[point->offset + i].position[j], &bits, 4);
        }
    }
    fp->flen = saved;
    Mem_Free(buf);
    return 1;
}

// Fills the minimum into the first three numbers and the maximum into the last three. A box with
// any nonzero number is taken as given by the file and left alone, and a layer without points
// keeps its zero box. The start values are reversed, so the first ordinary point replaces both
// ends.
void lwGetBoundingBox(st_lwPointList* point, float bbox[6]) {
    if (point->count == 0) {
        return;
    }
    for (int i = 0; i < 6; i++) {
        if (bbox[i] != 0.0f) {
            return;
        }
    }
    bbox[0] = bbox[1] = bbox[2] = 1e20f;
    bbox[3] = bbox[4] = bbox[5] = -1e20f;
    for (int i = 0; i < point->count; i++) {
        for (int j = 0; j < 3; j++) {
            const float v = point->points[i].position[j];
            if (bbox[j] > v) {
                bbox[j] = v;
            }
            if (bbox[j + 3] < v) {
                bbox[j + 3] = v;
            }
        }
    }
}

// Far above any real object: every corner is a record of dozens of bytes,
// and each points or polygons chunk grows its layer's list by copying all of
// it, so the chunks are counted per layer.
constexpr int64_t MAX_LWO_CORNERS = 1 << 22;
constexpr int MAX_LWO_GEOMETRY_CHUNKS = 256;

// The total runs over the whole file, across layers. It is charged after the counting pass and
// before the arrays are allocated, so a file over the limit of 4,194,304 corners is refused before
// memory for them is asked for.
static bool TakeCorners(lwReader* fp, int count) {
    fp->corners += count;
    if (fp->corners > MAX_LWO_CORNERS) {
        common->Warning("%s: more than %lld polygon corners", fp->file->GetName(),
                        static_cast<long long>(MAX_LWO_CORNERS));
        return false;
    }
    return true;
}

// Point and polygon chunks share one counter, so 256 is the limit for the two kinds together.
// ReadLWO2 sets it back to 0 for a further layer.
static bool TakeGeometryChunk(lwReader* fp) {
    if (++fp->geometryChunks > MAX_LWO_GEOMETRY_CHUNKS) {
        common->Warning("%s: more than %d point and polygon chunks in a layer", fp->file->GetName(),
                        MAX_LWO_GEOMETRY_CHUNKS);
        return false;
    }
    return true;
}

// Makes room for npols polygons with nverts corners in total and keeps what is there. The limits
// are compared with the present counts taken off, so the additions below stay within an int.
// offset and cornerOffset then tell the caller where the new entries start. The result is 0 for a
// request over the limits, or when the list would still have no polygons or no corners.
int lwAllocPolygons(st_lwPolygonList* plist, int npols, int nverts) {
    if (npols < 0 || nverts < 0 ||
        npols > 0x3FFFFFFF / static_cast<int>(sizeof(st_lwPolygonEntry)) - plist->count ||
        nverts > 0x3FFFFFFF / static_cast<int>(sizeof(st_lwPolygonCorner)) - plist->cornerCount) {
        return 0;
    }
    const int oldCount = plist->count;
    const int oldCorners = plist->cornerCount;
    if (oldCount + npols == 0 || oldCorners + nverts == 0) {
        return 0;  // an empty request gets no block
    }
    // The corner block is reached through the first polygon, so it can be looked up just when
    // there is one.
    st_lwPolygonCorner* oldBlock = oldCount > 0 ? plist->polygons[0].corners : nullptr;
    plist->offset = oldCount;
    plist->count += npols;
    plist->polygons = static_cast<st_lwPolygonEntry*>(
        GrowArray(plist->polygons, oldCount, plist->count, sizeof(st_lwPolygonEntry)));
    plist->cornerOffset = oldCorners;
    plist->cornerCount += nverts;
    st_lwPolygonCorner* block = static_cast<st_lwPolygonCorner*>(
        GrowArray(oldBlock, oldCorners, plist->cornerCount, sizeof(st_lwPolygonCorner)));
    plist->polygons[0].corners = block;
    // Growing moved the corner block, so each pointer is rebuilt from the polygon before it:
    // counts 3, 4 and 5 put the starts at 0, 3 and 7. New polygons still have count 0 and all
    // point at the end of the old corners until the caller fills them.
    for (int i = 1; i < plist->count; i++) {
        plist->polygons[i].corners = plist->polygons[i - 1].corners + plist->polygons[i - 1].cornerCount;
    }
    return 1;
}

// Loads a polygon chunk in two passes over a memory copy. The first counts polygons and corners
// and finds truncated data, so the second can fill arrays of the right size. A failure empties the
// layer's whole polygon list, earlier chunks included. The chunk type is stored in each new
// polygon.
int lwGetPolygons(lwReader* fp, int cksize, st_lwPolygonList* plist, int ptoffset) {
    if (cksize == 0) {
        return 1;
    }
    fp->flen = 0;
    const uint32_t type = getU4(fp);
    unsigned char* buf = ReadChunk(fp, cksize - 4);
    if (!buf || cksize != fp->flen) {
        Mem_Free(buf);
        lwFreePolygons(plist);
        return 0;
    }
    const int saved = fp->flen;
    // first pass: count
    int npols = 0;
    int nverts = 0;
    lwCursor cur = {buf, buf + cksize - 4, &fp->flen};
    fp->flen = 0;
    // Both conditions are needed: a failed take leaves the position where it was, so without the
    // flen test a truncated entry would keep the loop going for ever.
    while (cur.pos < cur.end && fp->flen >= 0) {
        // The low ten bits are the corner count and the upper six are flags: 0x0403 is 3 corners
        // with flag 0x0400. A polygon has at most 1023 corners in this form.
        const int nv = sgetU2(&cur) & 0x03FF;
        nverts += nv;
        npols++;
        for (int j = 0; j < nv; j++) {
            sgetVX(&cur);
        }
    }
    if (fp->flen >= 0 && !TakeCorners(fp, nverts)) {
        Mem_Free(buf);
        lwFreePolygons(plist);
        return 0;
    }
    if (fp->flen < 0 || !lwAllocPolygons(plist, npols, nverts)) {
        Mem_Free(buf);
        lwFreePolygons(plist);
        return 0;
    }
    // second pass: fill
    cur.pos = buf;
    fp->flen = 0;
    st_lwPolygonEntry* pp = plist->polygons + plist->offset;
    st_lwPolygonCorner* bv = plist->polygons[0].corners + plist->cornerOffset;
    for (int i = 0; i < npols; i++) {
        const int word = sgetU2(&cur);
        pp[i].cornerCount = word & 0x03FF;
        pp[i].flags = word & 0xFC00;
        pp[i].type = type;
        pp[i].corners = bv;
        for (int j = 0; j < pp[i].cornerCount; j++) {
            // Indexes in the file count from the start of the latest points chunk, so its offset
            // is added: file index 2 with offset 100 names point 102. Whether that point exists is
            // checked by CornersInRange once the file is read.
            bv[j].index = sgetVX(&cur) + ptoffset;
        }
        bv += pp[i].cornerCount;
    }
    fp->flen = saved;
    Mem_Free(buf);
    return 1;
}

// Older polygon layout: a 16-bit corner count, that many 16-bit point indexes and a signed surface
// number. A negative number means that one more 16-bit word follows, which both passes read and
// drop. As in lwGetPolygons, the first pass counts, the second fills, and a failure empties the
// list.
int lwGetPolygons5(lwReader* fp, int cksize, st_lwPolygonList* plist, int ptoffset) {
    if (cksize == 0) {
        return 1;
    }
    fp->flen = 0;
    unsigned char* buf = ReadChunk(fp, cksize);
    if (!buf) {
        lwFreePolygons(plist);
        return 0;
    }
    const int saved = fp->flen;
    int npols = 0;
    int nverts = 0;
    lwCursor cur = {buf, buf + cksize, &fp->flen};
    fp->flen = 0;
    while (cur.pos < cur.end && fp->flen >= 0) {
        const int nv = sgetU2(&cur);
        nverts += nv;
        npols++;
        // The counting pass has no use for the indexes and jumps over them, held to the end of the
        // buffer. An index list that is cut short then fails at the surface number, for which no
        // bytes are left.
        cur.pos += 2 * nv <= cur.end - cur.pos ? 2 * nv : cur.end - cur.pos;
        const int s = sgetI2(&cur);
        if (s < 0) {
            sgetI2(&cur);
        }
    }
    if (fp->flen >= 0 && !TakeCorners(fp, nverts)) {
        Mem_Free(buf);
        lwFreePolygons(plist);
        return 0;
    }
    if (fp->flen < 0 || !lwAllocPolygons(plist, npols, nverts)) {
        Mem_Free(buf);
        lwFreePolygons(plist);
        return 0;
    }
    cur.pos = buf;
    fp->flen = 0;
    st_lwPolygonEntry* pp = plist->polygons + plist->offset;
    st_lwPolygonCorner* bv = plist->polygons[0].corners + plist->cornerOffset;
    for (int i = 0; i < npols; i++) {
        pp[i].cornerCount = sgetU2(&cur);
        pp[i].type = LWID_('F', 'A', 'C', 'E');
        pp[i].corners = bv;
        for (int j = 0; j < pp[i].cornerCount; j++) {
            bv[j].index = sgetU2(&cur) + ptoffset;
        }
        int s = sgetI2(&cur);
        if (s < 0) {
            s = -s;
            sgetI2(&cur);
        }
        // The number without its sign, less one, is a tag index, kept in the pointer field until
        // lwResolvePolySurfaces replaces it: 3 and -3 both store 2. A surface number of 0 stores
        // -1, which the resolver refuses when the file has tags.
        pp[i].surface = reinterpret_cast<st_lwSurface*>(static_cast<intptr_t>(s - 1));
        bv += pp[i].cornerCount;
    }
    fp->flen = saved;
    Mem_Free(buf);
    return 1;
}

// The normal is the cross product of the edges from the first corner to the second and to the
// last: corners (0,0,0), (1,0,0) and (0,1,0) give (0,0,1). Further corners take no part, so the
// result is exact for flat polygons alone. With fewer than 3 corners the cleared zero normal
// stays. Corner indexes must have been checked beforehand.
void lwGetPolyNormals(st_lwPointList* point, st_lwPolygonList* polygon) {
    for (int i = 0; i < polygon->count; i++) {
        st_lwPolygonEntry& pol = polygon->polygons[i];
        if (pol.cornerCount < 3) {
            continue;
        }
        const float* p1 = point->points[pol.corners[0].index].position;
        const float* p2 = point->points[pol.corners[1].index].position;
        const float* pn = point->points[pol.corners[pol.cornerCount - 1].index].position;
        float v1[3], v2[3];
        for (int j = 0; j < 3; j++) {
            v1[j] = p2[j] - p1[j];
            v2[j] = pn[j] - p1[j];
        }
        cross(v1, v2, pol.normal);
        normalize(pol.normal);
    }
}

// Builds, for each point, the list of polygons that use it: count, allocate, then fill with the
// count reused as write position. Polygons are visited in order, so the lists ascend, and
// SmoothCornerNormals searches them with equal_range on that promise. A polygon with two corners
// at one point is listed twice. The counts must be zero on entry, so it runs once per layer.
int lwGetPointPolygons(st_lwPointList* point, st_lwPolygonList* polygon) {
    for (int i = 0; i < polygon->count; i++) {
        for (int j = 0; j < polygon->polygons[i].cornerCount; j++) {
            point->points[polygon->polygons[i].corners[j].index].polygonCount++;
        }
    }
    for (int i = 0; i < point->count; i++) {
        if (point->points[i].polygonCount == 0) {
            continue;
        }
        point->points[i].polygons =
            static_cast<int*>(Mem_ClearedAlloc(point->points[i].polygonCount * sizeof(int)));
        point->points[i].polygonCount = 0;
    }
    for (int i = 0; i < polygon->count; i++) {
        for (int j = 0; j < polygon->polygons[i].cornerCount; j++) {
            st_lwPointEntry& pt = point->points[polygon->polygons[i].corners[j].index];
            pt.polygons[pt.polygonCount++] = i;
        }
    }
    return 1;
}

// Far above the surfaces of any real object.
constexpr int MAX_LWO_SURFACES = 65536;

namespace {
// Tags and surface names come from the file: their table is keyed.
struct koLwoNameHash {
    // The table's keys are char pointers, so hashing and comparison have to work on the text; the
    // standard ones for pointers would compare addresses.
    size_t operator()(const char* name) const { return static_cast<size_t>(koNameHash(name, false)); }
};
struct koLwoNameEqual {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};
}  // namespace

// Until this call a polygon's surface field holds a tag index cast to a pointer; afterwards it
// holds a real surface, so a layer must pass through here once. A polygon for which the file gave
// no tag still has the cleared value 0 and takes the surface of the first tag. Without tags
// nothing is touched and DeriveLayer clears the fields.
int lwResolvePolySurfaces(st_lwPolygonList* polygons, st_lwTagList* tagList, st_lwSurface** surfaces,
                          int* surfaceCount) {
    if (tagList->count == 0) {
        return 1;
    }
    // One look-up per tag and one append per default surface: walking the
    // surfaces for each made a file of many tags cost their count squared.
    std::unordered_map<const char*, st_lwSurface*, koLwoNameHash, koLwoNameEqual> byName;
    st_lwSurface* tail = nullptr;
    for (st_lwSurface* s = *surfaces; s; s = s->next) {
        if (s->name) {
            byName.emplace(s->name, s);  // the first surface of a name is the one a tag names
        }
        tail = s;
    }
    // Maps a tag index to its surface, so a polygon costs one array access. A tag without a
    // surface stays null here until a polygon uses it; tags that no polygon uses get no default
    // surface.
    st_lwSurface** table =
        static_cast<st_lwSurface**>(Mem_ClearedAlloc(tagList->count * sizeof(st_lwSurface*)));
    for (int i = 0; i < tagList->count; i++) {
        if (!tagList->tags[i]) {
            continue;  // an empty tag names no surface; its polygons get a nameless default
        }
        const auto found = byName.find(tagList->tags[i]);
        if (found != byName.end()) {
            table[i] = found->second;
        }
    }
    for (int i = 0; i < polygons->count; i++) {
        // The index comes from the file and is checked before it is used on the table. One out of
        // range fails the whole object.
        const intptr_t index = reinterpret_cast<intptr_t>(polygons->polygons[i].surface);
        if (index < 0 || index >= tagList->count) {
            Mem_Free(table);
            return 0;
        }
        if (!table[index]) {
            // default surfaces are surfaces too: they count against the same bound
            if (*surfaceCount >= MAX_LWO_SURFACES) {
                Mem_Free(table);
                return 0;
            }
            // The default surface takes the tag's name and joins the end of the object's list,
            // which owns it from then on. Storing it in the table lets later polygons with this
            // tag share it. The next layer builds its name table from the extended list, so it
            // finds a named default there.
            st_lwSurface* s = lwDefaultSurface();
            const char* tag = tagList->tags[index] ? tagList->tags[index] : "";
            s->name = static_cast<char*>(Mem_ClearedAlloc(static_cast<int>(strlen(tag)) + 1));
            strcpy(s->name, tag);
            if (tail) {
                tail->next = s;
                s->prev = tail;
            } else {
                *surfaces = s;
            }
            tail = s;
            (*surfaceCount)++;
            table[index] = s;
        }
        polygons->polygons[i].surface = table[index];
    }
    Mem_Free(table);
    return 1;
}

namespace {
// Far above the comparisons of any real object's smoothing (a pole shared by
// a thousand polygons of distinct normals takes a million).
constexpr int64_t MAX_LWO_SMOOTHING_TESTS = int64_t(1) << 26;

// Whether the normal b is within the smoothing angle of the normal a.
bool WithinSmoothing(const float* a, const float* b, float smoothing) {
    // Rounding can push the dot product of two unit normals slightly past 1, where acosf gives NaN
    // and the comparison would come out false, so both ends are handled apart. Angles are in
    // radians: a dot product of 0.5 is about 1.047, which is within a smoothing of 1.56207.
    const float d = dot(a, b);
    const float angle = d <= -1.0f ? koMath::PI : (d >= 1.0f ? 0.0f : acosf(d));
    return angle <= smoothing;
}

// Compares bits, to agree with the memcmp that Build sorts by: normals that count as the same have
// to be neighbours after the sort. By this rule 0.0 and -0.0 differ, which costs an extra entry
// but leaves the sum the same.
bool SameNormal(const float* a, const float* b) { return memcmp(a, b, 3 * sizeof(float)) == 0; }

// The distinct (smoothing group, normal) pairs of the polygons at a point, each
// with how often it stands there, ordered by group: polygons that share a
// point and a normal add the same vector, so a point shared by many polygons
// of few normals is compared once per normal.
struct koLwoPointNormals {
    struct Entry {
        int group;
        const float* normal;
        int count;
    };
    std::vector<Entry> entries;
    bool built = false;

    // Sorting by group and then by the bytes of the normal brings equal pairs together, so one
    // pass can merge them into counts. Polygons in groups 1, 1 and 2 that all have normal A become
    // two entries, with counts 2 and 1. The byte order has no geometric meaning. Entries point at
    // the polygons' own normals, which must stay in place while the entries are used.
    void Build(const st_lwPointEntry& pt, const st_lwPolygonList* polygon) {
        std::vector<int> order(pt.polygons, pt.polygons + pt.polygonCount);
        std::sort(order.begin(), order.end(), [polygon](int x, int y) {
            const st_lwPolygonEntry& a = polygon->polygons[x];
            const st_lwPolygonEntry& b = polygon->polygons[y];
            if (a.smoothingGroup != b.smoothingGroup) {
                return a.smoothingGroup < b.smoothingGroup;
            }
            return memcmp(a.normal, b.normal, sizeof(a.normal)) < 0;
        });
        for (const int h : order) {
            const st_lwPolygonEntry& other = polygon->polygons[h];
            if (!entries.empty() && entries.back().group == other.smoothingGroup &&
                SameNormal(entries.back().normal, other.normal)) {
                entries.back().count++;
            } else {
                entries.push_back({other.smoothingGroup, other.normal, 1});
            }
        }
        built = true;
    }
};

// A corner starts with its polygon's flat normal. If the surface smooths, it adds the normals of
// the other polygons at the point that are in the same smoothing group and within the surface's
// angle, and normalizes the sum. The merged entries of a point are built when a corner first needs
// them and then reused. Polygon normals, the polygon lists of the points and the resolved surfaces
// must be ready.
void SmoothCornerNormals(st_lwPointList* point, st_lwPolygonList* polygon, int64_t& budget,
                         const char* name) {
    std::vector<koLwoPointNormals> atPoint(static_cast<size_t>(point->count));
    bool warned = false;
    for (int j = 0; j < polygon->count; j++) {
        st_lwPolygonEntry& pol = polygon->polygons[j];
        for (int n = 0; n < pol.cornerCount; n++) {
            st_lwPolygonCorner& corner = pol.corners[n];
            for (int k = 0; k < 3; k++) {
                corner.normal[k] = pol.normal[k];
            }
            // polygons left without a surface (no tags) are not smoothed
            if (!pol.surface || pol.surface->smoothing <= 0.0f) {
                continue;
            }
            const st_lwPointEntry& pt = point->points[corner.index];
            koLwoPointNormals& normals = atPoint[static_cast<size_t>(corner.index)];
            if (!normals.built) {
                normals.Build(pt, polygon);
            }
            // Entries are ordered by group, so a binary search finds where this polygon's group
            // starts and the loop below where it ends. The group is not empty, as the polygon
            // itself is among the entries.
            const auto groupBegin = std::lower_bound(
                normals.entries.begin(), normals.entries.end(), pol.smoothingGroup,
                [](const koLwoPointNormals::Entry& e, int group) { return e.group < group; });
            auto groupEnd = groupBegin;
            while (groupEnd != normals.entries.end() && groupEnd->group == pol.smoothingGroup) {
                ++groupEnd;
            }
            // A hostile object of many polygons with distinct normals around
            // one point is still quadratic: past the budget corners stay flat.
            budget -= groupEnd - groupBegin;
            if (budget < 0) {
                if (!warned && name) {
                    common->Warning("%s: more than %lld smoothing tests, the rest of the corners stay flat",
                                    name, static_cast<long long>(MAX_LWO_SMOOTHING_TESTS));
                }
                warned = true;
                continue;
            }
            // this polygon's own entries at the point are left out, as it starts the sum
            const auto own = std::equal_range(pt.polygons, pt.polygons + pt.polygonCount, j);
            const int ownCount = static_cast<int>(own.second - own.first);
            for (auto e = groupBegin; e != groupEnd; ++e) {
                // Say the polygon has normal A, and the point has another polygon with A and one
                // with B in the same group. The entry for A counts 2, and less the polygon itself
                // 1, so with B inside the angle the sum is A + A + B. A polygon that has the point
                // twice is taken off twice.
                const int count = SameNormal(e->normal, pol.normal) ? e->count - ownCount : e->count;
                if (count <= 0 || !WithinSmoothing(pol.normal, e->normal, pol.surface->smoothing)) {
                    continue;
                }
                for (int k = 0; k < 3; k++) {
                    corner.normal[k] += static_cast<float>(count) * e->normal[k];
                }
            }
            normalize(corner.normal);
        }
    }
}
}  // namespace

// Entry point for use apart from loading: it starts a fresh budget of 67,108,864 tests and passes
// no name, so running out leaves the remaining corners flat without a warning. DeriveLayer calls
// SmoothCornerNormals directly, to share one budget between layers.
void lwGetVertNormals(st_lwPointList* point, st_lwPolygonList* polygon) {
    int64_t budget = MAX_LWO_SMOOTHING_TESTS;
    SmoothCornerNormals(point, polygon, budget, nullptr);
}

// Appends the strings of a chunk to the tag list. The first pass counts them so that the array
// grows once; the second copies them. An empty tag becomes a null entry, which keeps the numbers
// of the tags after it right. offset marks the first new tag for the PTAG chunks that follow.
int lwGetTags(lwReader* fp, int cksize, st_lwTagList* tlist) {
    if (cksize == 0) {
        return 1;
    }
    fp->flen = 0;
    unsigned char* buf = ReadChunk(fp, cksize);
    if (!buf) {
        return 0;
    }
    const int saved = fp->flen;
    int ntags = 0;
    const unsigned char* bp = buf;
    while (bp < buf + cksize) {
        const size_t left = static_cast<size_t>(buf + cksize - bp);
        const void* nul = memchr(bp, 0, left);
        const int len =
            nul ? static_cast<int>(static_cast<const unsigned char*>(nul) - bp) : static_cast<int>(left);
        // Length plus terminator, rounded up to even: 3 characters take 4 bytes, 4 take 6 and an
        // empty tag 2. The step has to match what sgetS0 consumes, or the count and the copies
        // would disagree.
        int step = len + 2;
        step -= step & 1;
        bp += step;
        ntags++;
    }
    tlist->offset = tlist->count;
    tlist->tags =
        static_cast<char**>(GrowArray(tlist->tags, tlist->count, tlist->count + ntags, sizeof(char*)));
    tlist->count += ntags;
    lwCursor cur = {buf, buf + cksize, &fp->flen};
    fp->flen = 0;
    for (int i = 0; i < ntags; i++) {
        tlist->tags[tlist->offset + i] = sgetS0(&cur);
    }
    // an unterminated last tag sets the error state: the chunk fails
    const bool ok = fp->flen >= 0;
    fp->flen = saved;
    Mem_Free(buf);
    return ok ? 1 : 0;
}

// Reads pairs of a polygon index and a value. The polygon index is relative to the latest POLS
// chunk and a surface's tag index to the latest TAGS chunk, hence the two offsets; a PTAG must
// therefore follow the chunks it refers to. Kinds other than SURF, PART and SMGP are skipped after
// their 4-byte type.
int lwGetPolygonTags(lwReader* fp, int cksize, st_lwTagList* tlist, st_lwPolygonList* plist) {
    fp->flen = 0;
    const uint32_t type = getU4(fp);
    if (fp->flen < 0) {
        return 0;
    }
    if (type != LWID_('S', 'U', 'R', 'F') && type != LWID_('P', 'A', 'R', 'T') &&
        type != LWID_('S', 'M', 'G', 'P')) {
        return fp->Seek(cksize - 4, FS_SEEK_CUR) == 0 ? 1 : 0;
    }
    while (fp->flen < cksize) {
        const int i = getVX(fp) + plist->offset;
        const int j = getVX(fp) + tlist->offset;
        // flen has counted the type and the pairs since the reset, so an index that crosses the
        // end of the chunk is caught here, and a read error as well.
        if (fp->flen < 0 || fp->flen > cksize) {
            return 0;
        }
        // entries naming a polygon outside the list are skipped
        if (i < 0 || i >= plist->count) {
            continue;
        }
        switch (type) {
            case LWID_('S', 'U', 'R', 'F'):
                // A number kept in the pointer field, not to be dereferenced before
                // lwResolvePolySurfaces has run. If a polygon is named twice, the later entry
                // stays.
                plist->polygons[i].surface = reinterpret_cast<st_lwSurface*>(static_cast<intptr_t>(j));
                break;
            case LWID_('P', 'A', 'R', 'T'):
                plist->polygons[i].part = j;
                break;
            default:
                plist->polygons[i].smoothingGroup = j;
                break;
        }
    }
    return 1;
}

// Reads a vertex map: type, dimension and name, then entries of a point index, a polygon index
// when perpoly is set, and dimension floats. The file does not store the number of entries, so a
// first pass over the buffer counts them and a second fills the arrays. Null is returned on an
// error, after the partial map was freed.
st_lwVMap* lwGetVMap(lwReader* fp, int cksize, int ptoffset, int poloffset, int perpoly) {
    (void)ptoffset;
    (void)poloffset;
    fp->flen = 0;
    unsigned char* buf = cksize > 0 ? ReadChunk(fp, cksize) : nullptr;
    if (!buf) {
        return nullptr;
    }
    const int saved = fp->flen;
    st_lwVMap* vmap = static_cast<st_lwVMap*>(Mem_ClearedAlloc(sizeof(st_lwVMap)));
    lwCursor cur = {buf, buf + cksize, &fp->flen};
    fp->flen = 0;
    vmap->perPolygon = perpoly;
    vmap->type = sgetU4(&cur);
    vmap->dimension = sgetU2(&cur);
    vmap->name = sgetS0(&cur);
    const int rlen = fp->flen;
    if (rlen < 0) {
        Mem_Free(buf);
        lwFreeVMap(vmap);
        return nullptr;
    }
    // first pass: count the entries
    const unsigned char* start = cur.pos;
    int npts = 0;
    while (cur.pos < cur.end && fp->flen >= 0) {
        sgetVX(&cur);
        if (perpoly) {
            sgetVX(&cur);
        }
        // The counting pass jumps over the values, 4 bytes for each dimension, so 8 for a
        // dimension of 2. The jump is held to the end of the buffer, which ends the loop.
        cur.pos += 4 * vmap->dimension <= cur.end - cur.pos ? 4 * vmap->dimension : cur.end - cur.pos;
        npts++;
    }
    // A map without entries counts as a failure, and through AddToList that fails the whole file.
    if (fp->flen < 0 || npts == 0) {
        Mem_Free(buf);
        lwFreeVMap(vmap);
        return nullptr;
    }
    vmap->count = npts;
    vmap->pointIndices = static_cast<int*>(Mem_ClearedAlloc(npts * sizeof(int)));
    if (perpoly) {
        vmap->polygonIndices = static_cast<int*>(Mem_ClearedAlloc(npts * sizeof(int)));
    }
    if (vmap->dimension > 0) {
        // One block holds the floats of the whole map and values[i] points at row i: with
        // dimension 2, entry 3 starts at float 6. A dimension of 0 leaves values null, so a user
        // of the map has to look at the dimension first.
        vmap->values = static_cast<float**>(Mem_ClearedAlloc(npts * sizeof(float*)));
        float* block =
            static_cast<float*>(Mem_ClearedAlloc(npts * vmap->dimension * static_cast<int>(sizeof(float))));
        for (int i = 0; i < npts; i++) {
            vmap->values[i] = block + i * vmap->dimension;
        }
    }
    // second pass: the entries (a last entry cut short keeps zero values)
    cur.pos = start;
    fp->flen = 0;
    for (int i = 0; i < npts; i++) {
        vmap->pointIndices[i] = sgetVX(&cur);
        if (perpoly) {
            vmap->polygonIndices[i] = sgetVX(&cur);
        }
        for (int j = 0; j < vmap->dimension; j++) {
            vmap->values[i][j] = sgetF4(&cur);
        }
    }
    fp->flen = saved;
    Mem_Free(buf);
    return vmap;
}

// Gives each point the maps that hold a value for it, as a map pointer and the entry's number in
// that map. The arrays are sized by the first pass and written by the last, so both must apply the
// same tests. Entries naming a point outside the list are ignored and do not fail the file. The
// references stay valid as long as the layer's maps do.
int lwGetPointVMaps(st_lwPointList* point, st_lwVMap* vmap) {
    for (st_lwVMap* vm = vmap; vm; vm = vm->next) {
        if (vm->perPolygon) {
            continue;
        }
        for (int i = 0; i < vm->count; i++) {
            const int p = vm->pointIndices[i];
            if (p >= 0 && p < point->count) {
                point->points[p].vmapCount++;
            }
        }
    }
    for (int i = 0; i < point->count; i++) {
        if (point->points[i].vmapCount) {
            point->points[i].vmaps = static_cast<st_lwVMapRef*>(
                Mem_ClearedAlloc(point->points[i].vmapCount * sizeof(st_lwVMapRef)));
            point->points[i].vmapCount = 0;
        }
    }
    for (st_lwVMap* vm = vmap; vm; vm = vm->next) {
        if (vm->perPolygon) {
            continue;
        }
        for (int i = 0; i < vm->count; i++) {
            const int p = vm->pointIndices[i];
            if (p >= 0 && p < point->count) {
                st_lwPointEntry& pt = point->points[p];
                pt.vmaps[pt.vmapCount].vmap = vm;
                pt.vmaps[pt.vmapCount].index = i;
                pt.vmapCount++;
            }
        }
    }
    return 1;
}

// The first corner of the polygon at the point, or none.
static st_lwPolygonCorner* CornerAt(st_lwPolygonList* polygon, int pol, int pt) {
    // A map entry names a polygon and a point, not a corner, so the polygon's corners are searched
    // for the point. A polygon number outside the list, or a point the polygon does not use, gives
    // null, and lwGetPolyVMaps ignores the entry.
    if (pol < 0 || pol >= polygon->count) {
        return nullptr;
    }
    st_lwPolygonEntry& p = polygon->polygons[pol];
    for (int j = 0; j < p.cornerCount; j++) {
        if (p.corners[j].index == pt) {
            return &p.corners[j];
        }
    }
    return nullptr;
}

// Corner counterpart of lwGetPointVMaps, taking the per-polygon maps that one skips. The search
// for the corner is repeated when filling and finds the same one, as polygons and corners do not
// change in between. A corner lists its maps in the order of the layer's list.
int lwGetPolyVMaps(st_lwPolygonList* polygon, st_lwVMap* vmap) {
    for (st_lwVMap* vm = vmap; vm; vm = vm->next) {
        if (!vm->perPolygon) {
            continue;
        }
        for (int i = 0; i < vm->count; i++) {
            st_lwPolygonCorner* pv = CornerAt(polygon, vm->polygonIndices[i], vm->pointIndices[i]);
            if (pv) {
                pv->vmapCount++;
            }
        }
    }
    for (int i = 0; i < polygon->count; i++) {
        st_lwPolygonEntry& p = polygon->polygons[i];
        for (int j = 0; j < p.cornerCount; j++) {
            if (p.corners[j].vmapCount) {
                p.corners[j].vmaps = static_cast<st_lwVMapRef*>(
                    Mem_ClearedAlloc(p.corners[j].vmapCount * sizeof(st_lwVMapRef)));
                p.corners[j].vmapCount = 0;
            }
        }
    }
    for (st_lwVMap* vm = vmap; vm; vm = vm->next) {
        if (!vm->perPolygon) {
            continue;
        }
        for (int i = 0; i < vm->count; i++) {
            st_lwPolygonCorner* pv = CornerAt(polygon, vm->polygonIndices[i], vm->pointIndices[i]);
            if (pv) {
                pv->vmaps[pv->vmapCount].vmap = vm;
                pv->vmaps[pv->vmapCount].index = i;
                pv->vmapCount++;
            }
        }
    }
    return 1;
}

// Corners that name points outside the layer's list would make every later
// derivation read outside it; such a layer fails the file.
static bool CornersInRange(const st_lwLayer* layer) {
    for (int i = 0; i < layer->polygons.count; i++) {
        const st_lwPolygonEntry& p = layer->polygons.polygons[i];
        for (int j = 0; j < p.cornerCount; j++) {
            if (p.corners[j].index < 0 || p.corners[j].index >= layer->points.count) {
                return false;
            }
        }
    }
    return true;
}

// The derivations every layer gets once the file is read; false fails it.
static bool DeriveLayer(st_lwObject* object, st_lwLayer* layer, bool vmaps, const char* name,
                        int64_t& smoothingBudget) {
    // The order of the steps matters. The range check comes first because those after it use
    // corner indexes on the point array unchecked. Polygon normals, the points' polygon lists and
    // the resolved surfaces are all needed by the smoothing. The budget is a reference, so the
    // layers of an object draw on the same one.
    if (!CornersInRange(layer)) {
        return false;
    }
    lwGetBoundingBox(&layer->points, layer->bounds);
    lwGetPolyNormals(&layer->points, &layer->polygons);
    if (!lwGetPointPolygons(&layer->points, &layer->polygons)) {
        return false;
    }
    if (!lwResolvePolySurfaces(&layer->polygons, &object->tagList, &object->surfaces,
                               &object->surfaceCount)) {
        // The resolver gives the same 0 for a bad tag index and for the surface limit; the count
        // shows whether the limit was reached, and just then the warning is given.
        if (object->surfaceCount >= MAX_LWO_SURFACES) {
            common->Warning("%s: more than %d surfaces", name, MAX_LWO_SURFACES);
        }
        return false;
    }
    // polygons left with a tag index (a file without tags) have no surface
    if (object->tagList.count == 0) {
        // Without tags the resolver returned early and these fields still hold plain numbers.
        // Clearing them keeps SmoothCornerNormals and later users from following a number as a
        // pointer.
        for (int i = 0; i < layer->polygons.count; i++) {
            layer->polygons.polygons[i].surface = nullptr;
        }
    }
    SmoothCornerNormals(&layer->points, &layer->polygons, smoothingBudget, name);
    // ReadLWOB passes false, as its form has no vertex map chunks; ReadLWO2 passes true.
    if (vmaps) {
        if (!lwGetPointVMaps(&layer->points, layer->vmaps) ||
            !lwGetPolyVMaps(&layer->polygons, layer->vmaps)) {
            return false;
        }
    }
    return true;
}

// Walks the form's chunks, handing each with its padded size to `readChunk`,
// which reads it whole and returns false when it is bad. `id` is left on the
// last chunk id read (0 when a header was cut short); on a failure that id and
// the file position are reported and false returned.
template <typename ReadChunk>
static bool WalkFormChunks(lwReader* fp, uint32_t formsize, uint32_t& id, uint32_t* failID, int* failpos,
                           ReadChunk readChunk) {
    // The first header is read here and later ones at the foot of the loop. A first header cut
    // short fails the form before readChunk is called.
    fp->flen = 0;
    id = getU4(fp);
    uint32_t cksize = getU4(fp);
    bool ok = fp->flen >= 0;
    if (!ok) {
        id = 0;
    }
    while (ok) {
        cksize += cksize & 1;
        // The chunk readers take the size as an int, so one beyond that range is refused before
        // the cast.
        if (cksize > 0x7FFFFFFFu) {
            ok = false;
            break;
        }
        ok = readChunk(id, static_cast<int>(cksize));
        if (!ok) {
            break;
        }
        // The form size counts from behind its own 8-byte header, so a size of 100 ends at offset
        // 108. The sum is made in 64 bits, because a size close to 2^32 would wrap in 32.
        if (static_cast<int64_t>(fp->Tell()) >= static_cast<int64_t>(formsize) + 8) {
            break;
        }
        fp->flen = 0;
        id = getU4(fp);
        cksize = getU4(fp);
        // The form has bytes left at this point, so a header that cannot be read whole is a
        // failure. The id becomes 0 to show that no particular chunk is the cause.
        if (fp->flen != 8) {
            ok = false;
            id = 0;
        }
    }
    if (!ok) {
        if (failID) {
            *failID = id;
        }
        if (failpos) {
            *failpos = fp->Tell();
        }
    }
    return ok;
}

// The last entry of each list a file's chunks add to: walking a list from its
// head for every entry made a file of many layers or surfaces cost their
// count squared.
class koListTails {
public:
    template <typename T>
    void Append(T** list, T* node) {
        // The remembered tail is looked up by the address of the list head. On first use the walk
        // starts at the head, which covers a list that already has entries, such as the layer made
        // before the chunk walk. No entry may be removed while the tails are in use, as a freed
        // record could still be remembered. Nodes must begin with the st_lwNode links.
        st_lwNode* n = reinterpret_cast<st_lwNode*>(node);
        void*& last = tails[reinterpret_cast<void**>(list)];
        st_lwNode* tail = static_cast<st_lwNode*>(last != nullptr ? last : static_cast<void*>(*list));
        if (!tail) {
            *list = node;
            last = n;
            return;
        }
        // entries another reader added to the same list
        while (tail->next) {
            tail = tail->next;
        }
        tail->next = n;
        n->prev = tail;
        last = n;
    }

private:
    std::unordered_map<void**, void*> tails;
};

// Adds a list entry a chunk reader made; false (nothing added) when it failed.
template <typename T>
static bool AddToList(koListTails& tails, T* node, T** list, int* count) {
    if (!node) {
        return false;
    }
    tails.Append(list, node);
    (*count)++;
    return true;
}

// Reads the older form. One layer receives all points and polygons, and SRFS supplies the surface
// names as tags for the numbers in the polygons. Unknown chunks are skipped by their size. Nothing
// is derived until the walk has succeeded, and a failure in either step frees the object and
// returns null.
static st_lwObject* ReadLWOB(lwReader* fp, uint32_t formsize, uint32_t* failID, int* failpos) {
    st_lwObject* object = static_cast<st_lwObject*>(Mem_ClearedAlloc(sizeof(st_lwObject)));
    object->layers = static_cast<st_lwLayer*>(Mem_ClearedAlloc(sizeof(st_lwLayer)));
    object->layerCount = 1;
    st_lwLayer* layer = object->layers;

    koListTails tails;
    uint32_t id;
    const bool read = WalkFormChunks(fp, formsize, id, failID, failpos, [&](uint32_t chunk, int size) {
        switch (chunk) {
            case LWID_('P', 'N', 'T', 'S'):
                return TakeGeometryChunk(fp) && lwGetPoints(fp, size, &layer->points) != 0;
            case LWID_('P', 'O', 'L', 'S'):
                return TakeGeometryChunk(fp) &&
                       lwGetPolygons5(fp, size, &layer->polygons, layer->points.offset) != 0;
            case LWID_('S', 'R', 'F', 'S'):
                return lwGetTags(fp, size, &object->tagList) != 0;
            case LWID_('S', 'U', 'R', 'F'):
                return AddToList(tails, lwGetSurface5(fp, size, object), &object->surfaces,
                                 &object->surfaceCount);
            default:
                return fp->Seek(size, FS_SEEK_CUR) == 0;
        }
    });
    if (!read) {
        lwFreeObject(object);
        return nullptr;
    }
    int64_t smoothingBudget = MAX_LWO_SMOOTHING_TESTS;
    if (!DeriveLayer(object, layer, false, fp->file->GetName(), smoothingBudget)) {
        // The walk reports its own failures. One in the derivation is reported under the last
        // chunk id that was read, and failpos is left as it is.
        if (failID) {
            *failID = id;
        }
        lwFreeObject(object);
        return nullptr;
    }
    return object;
}

// The layer header: index, flags, pivot and name, then a parent index when
// the chunk has room for one.
static bool ReadLayerHeader(lwReader* fp, int size, st_lwLayer* layer) {
    // The fixed part takes 2 + 2 + 12 = 16 bytes and the padded name follows, so a layer named abc
    // has used 20. A parent is read when at least 2 bytes remain; otherwise it keeps the cleared
    // 0. Bytes after that are skipped, which puts the file at the next chunk header.
    fp->flen = 0;
    layer->index = getU2(fp);
    layer->flags = getU2(fp);
    layer->pivot[0] = getF4(fp);
    layer->pivot[1] = getF4(fp);
    layer->pivot[2] = getF4(fp);
    layer->name = getS0(fp);
    const int rlen = fp->flen;
    if (rlen < 0 || rlen > size) {
        return false;
    }
    if (rlen <= size - 2) {
        layer->parent = getU2(fp);
    }
    const int rest = size - fp->flen;
    return !(fp->flen < 0 || (rest > 0 && fp->Seek(rest, FS_SEEK_CUR)));
}

// Reads the newer form. layer is the one being filled: points, polygons, polygon tags and vertex
// maps go to it until the next LAYR, while tags, envelopes, clips and surfaces belong to the
// object and are shared. The layers are derived after the walk, since a surface may come later in
// the file than the polygons that name it.
static st_lwObject* ReadLWO2(lwReader* fp, uint32_t formsize, uint32_t* failID, int* failpos) {
    st_lwObject* object = static_cast<st_lwObject*>(Mem_ClearedAlloc(sizeof(st_lwObject)));
    object->layers = static_cast<st_lwLayer*>(Mem_ClearedAlloc(sizeof(st_lwLayer)));
    object->timeStamp = fp->file->Timestamp();
    st_lwLayer* layer = object->layers;

    koListTails tails;
    uint32_t id;
    const bool read = WalkFormChunks(fp, formsize, id, failID, failpos, [&](uint32_t chunk, int size) {
        switch (chunk) {
            case LWID_('L', 'A', 'Y', 'R'):
                // The first layer is allocated before the walk while layerCount is still 0, so the
                // first LAYR fills that one and later ones append. Geometry ahead of a LAYR lands
                // in it too, and a file without any LAYR gets its count of 1 after the walk.
                if (object->layerCount > 0) {
                    st_lwLayer* next = static_cast<st_lwLayer*>(Mem_ClearedAlloc(sizeof(st_lwLayer)));
                    tails.Append(&object->layers, next);
                    layer = next;
                    // the chunk bound is against growing one layer's lists
                    // again and again; an object of many layers copies none
                    fp->geometryChunks = 0;
                }
                object->layerCount++;
                return ReadLayerHeader(fp, size, layer);
            case LWID_('P', 'N', 'T', 'S'):
                return TakeGeometryChunk(fp) && lwGetPoints(fp, size, &layer->points) != 0;
            case LWID_('B', 'B', 'O', 'X'): {
                // Six floats, 24 bytes; the rest of a longer chunk is skipped. If at least one
                // number is not zero, lwGetBoundingBox later keeps this box instead of computing
                // one.
                fp->flen = 0;
                for (int i = 0; i < 6; i++) {
                    layer->bounds[i] = getF4(fp);
                }
                const int rlen = fp->flen;
                return !(rlen < 0 || rlen > size || (rlen < size && fp->Seek(size - rlen, FS_SEEK_CUR)));
            }
            case LWID_('P', 'O', 'L', 'S'):
                return TakeGeometryChunk(fp) &&
                       lwGetPolygons(fp, size, &layer->polygons, layer->points.offset) != 0;
            case LWID_('T', 'A', 'G', 'S'):
                return lwGetTags(fp, size, &object->tagList) != 0;
            case LWID_('P', 'T', 'A', 'G'):
                return lwGetPolygonTags(fp, size, &object->tagList, &layer->polygons) != 0;
            case LWID_('V', 'M', 'A', 'P'):
            case LWID_('V', 'M', 'A', 'D'):
                // Both kinds share the reader and the layer's list. VMAD sets perPolygon, which
                // later sends the map to lwGetPolyVMaps instead of lwGetPointVMaps.
                return AddToList(tails,
                                 lwGetVMap(fp, size, layer->points.offset, layer->polygons.offset,
                                           chunk == LWID_('V', 'M', 'A', 'D')),
                                 &layer->vmaps, &layer->vmapCount);
            case LWID_('E', 'N', 'V', 'L'):
                return AddToList(tails, lwGetEnvelope(fp, size), &object->envelopes, &object->envelopeCount);
            case LWID_('C', 'L', 'I', 'P'):
                return AddToList(tails, lwGetClip(fp, size), &object->clips, &object->clipCount);
            case LWID_('S', 'U', 'R', 'F'):
                // a surface chunk of a dozen bytes is a record of hundreds
                if (object->surfaceCount >= MAX_LWO_SURFACES) {
                    common->Warning("%s: more than %d surfaces", fp->file->GetName(), MAX_LWO_SURFACES);
                    return false;
                }
                return AddToList(tails, lwGetSurface(fp, size), &object->surfaces, &object->surfaceCount);
            default:
                return fp->Seek(size, FS_SEEK_CUR) == 0;
        }
    });
    if (!read) {
        lwFreeObject(object);
        return nullptr;
    }
    if (object->layerCount == 0) {
        object->layerCount = 1;
    }
    // one budget for the whole object, however many layers it has
    int64_t smoothingBudget = MAX_LWO_SMOOTHING_TESTS;
    for (st_lwLayer* l = object->layers; l; l = l->next) {
        if (!DeriveLayer(object, l, true, fp->file->GetName(), smoothingBudget)) {
            if (failID) {
                *failID = id;
            }
            lwFreeObject(object);
            return nullptr;
        }
    }
    return object;
}

// Reads the form header; the form's type, or 0 (with *failpos set when the
// header was read but is not a form) when the file is no object.
static uint32_t ReadFormHeader(lwReader* fp, uint32_t* formsize, int* failpos) {
    fp->flen = 0;
    // Twelve bytes: the id FORM, the size and the form type. *formsize is written even when the
    // header turns out bad, so it has a use just when the result is nonzero.
    const uint32_t id = getU4(fp);
    *formsize = getU4(fp);
    const uint32_t type = getU4(fp);
    if (fp->flen != 12) {
        return 0;
    }
    if (id != LWID_('F', 'O', 'R', 'M')) {
        if (failpos) {
            *failpos = 12;
        }
        return 0;
    }
    return type;
}

// Reads an object from an open file, which the caller keeps and closes. The chunk walk compares
// file positions with the form size, so the form has to start at position 0. The reader is made
// here, so the limits on keys, blocks, corners and chunks are counted for this file alone. The
// caller releases the result with lwFreeObject.
st_lwObject* lwGetObjectFromFile(koFile* file, uint32_t* failID, int* failpos) {
    lwReader reader = {file, 0};
    lwReader* fp = &reader;
    uint32_t formsize;
    const uint32_t type = ReadFormHeader(fp, &formsize, failpos);
    if (type == LWID_('L', 'W', 'O', 'B')) {
        return ReadLWOB(fp, formsize, failID, failpos);
    }
    if (type == LWID_('L', 'W', 'O', '2')) {
        return ReadLWO2(fp, formsize, failID, failpos);
    }
    // A nonzero type at this point is a form of another kind that could be read; position 12 is
    // just behind its header.
    if (type != 0 && failpos) {
        *failpos = 12;
    }
    return nullptr;
}

// Opens a file by name, reads it if the form type agrees with want, and closes it again whether or
// not an object came out. Without a file system, or when the file does not open, it returns null
// and leaves failID and failpos untouched.
static st_lwObject* OpenAndRead(const char* filename, uint32_t* failID, int* failpos, uint32_t want) {
    koFile* file = koLib::fileSystem ? koLib::fileSystem->OpenFileRead(filename) : nullptr;
    if (!file) {
        return nullptr;
    }
    lwReader reader = {file, 0};
    lwReader* fp = &reader;
    st_lwObject* object = nullptr;
    uint32_t formsize;
    const uint32_t type = ReadFormHeader(fp, &formsize, failpos);
    if (type == LWID_('L', 'W', 'O', 'B') && want != LWID_('L', 'W', 'O', '2')) {
        object = ReadLWOB(fp, formsize, failID, failpos);
    } else if (type == LWID_('L', 'W', 'O', '2') && want == LWID_('L', 'W', 'O', '2')) {
        object = ReadLWO2(fp, formsize, failID, failpos);
    } else if (type != 0 && failpos) {
        *failpos = 12;
    }
    koLib::fileSystem->CloseFile(file);
    return object;
}

// Accepts both forms, as lwGetObjectFromFile chooses by the type in the header. The object holds
// copies of its strings and arrays and no reference to the file, so the file can be closed before
// the object is used.
st_lwObject* lwGetObject(const char* filename, uint32_t* failID, int* failpos) {
    // "LWOB" files go to the older reader
    koFile* file = koLib::fileSystem ? koLib::fileSystem->OpenFileRead(filename) : nullptr;
    if (!file) {
        return nullptr;
    }
    st_lwObject* object = lwGetObjectFromFile(file, failID, failpos);
    koLib::fileSystem->CloseFile(file);
    return object;
}

// Restricted to the older form: a file of the newer one gives null, with *failpos set to 12 when
// the caller passed a place for it.
st_lwObject* lwGetObject5(const char* filename, uint32_t* failID, int* failpos) {
    return OpenAndRead(filename, failID, failpos, LWID_('L', 'W', 'O', 'B'));
}
