/*
 * Builds LWO data byte by byte and checks its reader from the bottom up: single values, strings
 * and lists, then envelopes, surfaces and clips, then whole objects. The readers add the bytes
 * they take to a count, flen, which lives in lwReader and which an lwCursor points to; chunk walks
 * depend on it. Once the count holds LW_FLEN_ERROR, reads give zero or null and leave the position
 * alone, so a test must set flen to 0 before it counts again. What a reader returns belongs to the
 * test, which releases it with Mem_Free or the matching lwFree function.
 */
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "framework/File.h"
#include "library/Heap.h"
#include "library/math/Math.h"
#include "renderer/LwoBytes.h"
#include "renderer/models/Model_lwo.h"
#include "support/TestServices.h"

namespace {

class LwoTest : public koServicesTest {
protected:
    void SetUp() override { koMath::Init(); }
    // A new file under the same reader: the count runs on across files.
    lwReader* Open(const std::string& bytes) {
        // The file is handed a pointer into this member rather than into the argument, which is
        // often a temporary. As data is declared before file, it is also destroyed after it.
        data = bytes;
        file.reset(
            new koFile_Memory("test", static_cast<const char*>(data.c_str()), static_cast<int>(data.size())));
        reader.file = file.get();
        return &reader;
    }
    std::string data;
    std::unique_ptr<koFile_Memory> file;
    // Open replaces only the file pointer; flen keeps its value, including an error state.
    lwReader reader = {nullptr, 0};
};

TEST_F(LwoTest, PrimitiveValuesAndCounts) {
    // Here count is the number of bytes taken. An index normally has two bytes; a first byte of
    // 0xFF announces four, with the value in the last three: FF 01 02 03 gives 0x010203 = 66051.
    // The long form may also hold a small value, as FF 00 00 05 does. Strings with zero bytes
    // inside need an explicit length.
    struct Case {
        std::string bytes;
        // The lambdas in the table widen results of other types to int, so one pointer type fits
        // all the readers; the signed and unsigned readers then show different values for the same
        // bytes.
        int (*read)(lwReader*);
        int want;
        int count;
    } cases[] = {
        {"\x12\x34", getVX, 0x1234, 2},
        {std::string("\xFF\x01\x02\x03", 4), getVX, 66051, 4},
        {std::string("\xFF\x00\x00\x05", 4), getVX, 5, 4},
        {"\x80", getI1, -128, 1},
        {"\x80", [](lwReader* f) { return static_cast<int>(getU1(f)); }, 128, 1},
        {"\xFF\xFE", [](lwReader* f) { return static_cast<int>(getI2(f)); }, -2, 2},
        {"\xFF\xFE", [](lwReader* f) { return static_cast<int>(getU2(f)); }, 0xFFFE, 2},
    };
    for (const Case& c : cases) {
        lwReader* f = Open(c.bytes);
        reader.flen = 0;
        EXPECT_EQ(c.read(f), c.want);
        EXPECT_EQ(reader.flen, c.count);
    }
}

TEST_F(LwoTest, FloatsTurnDenormalsToZero) {
    reader.flen = 0;
    // These bytes are the smallest positive denormal, which must come out as exactly zero. The
    // infinity below has a full exponent and must pass unchanged.
    EXPECT_EQ(getF4(Open(std::string("\x00\x00\x00\x01", 4))), 0.0f);
    EXPECT_EQ(reader.flen, 4);
    EXPECT_EQ(getF4(Open(std::string("\x7F\x80\x00\x00", 4))), std::numeric_limits<float>::infinity());
    EXPECT_EQ(getF4(Open(koLwoBytes().F4(-2.5f).b)), -2.5f);
    // Three floats from three files: the count went on from 4 to 12 because Open does not reset
    // it.
    EXPECT_EQ(reader.flen, 12);
}

TEST_F(LwoTest, StringsArePaddedToEvenLength) {
    // The terminator counts towards the length: "ab" takes 3 bytes and one of padding, "abc" takes
    // 4 and needs none. An empty string takes 2 and is returned as null. The xy at the end must
    // stay unread.
    struct Case {
        std::string bytes;
        const char* want;
        int count;
    } cases[] = {
        {std::string("ab\0\0xy", 6), "ab", 4},
        {std::string("abc\0xy", 6), "abc", 4},
        {std::string("\0\0xy", 4), nullptr, 2},
    };
    for (const Case& c : cases) {
        lwReader* f = Open(c.bytes);
        reader.flen = 0;
        char* s = getS0(f);
        EXPECT_EQ(reader.flen, c.count);
        // The padding byte is consumed from the file too, not just added to the count; otherwise
        // the next read would start one byte early.
        EXPECT_EQ(f->Tell(), c.count);
        if (c.want) {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, c.want);
        } else {
            EXPECT_EQ(s, nullptr);
        }
        Mem_Free(s);

        // the memory twin reads the same
        lwCursor cur = {reinterpret_cast<const unsigned char*>(c.bytes.data()),
                        reinterpret_cast<const unsigned char*>(c.bytes.data()) + c.bytes.size(), &reader.flen};
        // The cursor counts into the same reader.flen, so the file read's count has to be cleared
        // first.
        reader.flen = 0;
        s = sgetS0(&cur);
        EXPECT_EQ(reader.flen, c.count);
        EXPECT_EQ(s == nullptr, c.want == nullptr);
        if (c.want && s) {
            EXPECT_STREQ(s, c.want);
        }
        Mem_Free(s);
    }
}

TEST_F(LwoTest, ErrorStateIsStickyAndReadsNothing) {
    lwReader* f =
        Open(std::string("\x01\x02\x03\x04\x05\x06\x07\x08"
                         "ab\0\0",
                         12));
    // The file holds enough valid bytes for these reads, so the zeros and nulls below come from
    // the error state alone.
    reader.flen = LW_FLEN_ERROR;
    EXPECT_EQ(getU1(f), 0);
    EXPECT_EQ(getU2(f), 0);
    EXPECT_EQ(getU4(f), 0u);
    EXPECT_EQ(getVX(f), 0);
    EXPECT_EQ(getF4(f), 0.0f);
    EXPECT_EQ(getS0(f), nullptr);
    EXPECT_EQ(getbytes(f, 2), nullptr);
    EXPECT_EQ(f->Tell(), 0);
    EXPECT_EQ(reader.flen, LW_FLEN_ERROR);

    // a short read sets it; so does a block bigger than the file, before any allocation
    reader.flen = 0;
    getU4(Open("\x01\x02"));
    EXPECT_EQ(reader.flen, LW_FLEN_ERROR);
    reader.flen = 0;
    // Close to 2 GB asked of a four-byte file: the size must be compared with what is left before
    // memory is requested.
    EXPECT_EQ(getbytes(Open("abcd"), 0x7FFFFFF0), nullptr);
    EXPECT_EQ(reader.flen, LW_FLEN_ERROR);
    reader.flen = 0;
    // A request for zero bytes is a failure as well, not an empty block.
    EXPECT_EQ(getbytes(Open("abcd"), 0), nullptr);
    EXPECT_EQ(reader.flen, LW_FLEN_ERROR);
}

TEST_F(LwoTest, MemoryReadsStopAtTheChunkEnd) {
    const std::string bytes("\x00\x10\xFF\x01", 4);
    lwCursor cur = {reinterpret_cast<const unsigned char*>(bytes.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size(), &reader.flen};
    reader.flen = 0;
    // 00 10 is a two-byte index. The FF after it announces four bytes, but only FF 01 remain.
    EXPECT_EQ(sgetVX(&cur), 0x10);
    EXPECT_EQ(sgetVX(&cur), 0);  // a four-byte index with two bytes left
    EXPECT_EQ(reader.flen, LW_FLEN_ERROR);
    // The refused read left the cursor where it was, with both bytes still ahead of it.
    EXPECT_EQ(cur.end - cur.pos, 2);

    const std::string unterminated("abc");
    cur = {reinterpret_cast<const unsigned char*>(unterminated.data()),
           reinterpret_cast<const unsigned char*>(unterminated.data()) + 3, &reader.flen};
    reader.flen = 0;
    // No terminator lies within the three bytes, so the search has to end at cur.end and must not
    // run on into memory behind it.
    EXPECT_EQ(sgetS0(&cur), nullptr);
    EXPECT_EQ(reader.flen, LW_FLEN_ERROR);
}

TEST_F(LwoTest, ListInsertKeepsArrivalOrderOfEqualKeys) {
    st_lwPlugin* list = nullptr;
    const char* ordinals[] = {"B", "A", "B"};
    st_lwPlugin* made[3];
    for (int i = 0; i < 3; i++) {
        // The nodes and their ordinals come from the reader's own kind of allocation because
        // lwFreePlugin releases them at the end.
        made[i] = static_cast<st_lwPlugin*>(Mem_ClearedAlloc(sizeof(st_lwPlugin)));
        made[i]->ordinal = static_cast<char*>(Mem_ClearedAlloc(2));
        // Only the letter is written; the second cleared byte is the terminator.
        made[i]->ordinal[0] = ordinals[i][0];
        lwListInsert(reinterpret_cast<void**>(&list), made[i], [](void* a, void* b) {
            return strcmp(static_cast<st_lwPlugin*>(a)->ordinal, static_cast<st_lwPlugin*>(b)->ordinal);
        });
    }
    // B, A, B go in and A, first B, second B come out: a new node is placed behind those that
    // compare equal. Both next and prev links have to follow.
    EXPECT_EQ(list, made[1]);
    EXPECT_EQ(list->next, made[0]);
    EXPECT_EQ(list->next->next, made[2]);
    EXPECT_EQ(made[2]->prev, made[0]);
    EXPECT_EQ(list->prev, nullptr);
    lwListFree(list, [](void* p) { lwFreePlugin(static_cast<st_lwPlugin*>(p)); });
}

// ---- envelopes ----

koLwoBytes Key(float time, float value) {
    return koLwoBytes().F4(time).F4(value);
}

koLwoBytes Span(const char* shape, int floats = 0) {
    koLwoBytes s;
    // The floats are 1, 2, 3 and so on, so a test can tell from a value which parameter it was
    // read into. The sub-chunk takes 4 + 4 * floats bytes.
    s.ID(shape);
    for (int i = 0; i < floats; i++) {
        s.F4(static_cast<float>(i + 1));
    }
    return s;
}

TEST_F(LwoTest, EnvelopeKeysSortByTimeAndSpansApplyToTheLastRead) {
    koLwoBytes body;
    body.VX(7)
        .Sub("TYPE", koLwoBytes().U2(0x301))
        .Sub("NAME", koLwoBytes().S0("Position.X"))
        .Sub("KEY ", Key(2, 1))
        .Sub("KEY ", Key(0, 2))
        .Sub("KEY ", Key(2, 3))
        .Sub("SPAN", Span("HERM", 2))
        .Sub("POST", koLwoBytes().U2(1));
    lwReader* f = Open(body.b);
    // The reader is told the chunk's size, as it would be by a chunk header, and walks sub-chunks
    // until its count reaches it.
    st_lwEnvelope* env = lwGetEnvelope(f, static_cast<int>(body.b.size()));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->index, 7);
    EXPECT_EQ(env->type, 0x301);
    EXPECT_STREQ(env->name, "Position.X");
    EXPECT_EQ(env->keyCount, 3);
    EXPECT_EQ(env->postBehavior, 1);
    // Keys arrive as (2, 1), (0, 2), (2, 3) and are kept by time; the two at time 2 stay in the
    // order read.
    const float values[] = {2, 1, 3};
    st_lwKey* k = env->keys;
    for (float v : values) {
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->value, v);
        k = k->next;
    }
    // The last key in the list is also the last one read, so the SPAN belongs to it. It brought
    // two floats, and the other parameters keep their cleared value.
    st_lwKey* last = env->keys->next->next;
    EXPECT_EQ(last->shape, SHAPE_HERM);
    EXPECT_EQ(last->params[0], 1.0f);
    EXPECT_EQ(last->params[1], 2.0f);
    EXPECT_EQ(last->params[2], 0.0f);
    EXPECT_EQ(lwFindEnvelope(env, 7), env);
    EXPECT_EQ(lwFindEnvelope(env, 8), nullptr);
    lwFreeEnvelope(env);
}

TEST_F(LwoTest, SpanSizeDecidesHowManyParametersAreRead) {
    // A key has room for four parameters. With six floats in the span, four are stored and the
    // remaining two must be skipped for the walk to end at the right place.
    struct Case {
        int floats;
        int read;
    } cases[] = {{0, 0}, {2, 2}, {6, 4}};  // sub-chunk sizes 4, 12 and 28
    for (const Case& c : cases) {
        koLwoBytes body;
        body.VX(1).Sub("KEY ", Key(0, 0)).Sub("SPAN", Span("BEZ2", c.floats));
        lwReader* f = Open(body.b);
        st_lwEnvelope* env = lwGetEnvelope(f, static_cast<int>(body.b.size()));
        ASSERT_NE(env, nullptr);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(env->keys->params[i], i < c.read ? static_cast<float>(i + 1) : 0.0f) << c.floats;
        }
        lwFreeEnvelope(env);
    }
}

TEST_F(LwoTest, BadEnvelopesAreRefused) {
    const koLwoBytes good = koLwoBytes().VX(1).Sub("KEY ", Key(0, 0));
    // In the third case the sub-chunk claims 2 bytes while a key needs 8. The bytes are present in
    // the file, so only the comparison of count and claimed size can notice it.
    const std::string cases[] = {
        koLwoBytes().VX(1).Sub("SPAN", Span("LINE")).b,                // span before any key
        koLwoBytes().VX(1).Sub("CHAN", koLwoBytes().S0("f").U2(0)).b,  // filter without data
        koLwoBytes().VX(1).ID("KEY ").U2(2).F4(0).F4(0).b,             // handler reads past its sub-chunk
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(lwGetEnvelope(Open(bytes), static_cast<int>(bytes.size())), nullptr);
    }
    // a walk that runs past the declared chunk size
    EXPECT_EQ(lwGetEnvelope(Open(good.b), static_cast<int>(good.b.size()) - 2), nullptr);
    // a truncated file
    EXPECT_EQ(lwGetEnvelope(Open(good.b.substr(0, 9)), static_cast<int>(good.b.size())), nullptr);
}

// keys (0, 0) and (2, 10), both linear
st_lwEnvelope* LineEnvelope(float t0 = 0, float t1 = 2) {
    // Cleared memory leaves the parameters, the tension values and a's value at zero, so tests set
    // only what they need. lwFreeEnvelope releases the keys along with the envelope.
    st_lwEnvelope* env = static_cast<st_lwEnvelope*>(Mem_ClearedAlloc(sizeof(st_lwEnvelope)));
    st_lwKey* a = static_cast<st_lwKey*>(Mem_ClearedAlloc(sizeof(st_lwKey)));
    st_lwKey* b = static_cast<st_lwKey*>(Mem_ClearedAlloc(sizeof(st_lwKey)));
    a->time = t0;
    b->time = t1;
    b->value = 10;
    a->shape = b->shape = SHAPE_LINE;
    lwListAdd(reinterpret_cast<void**>(&env->keys), a);
    lwListAdd(reinterpret_cast<void**>(&env->keys), b);
    env->keyCount = 2;
    return env;
}

TEST_F(LwoTest, EnvelopeBehaviours) {
    st_lwEnvelope* env = LineEnvelope();
    EXPECT_FLOAT_EQ(evalEnvelope(env, 1), 5);
    // Time 5 lies 3 past the last key of a range 2 long. Repeat and oscillate wrap it to 1, the
    // middle, giving 5. Offset adds the rise of two whole cycles: 5 + 2 * 10 = 25. Linear goes on
    // at 5 per unit: 10 + 3 * 5 = 25. An unknown behaviour, 9, holds the end value.
    struct Case {
        int post;
        float want;
    } post[] = {{BEH_RESET, 0},   {BEH_CONSTANT, 10}, {BEH_REPEAT, 5}, {BEH_OSCILLATE, 5},
                {BEH_OFFSET, 25}, {BEH_LINEAR, 25},   {9, 10}};
    for (const Case& c : post) {
        env->postBehavior = c.post;
        EXPECT_FLOAT_EQ(evalEnvelope(env, 5), c.want) << c.post;
    }
    env->preBehavior = BEH_OSCILLATE;
    EXPECT_FLOAT_EQ(evalEnvelope(env, -1), 5);
    env->preBehavior = BEH_OFFSET;
    // -1 wraps to 1, one cycle back, so the rise of 10 is taken off: 5 - 10 = -5.
    EXPECT_FLOAT_EQ(evalEnvelope(env, -1), -5);
    lwFreeEnvelope(env);

    // the oscillation mirrors inside the range when it does not start at 0
    env = LineEnvelope(1, 3);
    env->preBehavior = BEH_OSCILLATE;
    // The mirror is start + end - time, 1 + 3 - 1.5 = 2.5, which is three quarters of the way.
    // Leaving out the start would give 3 - 1.5 = 1.5 and a value of 2.5.
    const float v = evalEnvelope(env, -0.5f);  // wraps to 1.5 on an odd cycle: mirrored to 2.5
    EXPECT_FLOAT_EQ(v, 7.5f);
    lwFreeEnvelope(env);

    // equal first and last times with a repeat give the first value
    env = LineEnvelope(2, 2);
    env->postBehavior = BEH_REPEAT;
    EXPECT_FLOAT_EQ(evalEnvelope(env, 5), 0);
    lwFreeEnvelope(env);
}

TEST_F(LwoTest, EnvelopeShapes) {
    st_lwEnvelope* env = LineEnvelope();
    st_lwKey* b = env->keys->next;
    // The shape of the later key rules the span before it: a step holds the earlier value until
    // that key's time is reached.
    b->shape = SHAPE_STEP;
    EXPECT_FLOAT_EQ(evalEnvelope(env, 1.99f), 0);
    EXPECT_FLOAT_EQ(evalEnvelope(env, 2), 10);
    // a TCB span without neighbours is the smooth ease between its keys
    b->shape = SHAPE_TCB;
    env->keys->shape = SHAPE_TCB;
    EXPECT_FLOAT_EQ(evalEnvelope(env, 1), 5);
    // An ease starts slowly, so a quarter of the way in it is still below the middle value.
    EXPECT_LT(evalEnvelope(env, 0.5f), 5);
    // a two-dimensional Bezier with straight handles follows the line
    env->keys->shape = SHAPE_LINE;
    // The earlier key is not a Bezier one, so its side of the curve comes from its own shape; a
    // parameter of 10 matches the rise to the next key.
    env->keys->params[1] = 10.0f;
    b->shape = SHAPE_BEZ2;
    // The incoming handle is an offset from b of a third of the span, backwards: (2 - 2/3, 10 -
    // 10/3) = (4/3, 20/3), a point on the line from (0, 0) to (2, 10).
    b->params[0] = -2.0f / 3.0f;
    b->params[1] = -10.0f / 3.0f;
    EXPECT_NEAR(evalEnvelope(env, 1), 5, 1e-2);
    // A shape the evaluator does not know gives 0 between the keys.
    b->shape = LWID_('N', 'O', 'N', 'E');
    EXPECT_FLOAT_EQ(evalEnvelope(env, 1), 0);
    lwFreeEnvelope(env);

    EXPECT_EQ(evalEnvelope(nullptr, 1), 0.0f);
}

// ---- surfaces ----

koLwoBytes TextureBlock(const char* type, const char* ordinal, const char* channel) {
    // The header is built first because its size is written in front of it. It holds the ordinal
    // and the channel; PROJ follows outside it, as a sub-chunk of the block itself.
    koLwoBytes header;
    header.S0(ordinal).Sub("CHAN", koLwoBytes().ID(channel));
    koLwoBytes blok;
    blok.ID(type).U2(static_cast<int>(header.b.size())).Raw(header.b);
    blok.Sub("PROJ", koLwoBytes().U2(1));
    return blok;
}

TEST_F(LwoTest, SurfaceDefaultsAndTextureOrder) {
    // The blocks arrive as image b, procedural a, image a, and image c on an unknown channel.
    // Ordinals are compared as strings, so the list must read procedural a, image a, image b. The
    // literals are split because "\x80b" in one piece would be taken as a single, longer hex
    // escape.
    koLwoBytes body;
    body.S0("skin")
        .S0("")
        .Sub("BLOK", TextureBlock("IMAP",
                                  "\x80"
                                  "b",
                                  "COLR"))
        .Sub("BLOK", TextureBlock("PROC",
                                  "\x80"
                                  "a",
                                  "COLR"))
        .Sub("BLOK", TextureBlock("IMAP",
                                  "\x80"
                                  "a",
                                  "COLR"))
        .Sub("BLOK", TextureBlock("IMAP",
                                  "\x80"
                                  "c",
                                  "NONE"))
        .Sub("SMAN", koLwoBytes().F4(0.5f));
    st_lwSurface* surf = lwGetSurface(Open(body.b), static_cast<int>(body.b.size()));
    ASSERT_NE(surf, nullptr);
    EXPECT_STREQ(surf->name, "skin");
    // The empty source name comes back as null, the way the string reader returns empty strings.
    EXPECT_EQ(surf->sourceName, nullptr);
    EXPECT_FLOAT_EQ(surf->color.rgb[1], 0.78431f);
    // Nothing in the chunk sets these values, so they are the defaults filled in before the walk;
    // smoothing alone comes from SMAN.
    EXPECT_EQ(surf->diffuse.value, 1.0f);
    EXPECT_FLOAT_EQ(surf->glossiness.value, 0.4f);
    EXPECT_EQ(surf->eta.value, 1.0f);
    EXPECT_EQ(surf->bump.value, 1.0f);
    EXPECT_EQ(surf->sideFlags, 1);
    EXPECT_EQ(surf->smoothing, 0.5f);
    // smaller ordinals first; equal ordinals in the order read; the unknown channel dropped
    st_lwTexture* t = surf->color.textures;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, LWID_('P', 'R', 'O', 'C'));
    ASSERT_NE(t->next, nullptr);
    EXPECT_EQ(t->next->type, LWID_('I', 'M', 'A', 'P'));
    EXPECT_EQ(t->next->param.imageMap.projection, 1);
    ASSERT_NE(t->next->next, nullptr);
    EXPECT_STREQ(t->next->next->ordinal,
                 "\x80"
                 "b");
    EXPECT_EQ(t->next->next->next, nullptr);
    // A texture has defaults of its own: full opacity and a size of 1 on its axes, not the zeros
    // of cleared memory.
    EXPECT_EQ(t->next->opacity.value, 1.0f);
    EXPECT_EQ(t->next->mapping.size.value[2], 1.0f);
    lwFreeSurface(surf);

    // a texture block that fails fails the surface
    koLwoBytes bad;
    // The two header bytes are the ordinal "x" and its terminator, which leaves no sub-chunk in
    // the header.
    bad.S0("skin").S0("").Sub("BLOK", koLwoBytes().ID("PROC").U2(2).S0("x"));
    EXPECT_EQ(lwGetSurface(Open(bad.b), static_cast<int>(bad.b.size())), nullptr);
}

TEST_F(LwoTest, ClipsAndGradients) {
    koLwoBytes clip;
    // The chunk opens with the clip's index, 3. In the image sequence the last number before the
    // two strings is its end, 9. The contrast is a float followed by an envelope index, where 0
    // stands for none.
    clip.U4(3)
        .Sub("ISEQ", koLwoBytes().U1(3).U1(0).U2(0).U2(0).U2(1).U2(9).S0("img").S0(".tga"))
        .Sub("CONT", koLwoBytes().F4(0.5f).VX(0))
        .Sub("IFLT", koLwoBytes().S0("f").U2(1).U2(7));
    st_lwClip* c = lwGetClip(Open(clip.b), static_cast<int>(clip.b.size()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, 3);
    EXPECT_EQ(c->type, LWID_('I', 'S', 'E', 'Q'));
    EXPECT_STREQ(c->source.sequence.prefix, "img");
    EXPECT_EQ(c->source.sequence.end, 9);
    EXPECT_EQ(c->contrast.value, 0.5f);
    // No sub-chunk sets gamma, so this is the default for a clip.
    EXPECT_EQ(c->gamma.value, 1.0f);
    EXPECT_EQ(c->imageFilterCount, 1);
    EXPECT_EQ(lwFindClip(c, 3), c);
    lwFreeClip(c);
    // past the chunk's end fails
    EXPECT_EQ(lwGetClip(Open(clip.b), static_cast<int>(clip.b.size()) - 4), nullptr);

    // A gradient key is five floats, a value and four colour parts. From the numbers 0 to 9, key 1
    // takes 5 as its value and 6 to 9 as its colour.
    koLwoBytes keys;
    for (int i = 0; i < 10; i++) {
        keys.F4(static_cast<float>(i));
    }
    koLwoBytes header;
    header.S0("\x80").Sub("CHAN", koLwoBytes().ID("COLR"));
    koLwoBytes grad;
    grad.ID("GRAD")
        .U2(static_cast<int>(header.b.size()))
        .Raw(header.b)
        .Sub("FKEY", keys)
        .Sub("IKEY", koLwoBytes().U2(1));
    koLwoBytes body;
    body.S0("g").S0("").Sub("BLOK", grad);
    st_lwSurface* surf = lwGetSurface(Open(body.b), static_cast<int>(body.b.size()));
    ASSERT_NE(surf, nullptr);
    ASSERT_NE(surf->color.textures, nullptr);
    // The reference points into the surface's texture, so it must not be used after lwFreeSurface.
    const st_lwGradientParams& g = surf->color.textures->param.gradient;
    EXPECT_EQ(g.keys[1].value, 5.0f);
    EXPECT_EQ(g.keys[1].color[3], 9.0f);
    EXPECT_EQ(g.interpolations[0], 1);
    lwFreeSurface(surf);
}

TEST_F(LwoTest, OlderFormSurfaces) {
    // Surfaces of this form name images and velocities in place, so the reader appends clips and
    // envelopes to the object it is given. The cleared object starts with empty lists and counts
    // of 0.
    st_lwObject* obj = static_cast<st_lwObject*>(Mem_ClearedAlloc(sizeof(st_lwObject)));
    koLwoBytes body;
    body.S0("old")
        .Sub("FLAG", koLwoBytes().U2(0x0104))
        .Sub("DIFF", koLwoBytes().U2(0xFF00))
        .Sub("GLOS", koLwoBytes().U2(1024))
        .Sub("TSIZ", koLwoBytes().F4(5).F4(5).F4(5))  // before any texture: skipped
        .Sub("CTEX", koLwoBytes().S0("Cylindrical Image Map"))
        .Sub("TCTR", koLwoBytes().F4(2).F4(0).F4(0))
        .Sub("TVEL", koLwoBytes().F4(1).F4(0).F4(0))
        .Sub("TIMG", koLwoBytes().S0("pic (sequence)"))
        .Sub("DTEX", koLwoBytes().S0("Planar Image Map"))
        .Sub("TIMG", koLwoBytes().S0("(sequence)"))
        .Sub("BTEX", koLwoBytes().S0("Fractal Noise"));
    st_lwSurface* surf = lwGetSurface5(Open(body.b), static_cast<int>(body.b.size()), obj);
    ASSERT_NE(surf, nullptr);
    EXPECT_FLOAT_EQ(surf->smoothing, 1.56207f);
    EXPECT_EQ(surf->sideFlags, 3);
    // The amount is a signed 16-bit number in 256ths: 0xFF00 is -256, which gives -1.
    EXPECT_EQ(surf->diffuse.value, -1.0f);
    EXPECT_NEAR(surf->glossiness.value, 0.3333f, 1e-4);
    st_lwTexture* t = surf->color.textures;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->param.imageMap.projection, 1);
    // Clip indexes start at 1 and follow the order in which the images were met; the diffuse
    // texture's image is the second.
    EXPECT_EQ(t->param.imageMap.clipIndex, 1);
    EXPECT_EQ(surf->diffuse.textures->param.imageMap.projection, 0);
    EXPECT_EQ(surf->diffuse.textures->param.imageMap.clipIndex, 2);
    EXPECT_STREQ(surf->bump.textures->param.procedural.name, "Fractal Noise");
    // the sequence name is cut before its marker, never before the name
    ASSERT_EQ(obj->clipCount, 2);
    EXPECT_EQ(obj->clips->type, LWID_('I', 'S', 'E', 'Q'));
    // The blank before the marker goes as well, leaving "pic" without a trailing space.
    EXPECT_STREQ(obj->clips->source.sequence.prefix, "pic");
    EXPECT_EQ(obj->clips->source.sequence.digits, 3);
    // The marker is at the very start here, so there is no blank in front of it to step back over,
    // and the prefix is empty.
    EXPECT_STREQ(obj->clips->next->source.sequence.prefix, "");
    // the velocity became three linear envelopes on the centre
    ASSERT_EQ(obj->envelopeCount, 3);
    // The centre stores the index of the first of the three envelopes, one for each axis, and
    // these count from 1 too.
    EXPECT_EQ(t->mapping.center.envelope, 1);
    EXPECT_STREQ(obj->envelopes->name, "Position.X");
    EXPECT_FLOAT_EQ(evalEnvelope(obj->envelopes, 0), 2);
    // The envelope starts at the centre, 2, and a velocity of 1 is scaled by 30 for one unit of
    // time: 2 + 1 * 30 = 32.
    EXPECT_FLOAT_EQ(evalEnvelope(obj->envelopes, 1), 32);
    // The surface was never put into the object's list, so it needs its own release; the clips and
    // envelopes go with the object.
    lwFreeSurface(surf);
    lwFreeObject(obj);
}

// ---- objects ----

class LwoObjectTest : public LwoTest {
protected:
    // Goes through the file services by name, not through the fixture's reader. Returns null for a
    // refused file, and otherwise an object the test must free.
    st_lwObject* Read(const std::string& bytes, uint32_t* failId = nullptr, int* failPos = nullptr) {
        services.files.files["models/test.lwo"] = bytes;
        return lwGetObject("models/test.lwo", failId, failPos);
    }
};

// Four points, two triangles meeting along one edge at the given fold.
koLwoBytes Points(float fold) {
    // Points 0 and 1 are the shared edge along x, point 2 is (0, 1, 0) and point 3 is (0, -cos,
    // sin). The triangles 0 1 2 and 0 3 1 have normals (0, 0, 1) and (0, sin, cos), so the angle
    // between them is the fold; at 0 they would lie flat.
    koLwoBytes p;
    p.F4(0).F4(0).F4(0).F4(1).F4(0).F4(0).F4(0).F4(1).F4(0);
    p.F4(0).F4(-std::cos(fold)).F4(std::sin(fold));
    return p;
}

TEST_F(LwoObjectTest, Lwo2LayersPolygonsTagsAndMaps) {
    koLwoBytes chunks;
    // Polygon 0 takes tag 0 and polygons 1 and 2 take tag 1, but only tag 0, "skin", has a SURF
    // chunk. VMAP gives point 2 a value; VMAD gives one to point 1 for polygon 1 alone. The second
    // layer has no chunks after it and is the only one to carry a parent.
    chunks.Chunk("TAGS", koLwoBytes().S0("skin").S0("metal"))
        .Chunk("LAYR", koLwoBytes().U2(0).U2(0).F4(0).F4(0).F4(0).S0(""))
        .Chunk("PNTS", Points(1.5708f))
        .Chunk("POLS",
               koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(2).U2(0x8003).VX(0).VX(3).VX(1).U2(2).VX(0).VX(1))
        .Chunk("PTAG", koLwoBytes().ID("SURF").VX(0).VX(0).VX(1).VX(1).VX(2).VX(1))
        .Chunk("VMAP", koLwoBytes().ID("TXUV").U2(2).S0("uv").VX(2).F4(0.25f).F4(0.5f))
        .Chunk("VMAD", koLwoBytes().ID("TXUV").U2(2).S0("uv").VX(1).VX(1).F4(1).F4(1))
        .Chunk("SURF", koLwoBytes().S0("skin").S0("").Sub("COLR", koLwoBytes().F4(1).F4(0).F4(0).VX(0)))
        .Chunk("LAYR", koLwoBytes().U2(1).U2(0).F4(0).F4(0).F4(0).S0("").U2(7));
    st_lwObject* obj = Read(koLwoBytes::Form("LWO2", chunks));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->layerCount, 2);
    ASSERT_NE(obj->layers->next, nullptr);
    EXPECT_EQ(obj->layers->parent, 0);
    EXPECT_EQ(obj->layers->next->parent, 7);
    const st_lwLayer* layer = obj->layers;
    ASSERT_EQ(layer->points.count, 4);
    ASSERT_EQ(layer->polygons.count, 3);
    const st_lwPolygonEntry* pols = layer->polygons.polygons;
    EXPECT_EQ(pols[1].cornerCount, 3);
    // One 16-bit word holds both numbers: 0x8003 is a corner count of 3 in the low bits and the
    // flag 0x8000 in the high ones.
    EXPECT_EQ(pols[1].flags, 0x8000);
    EXPECT_EQ(pols[1].corners[1].index, 3);
    // the tag without a surface got a default one, made once
    EXPECT_EQ(obj->surfaceCount, 2);
    EXPECT_STREQ(pols[0].surface->name, "skin");
    EXPECT_EQ(pols[0].surface->color.rgb[0], 1.0f);
    EXPECT_STREQ(pols[1].surface->name, "metal");
    // Both polygons point at one surface, so the default was made for the tag and not once per
    // polygon.
    EXPECT_EQ(pols[1].surface, pols[2].surface);
    // normals: the two-corner polygon keeps zero ones
    EXPECT_FLOAT_EQ(pols[0].normal[2], 1.0f);
    // Two corners span no plane, so no normal can be worked out for this polygon.
    EXPECT_EQ(pols[2].normal[0], 0.0f);
    EXPECT_EQ(pols[2].corners[0].normal[2], 0.0f);
    // bounds from the points; point polygons ascending
    EXPECT_EQ(layer->bounds[3], 1.0f);
    // Point 0 is a corner of all three polygons; its list holds their indexes 0, 1, 2.
    EXPECT_EQ(layer->points.points[0].polygonCount, 3);
    EXPECT_EQ(layer->points.points[0].polygons[2], 2);
    // a point map reference and a polygon-corner reference
    ASSERT_EQ(layer->points.points[2].vmapCount, 1);
    EXPECT_EQ(layer->points.points[2].vmaps[0].index, 0);
    // Polygon 1 has the corners 0, 3, 1, so point 1, which the VMAD entry names, is its corner 2.
    // The other corners get no reference.
    EXPECT_EQ(pols[1].corners[2].vmapCount, 1);
    EXPECT_EQ(pols[1].corners[0].vmapCount, 0);
    lwFreeObject(obj);
}

TEST_F(LwoObjectTest, SmoothingFollowsTheAngle) {
    struct Case {
        float fold;
        bool shared;
    } cases[] = {{1.5708f, false}, {0.7854f, true}};
    for (const Case& c : cases) {
        koLwoBytes chunks;
        chunks.Chunk("TAGS", koLwoBytes().S0("s"))
            .Chunk("PNTS", Points(c.fold))
            .Chunk("POLS", koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(2).U2(3).VX(0).VX(3).VX(1))
            .Chunk("PTAG", koLwoBytes().ID("SURF").VX(0).VX(0).VX(1).VX(0))
            .Chunk("SURF", koLwoBytes().S0("s").S0("").Sub("SMAN", koLwoBytes().F4(1.0f)));
        st_lwObject* obj = Read(koLwoBytes::Form("LWO2", chunks));
        ASSERT_NE(obj, nullptr);
        const st_lwPolygonEntry* pols = obj->layers->polygons.polygons;
        // corner 0 of polygon 0 lies on the shared edge; corner 2 does not
        const float* n = pols[0].corners[0].normal;
        // The blend of (0, 0, 1) and a normal 0.7854 away lies halfway, with z = cos(0.3927),
        // about 0.92. Without blending z stays 1.
        EXPECT_EQ(n[2] < 0.999f, c.shared) << c.fold;
        // Point 2 belongs to polygon 0 alone, so there is nothing to blend with and the face's own
        // normal remains.
        EXPECT_FLOAT_EQ(pols[0].corners[2].normal[2], 1.0f);
        lwFreeObject(obj);
    }
}

TEST_F(LwoObjectTest, OlderFormAndDetailPolygons) {
    koLwoBytes chunks;
    // The polygon words read as: 3 corners 0 1 2, surface 0xFFFE; 1 detail polygon; 3 corners 0 3
    // 1, surface 1. Surface numbers count from 1, and a negative one, here -2, means surface 2
    // with detail polygons behind it. The detail count must be consumed, or it would be taken for
    // the next corner count.
    chunks.Chunk("SRFS", koLwoBytes().S0("a").S0("b"))
        .Chunk("PNTS", Points(1.0f))
        .Chunk("POLS", koLwoBytes().U2(3).U2(0).U2(1).U2(2).U2(0xFFFE).U2(1).U2(3).U2(0).U2(3).U2(1).U2(1))
        .Chunk("SURF", koLwoBytes().S0("b").Sub("COLR", koLwoBytes().U1(255).U1(0).U1(0).U1(0)));
    st_lwObject* obj = Read(koLwoBytes::Form("LWOB", chunks));
    ASSERT_NE(obj, nullptr);
    // This file has no layer chunk, so its points and polygons go into a layer made without one.
    EXPECT_EQ(obj->layerCount, 1);
    EXPECT_EQ(obj->timeStamp, 0);
    ASSERT_EQ(obj->layers->polygons.count, 2);
    EXPECT_STREQ(obj->layers->polygons.polygons[0].surface->name, "b");
    EXPECT_EQ(obj->layers->polygons.polygons[0].surface->color.rgb[0], 1.0f);
    // "a" is listed among the names but has no SURF chunk, so its polygon gets a default surface
    // here as well.
    EXPECT_STREQ(obj->layers->polygons.polygons[1].surface->name, "a");
    lwFreeObject(obj);
}

// The bound on point and polygon chunks is against regrowing one layer's
// lists; an object of many layers, each with its own chunks, loads whole.
TEST_F(LwoObjectTest, ObjectsOfManyLayersLoadEveryLayer) {
    const int layers = 600;
    koLwoBytes chunks;
    chunks.Chunk("TAGS", koLwoBytes().S0("a"));
    for (int i = 0; i < layers; i++) {
        // The LAYR chunk has to come first: the points and polygons that follow belong to the
        // layer opened last, and corner indexes start again at 0 in it.
        chunks.Chunk("LAYR", koLwoBytes().U2(i).U2(0).F4(0).F4(0).F4(0).S0(""))
            .Chunk("PNTS", Points(1))
            .Chunk("POLS", koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(2));
    }
    st_lwObject* obj = Read(koLwoBytes::Form("LWO2", chunks));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->layerCount, layers);
    int withPolygons = 0;
    for (const st_lwLayer* layer = obj->layers; layer; layer = layer->next) {
        // Counting layers with exactly one polygon catches both a layer left empty and one that
        // received its neighbour's polygons.
        withPolygons += layer->polygons.count == 1 ? 1 : 0;
    }
    EXPECT_EQ(withPolygons, layers);
    lwFreeObject(obj);
}

TEST_F(LwoObjectTest, BadFilesAreRefused) {
    uint32_t failId = 0;
    int failPos = 0;
    EXPECT_EQ(Read("JUNKxxxxLWO2", &failId, &failPos), nullptr);
    // The id, the size and the type take 12 bytes, and the refusal is noticed once they are read.
    EXPECT_EQ(failPos, 12);
    // Cleared so that the next check cannot pass on the position left by the first file.
    failPos = 0;
    EXPECT_EQ(Read(koLwoBytes::Form("ILBM", koLwoBytes()), &failId, &failPos), nullptr);
    EXPECT_EQ(failPos, 12);

    const koLwoBytes tri = koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(2);
    // Apart from the last two, the chunks here have sizes that match their bytes, so the refusal
    // must come from looking at the contents.
    const std::string cases[] = {
        // a corner naming a point that is not there
        koLwoBytes::Form("LWO2", koLwoBytes()
                                     .Chunk("PNTS", Points(1))
                                     .Chunk("POLS", koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(9))),
        // a polygon tag index past the tag list
        koLwoBytes::Form("LWO2", koLwoBytes()
                                     .Chunk("TAGS", koLwoBytes().S0("a"))
                                     .Chunk("PNTS", Points(1))
                                     .Chunk("POLS", tri)
                                     .Chunk("PTAG", koLwoBytes().ID("SURF").VX(0).VX(4))),
        // an empty point chunk, a polygon chunk of only its type, a vertex map without entries
        koLwoBytes::Form("LWO2", koLwoBytes().Chunk("PNTS", koLwoBytes())),
        koLwoBytes::Form("LWO2",
                         koLwoBytes().Chunk("PNTS", Points(1)).Chunk("POLS", koLwoBytes().ID("FACE"))),
        koLwoBytes::Form("LWO2", koLwoBytes().Chunk("VMAP", koLwoBytes().ID("TXUV").U2(2).S0("uv"))),
        // a chunk that claims more than the file holds
        koLwoBytes::Form("LWO2", koLwoBytes().ID("PNTS").U4(0x7FFFFF00)),
        // an unterminated tag
        koLwoBytes::Form("LWO2", koLwoBytes().Chunk("TAGS", koLwoBytes().Raw("ab"))),
    };
    for (const std::string& bytes : cases) {
        failId = 0;
        EXPECT_EQ(Read(bytes, &failId, &failPos), nullptr);
    }
    failId = 0;
    Read(cases[0], &failId, &failPos);
    // The id reported is that of the chunk being read when the load failed; the PNTS chunk before
    // it was fine.
    EXPECT_EQ(failId, LWID_('P', 'O', 'L', 'S'));
    // every cut of a good file is refused or read, never a crash
    const std::string good = koLwoBytes::Form(
        "LWO2", koLwoBytes().Chunk("TAGS", koLwoBytes().S0("a")).Chunk("PNTS", Points(1)).Chunk("POLS", tri));
    for (size_t n = 0; n < good.size(); n++) {
        // A refused cut hands null to lwFreeObject, and a cut that still loads hands it an object
        // to release.
        lwFreeObject(Read(good.substr(0, n)));
    }
    st_lwObject* obj = Read(good);
    ASSERT_NE(obj, nullptr);
    // polygons without a tag chunk are left without a surface
    lwFreeObject(obj);
}

// What a load gave, to compare loads made at once with one made alone.
std::string Summary(const st_lwObject* obj) {
    // A refused load gets a text of its own, so it cannot be mistaken for an object with no
    // layers.
    if (obj == nullptr) {
        return "refused";
    }
    std::string s = std::to_string(obj->layerCount) + " layers " + std::to_string(obj->surfaceCount) + " surfaces";
    for (const st_lwLayer* layer = obj->layers; layer; layer = layer->next) {
        s += " / " + std::to_string(layer->points.count) + " points " + std::to_string(layer->polygons.count) +
             " polygons";
        for (int i = 0; i < layer->points.count; i++) {
            // Only the third coordinate is listed. The thread test varies it from point to point,
            // so values lost or shifted in a load would show in the text.
            s += " " + std::to_string(layer->points.points[i].position[2]);
        }
    }
    return s;
}

// What a load of these bytes gives; the object is freed.
std::string LoadSummary(const std::string& bytes) {
    // Uses only its argument and locals and none of the fixture's members, which is why two
    // threads can call it at once.
    koFile_Memory file("test.lwo", bytes.data(), static_cast<int>(bytes.size()));
    st_lwObject* obj = lwGetObjectFromFile(&file, nullptr, nullptr);
    const std::string summary = Summary(obj);
    lwFreeObject(obj);
    return summary;
}

// Each load keeps its own byte count: a load that fails part way (its
// count in the error state) beside one that reads a good file leaves the
// good one unharmed, and both give what they give alone.
TEST_F(LwoTest, TwoLoadsOnTwoThreadsReadAsOneAlone) {
    koLwoBytes points;
    koLwoBytes pols;
    pols.ID("FACE");
    const int n = 300;
    for (int i = 0; i < n; i++) {
        // The third coordinate runs through 0 to 6 again and again, giving the summary a pattern
        // to compare.
        points.F4(static_cast<float>(i)).F4(0).F4(static_cast<float>(i % 7));
    }
    // Each triangle starts one point after the last, so 300 points give 298 polygons.
    for (int i = 0; i + 2 < n; i++) {
        pols.U2(3).VX(i).VX(i + 1).VX(i + 2);
    }
    const std::string good = koLwoBytes::Form(
        "LWO2", koLwoBytes().Chunk("TAGS", koLwoBytes().S0("a")).Chunk("PNTS", points).Chunk("POLS", pols));
    // Cut inside the polygon chunk, so the reader fails after a long read.
    const std::string cut = good.substr(0, good.size() - 7);

    // The expected texts are made before any thread starts, and afterwards they are only read.
    const std::string alone[2] = {LoadSummary(good), LoadSummary(cut)};
    ASSERT_NE(alone[0], "refused");
    ASSERT_EQ(alone[1], "refused");

    std::string got[2];
    // Each thread writes only its own entry of got, so no lock is needed. It stops at the first
    // summary that differs and keeps it, so the failure message shows what the load really gave.
    auto loads = [&](int which) {
        const std::string& bytes = which == 0 ? good : cut;
        // Forty rounds give the two loads many chances to overlap.
        for (int i = 0; i < 40; i++) {
            const std::string summary = LoadSummary(bytes);
            if (summary != alone[which]) {
                got[which] = summary;
                return;
            }
        }
        got[which] = alone[which];
    };
    std::thread first(loads, 0);
    std::thread second(loads, 1);
    // Both joins must come before got is read, since they make the threads' writes visible here.
    first.join();
    second.join();
    EXPECT_EQ(got[0], alone[0]);
    EXPECT_EQ(got[1], alone[1]);
}

}  // namespace
