// Sample files through the loaders: every format's length, the refusals of
// damaged files, the decoders and the built-in tone.

#include <AL/al.h>

#include <cmath>
#include <cstring>

#include "SoundFixture.h"
#include "support/OggEncoder.h"

namespace {

// Encodes 16-bit mono samples as MS-ADPCM blocks with the first coefficient
// pair (the previous sample as prediction), as an encoder of this format does.
std::string EncodeAdpcm(const std::vector<int16_t>& x, int blockAlign, int samplesPerBlock) {
    // Indexed by the four-bit code and scaled by 256: an entry under 256 shrinks the step after a
    // small error, a larger one grows it. Codes 8 to 15 are the negative nibbles -8 to -1.
    static const int adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  768, 614, 512, 409, 307, 230, 230, 230};
    std::string out;
    // Only whole blocks are encoded; samples left over at the end are dropped, so callers pass a
    // multiple of samplesPerBlock.
    for (size_t start = 0; start + samplesPerBlock <= x.size(); start += size_t(samplesPerBlock)) {
        std::string block(1, '\0');
        // Each block starts again from the smallest step, 16, and has to grow it to follow a steep
        // signal. The decoder needs nothing from the block before.
        int delta = 16;
        int s2 = x[start];
        int s1 = x[start + 1];
        // The newer sample is stored before the older one, though the decoder puts out the older
        // first. With the predictor byte this makes a 7-byte mono header.
        block += LE16(delta) + LE16(uint16_t(s1)) + LE16(uint16_t(s2));
        int byte = 0;
        for (int i = 2; i < samplesPerBlock; i++) {
            // The error is taken against the decoded previous value, not the original sample. The
            // encoder thus follows what the decoder will have, and rounding errors don't add up
            // along the block.
            const int error = x[start + size_t(i)] - s1;
            int nibble = int(lround(double(error) / delta));
            // A signed nibble holds -8 to 7; a larger jump is cut off here and caught up over the
            // next samples.
            nibble = nibble < -8 ? -8 : (nibble > 7 ? 7 : nibble);
            int v = s1 + nibble * delta;
            v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
            s2 = s1;
            s1 = v;
            const int code = nibble & 0x0F;
            const int product = adapt[code] * delta;
            // 4096 / 256 is 16, so this is product / 256 with a floor of 16. Code 7 at step 16
            // gives 614 * 16 = 9824, and the next step is 38.
            delta = product >= 4096 ? product / 256 : 16;
            // The first coded sample has the even index 2, so even indexes fill the high half of a
            // byte and odd ones complete it.
            if ((i & 1) == 0) {
                byte = code << 4;
            } else {
                block += char(byte | code);
            }
        }
        // Two samples live in the header, so an odd samplesPerBlock leaves an odd number of
        // nibbles and a half-filled last byte to write.
        if ((samplesPerBlock & 1) != 0) {
            block += char(byte);
        }
        // Pads the block to its fixed size. For 1012 samples nothing is added: 7 header bytes and
        // 1010 / 2 = 505 bytes of nibbles make 512.
        block.resize(size_t(blockAlign), '\0');
        out += block;
    }
    return out;
}

// The cast drops the fraction, and the amplitude must stay within 16 bits.
std::vector<int16_t> Sine(int frames, double period, double amplitude) {
    std::vector<int16_t> out;
    for (int i = 0; i < frames; i++) {
        out.push_back(int16_t(amplitude * sin(2.0 * M_PI * i / period)));
    }
    return out;
}

// Copies the first block only, which is enough where a sample's sound lies in a single block.
// bufferSize counts bytes, hence the division by two.
std::vector<int16_t> BlockSamples(const koSoundSample& s) {
    const int16_t* p = static_cast<const int16_t*>(s.buffers[0].buffer);
    return std::vector<int16_t>(p, p + s.buffers[0].bufferSize / 2);
}

// A RoQ file: the signature header, then the given chunks.
std::string RoQ(const std::string& chunks) {
    return LE16(0x1084) + LE32(0xffffffff) + LE16(30) + chunks;
}

// Writes just the 8-byte chunk header. The data is taken for its size alone, so the caller must
// append the same bytes after it.
std::string RoQChunk(int id, const std::string& data, int argument) {
    return LE16(id) + LE32(uint32_t(data.size())) + LE16(argument);
}

class SoundSampleTest : public koSoundTest {};

}  // namespace

TEST_F(SoundSampleTest, EveryFormatLoadsWithItsLength) {
    Start();
    // Three whole blocks of 1012 samples, so the encoder drops nothing and the decoded length can
    // match exactly.
    const std::vector<int16_t> sine = Sine(1012 * 3, 200.0, 8000.0);
    Put("sound/pcm_mono.wav", PcmWav(1, 22050, 16, 1000));
    Put("sound/pcm_stereo.wav", PcmWav(2, 44100, 16, 777));
    Put("sound/adpcm.wav",
        Riff(Chunk("fmt ", AdpcmFormat(1, 22050, 512, 1012)) + Chunk("data", EncodeAdpcm(sine, 512, 1012))));
    Put("sound/music.ogg", EncodeOgg(2, 44100, 30000));
    Put("sound/mono.ogg", EncodeOgg(1, 22050, 5000));
    // A mono chunk of 300 bytes and another of 20: 320 frames at 22050 Hz.
    Put("video/intro.roq", RoQ(RoQChunk(0x1020, std::string(300, '\x05'), 0) + std::string(300, '\x05') +
                               RoQChunk(0x1001, "", 0) + RoQChunk(0x1020, std::string(20, '\x85'), 100) +
                               std::string(20, '\x85')));
    // Names are given both with and without an extension, and each must reach its own format's
    // loader. playLength counts frames, not single samples: the stereo file of 777 frames reports
    // 777.
    const struct {
        const char* name;
        int playLength;
        int channels;
        int rate;
    } cases[] = {
        {"sound/pcm_mono", 1000, 1, 22050},  {"sound/pcm_stereo.wav", 777, 2, 44100},
        {"sound/adpcm", 3 * 1012, 1, 22050}, {"sound/music", 30000, 2, 44100},
        {"sound/mono", 5000, 1, 22050},      {"video/intro.roq", 320, 1, 22050},
    };
    for (const auto& c : cases) {
        const koSoundSample* s = soundSystemLocal.LoadSample(c.name);
        EXPECT_FALSE(s->IsDefault()) << c.name;
        EXPECT_EQ(s->playLength, c.playLength) << c.name;
        EXPECT_EQ(s->NumChannels(), c.channels) << c.name;
        EXPECT_EQ(s->SampleRate(), c.rate) << c.name;
        EXPECT_NE(s->openalBuffer, 0u) << c.name;
        EXPECT_EQ(s->timestamp, 100) << c.name;
    }
    // The message after << is built only when the check fails, so warnings[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings[0];

    // The ADPCM chain decodes back to the sine it was made from.
    const std::vector<int16_t> decoded = BlockSamples(*soundSystemLocal.LoadSample("sound/adpcm"));
    ASSERT_EQ(decoded.size(), sine.size());
    int worst = 0;
    for (size_t i = 0; i < sine.size(); i++) {
        worst = std::max(worst, std::abs(decoded[i] - sine[i]));
    }
    // The bound leaves room for the start of a block. The sine climbs by up to 8000 * 2 * pi /
    // 200, about 251 a sample, but the first step of 16 can follow by at most 7 * 16 = 112, so the
    // decoded wave lags until the step has grown.
    EXPECT_LT(worst, 600);
}

// Samples share one bound on decoded sound, whatever their format: the one
// that would pass it warns naming its file and plays the tone, and a freed
// sample gives its bytes back.
TEST_F(SoundSampleTest, AllSamplesTogetherHoldABoundedAmountOfSound) {
    Start();
    Put("sound/a.wav", PcmWav(1, 22050, 16, 1000));
    Put("sound/b.ogg", EncodeOgg(1, 22050, 1000));
    Put("sound/c.wav", PcmWav(1, 22050, 16, 1000));
    // The limit is static and shared with the other tests, so it is kept here and put back at the
    // end.
    const int64_t keepLimit = koSoundSample::sampleMemoryLimit;
    // The bound is set relative to what is already held, so other loaded samples don't upset the
    // sums. a and b take 2000 bytes each, 4000 of the 5000; c would bring it to 6000.
    koSoundSample::sampleMemoryLimit = koSoundSample::SampleMemoryHeld() + 5000;
    koSoundSample* a = soundSystemLocal.LoadSample("sound/a");
    const koSoundSample* b = soundSystemLocal.LoadSample("sound/b");
    EXPECT_FALSE(a->IsDefault());
    EXPECT_FALSE(b->IsDefault());
    EXPECT_TRUE(services.common.warnings.empty());
    koSoundSample* c = soundSystemLocal.LoadSample("sound/c");
    EXPECT_TRUE(c->IsDefault());
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_NE(services.common.warnings[0].find("sound/c.wav: 2000 bytes of sound would pass the " +
                                               std::to_string(koSoundSample::sampleMemoryLimit) +
                                               " bytes all samples may hold together"),
              std::string::npos)
        << services.common.warnings[0];

    // With its 8192-byte tone, c has pushed the total well past the limit, so freeing a alone
    // would not make room. After both are freed, b's 2000 bytes and d's 2000 fit again.
    a->FreeData();
    c->FreeData();  // the tone it plays counts too
    services.common.Clear();
    Put("sound/d.wav", PcmWav(1, 22050, 16, 1000));
    EXPECT_FALSE(soundSystemLocal.LoadSample("sound/d")->IsDefault());
    EXPECT_TRUE(services.common.warnings.empty());
    koSoundSample::sampleMemoryLimit = keepLimit;
}

TEST_F(SoundSampleTest, HandDecodedAdpcmBlocksMatch) {
    // Three 9-byte mono blocks of six frames each; the values are worked out by hand.
    koWaveFile::waveFmt_t format = {};
    // Nine bytes to a block: a 7-byte header and two bytes of nibbles. The header holds two
    // samples and the nibbles four, hence six frames. The extra size of 32 is two 16-bit counts
    // and seven pairs of 16-bit coefficients.
    format.basic = {2, 1, 22050, 0, 9, 4};
    format.extraSize = 32;
    format.extra.adpcm.samplesPerBlock = 6;
    format.extra.adpcm.numCoef = 7;
    const int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                 {240, 0}, {460, -208}, {392, -232}};
    for (int i = 0; i < 7; i++) {
        format.extra.adpcm.aCoef[i] = {coefs[i][0], coefs[i][1]};
    }
    // Null means the format was accepted. It is checked before any decoding, as the block sizes
    // below depend on these fields.
    ASSERT_EQ(koSoundSample::CheckFormat(format), nullptr);
    // predictor, delta, sample 1, sample 2, then two bytes of nibbles; the
    // second block's predictor 9 counts as 6, the third clamps both ways.
    const std::string blocks = std::string(1, '\0') + LE16(16) + LE16(100) + LE16(50) + "\x12\xF7" +
                               std::string(1, '\x09') + LE16(1000) + LE16(30000) + LE16(29000) + "\x70\x07" +
                               std::string(1, '\0') + LE16(3000) + LE16(32000) + LE16(0) + "\x77\x88" +
                               "tail";
    // 31 bytes hold three whole blocks of 9; the 4 bytes of "tail" don't make a block and are left
    // out. 3 blocks * 6 frames * 2 bytes = 36.
    ASSERT_EQ(koSoundSample::MSADPCMDecodedSize(format, int(blocks.size())), 36);
    std::vector<int16_t> out(18);
    koSoundSample::DecodeMSADPCM(format, reinterpret_cast<const uint8_t*>(blocks.data()), int(blocks.size()),
                                 out.data());
    // First block: 100 + 1 * 16 = 116, then 116 + 2 * 16 = 148, and the step stays at its floor of
    // 16. Second block: (30000 * 392 - 29000 * 232) / 256 = 19656, plus 7 * 1000 = 26656. Its
    // fifth value is -841624 / 256 = -3287.6, kept as -3287, so the division must round toward
    // zero; a right shift would give -3288. Third block: 32000 + 7 * 3000 = 53000 is held at
    // 32767.
    const std::vector<int16_t> expected = {50,    100,   116,   148, 132,   244,   29000, 30000,  26656,
                                           13629, -3287, -3839, 0,   32000, 32767, 32767, -32768, -32768};
    EXPECT_EQ(out, expected);
}

TEST_F(SoundSampleTest, DefaultToneIsExact) {
    Start();
    // There is no such file, so the loader falls back to the built-in tone.
    const koSoundSample* s = soundSystemLocal.LoadSample("sound/nothing_here");
    ASSERT_TRUE(s->IsDefault());
    // This is 32 bits of ones held as a positive 64-bit number; a sign-extended -1 would fail
    // here.
    EXPECT_EQ(s->timestamp, 4294967295LL);
    EXPECT_EQ(s->playLength, 4096);
    EXPECT_EQ(s->BufferSize(), 8192);
    EXPECT_EQ(s->SampleRate(), 22050);
    EXPECT_EQ(s->NumChannels(), 1);
    // 4096 frames at 22050 Hz last 185.76 ms, and the length is not cut down to 185.
    EXPECT_EQ(s->LengthInMsec(), 186);
    const std::vector<int16_t> tone = BlockSamples(*s);
    ASSERT_EQ(tone.size(), 4096u);
    for (int k = 0; k < 2048; k++) {
        // The tone is made in pairs: the sine is taken at the even index and written twice. A
        // period is 64 samples, so the peak falls at 16 and the trough at 48.
        const int16_t v = int16_t(16384.0 * sin(2.0 * M_PI * (2 * k) / 64.0));
        ASSERT_EQ(tone[size_t(2 * k)], v) << k;
        ASSERT_EQ(tone[size_t(2 * k + 1)], v) << k;
    }
    EXPECT_EQ(tone[16], 16384);
    EXPECT_EQ(tone[48], -16384);
    // The same data went into the OpenAL buffer.
    ALint size = 0, frequency = 0;
    alGetBufferi(s->openalBuffer, AL_SIZE, &size);
    alGetBufferi(s->openalBuffer, AL_FREQUENCY, &frequency);
    EXPECT_EQ(size, 8192);
    EXPECT_EQ(frequency, 22050);
    // The tone has no amplitude file and reports full loudness.
    EXPECT_FLOAT_EQ(s->GetAmplitude(100), 1.0f);
}

TEST_F(SoundSampleTest, DamagedFilesWarnAndPlayTheTone) {
    Start();
    const std::string pcmFmt = BasicFormat(1, 1, 22050, 2, 16);
    // Each file breaks one rule and is otherwise well formed enough to reach that check. A mono
    // ADPCM block of 16 bytes has 9 bytes after its header, so 2 + 18 = 20 samples at most, not
    // 100. A stereo block needs 14 bytes for its headers alone, so 10 is too short. In the xma2
    // case the data is there, but the zeroed extra fields announce no blocks.
    const struct {
        const char* name;
        std::string file;
        const char* warning;
    } cases[] = {
        {"eight_bit", PcmWav(1, 22050, 8, 100), "LoadWav( sound/eight_bit.wav ) : Not a 16 bit PCM wav file"},
        {"no_fmt", Riff(Chunk("data", "abcd")), "No format chunk"},
        {"short_fmt", Riff(Chunk("fmt ", pcmFmt.substr(0, 12)) + Chunk("data", "ab")),
         "Format chunk too small"},
        {"block_align_0", Riff(Chunk("fmt ", BasicFormat(1, 1, 22050, 0, 16)) + Chunk("data", "abcd")),
         "Block align is 0"},
        {"six_channels", Riff(Chunk("fmt ", BasicFormat(1, 6, 22050, 12, 16)) + Chunk("data", "abcd")),
         "Unsupported channel count"},
        {"rate_0", Riff(Chunk("fmt ", BasicFormat(1, 1, 0, 2, 16)) + Chunk("data", "abcd")),
         "Unsupported sample rate"},
        {"adpcm_too_many_samples",
         Riff(Chunk("fmt ", AdpcmFormat(1, 22050, 16, 100)) + Chunk("data", std::string(32, '\0'))),
         "ADPCM samples per block do not fit the block align"},
        {"adpcm_short_block",
         Riff(Chunk("fmt ", AdpcmFormat(2, 22050, 10, 2)) + Chunk("data", std::string(32, '\0'))),
         "ADPCM samples per block do not fit the block align"},
        {"adpcm_no_block", Riff(Chunk("fmt ", AdpcmFormat(1, 22050, 512, 1012)) + Chunk("data", "abc")),
         "No whole ADPCM block"},
        {"adpcm_wrong_extra",
         Riff(Chunk("fmt ", BasicFormat(2, 1, 22050, 512, 4) + LE16(30) + std::string(30, 0)) +
              Chunk("data", "")),
         "Incorrect number of coefficients in ADPCM file"},
        {"adpcm_fmt_cut", Riff(Chunk("fmt ", AdpcmFormat(1, 22050, 512, 1012).substr(0, 30))),
         "Format chunk too small"},
        {"ieee_float",
         Riff(Chunk("fmt ", BasicFormat(0xFFFF, 1, 22050, 4, 32) + LE16(22) + LE16(32) + LE32(4) +
                                std::string("\x03\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 16)) +
              Chunk("data", "abcd")),
         "Unsupported Extensible format"},
        {"unknown_tag", Riff(Chunk("fmt ", BasicFormat(0x55, 1, 22050, 2, 16)) + Chunk("data", "ab")),
         "Unknown wave format tag"},
        {"xma2",
         Riff(Chunk("fmt ", BasicFormat(0x166, 1, 22050, 2, 16) + LE16(34) + std::string(34, 0)) +
              Chunk("data", "abcd")),
         "No data blocks in file"},
    };
    for (const auto& c : cases) {
        // Warnings are cleared for each case, so a match can't come from an earlier file.
        services.common.Clear();
        Put(std::string("sound/") + c.name + ".wav", c.file);
        const koSoundSample* s = soundSystemLocal.LoadSample((std::string("sound/") + c.name).c_str());
        EXPECT_TRUE(s->IsDefault()) << c.name;
        // 4096 frames is the length of the tone, so none of the damaged file's own length has
        // remained.
        EXPECT_EQ(s->playLength, 4096) << c.name;
        EXPECT_TRUE(Warned(c.warning))
            << c.name << ": "
            << (services.common.warnings.empty() ? "no warning" : services.common.warnings[0]);
    }
}

TEST_F(SoundSampleTest, RiffFilesThatLieAboutSizes) {
    Start();
    const std::string fmt = Chunk("fmt ", BasicFormat(1, 1, 22050, 2, 16));
    const std::string data = Chunk("data", std::string(20, 'x'));
    std::string past = Riff(fmt + data);
    // The data chunk is last and holds 20 bytes, so its 4-byte size field begins 24 bytes before
    // the end.
    past.replace(past.size() - 24, 4, LE32(0x7ffffff0));  // data chunk claims 2 GB
    std::string manyChunks = fmt;
    // The format chunk and 32 empty ones make 33, so the limit is passed before the data chunk is
    // even reached.
    for (int i = 0; i < 32; i++) {
        manyChunks += Chunk("junk", "");
    }
    std::string thirtyTwo = fmt + data;
    // Format, data and 30 empty chunks make exactly 32, the largest number still accepted.
    for (int i = 0; i < 30; i++) {
        thirtyTwo += Chunk("junk", "");
    }
    // The difference that matters is whether the chunk with the wrong size is needed. Unread
    // trailing chunks may claim what they like, and a data chunk is cut to the bytes that exist,
    // but a wrong file header or too many chunks refuse the whole file.
    const struct {
        const char* name;
        std::string file;
        const char* warning;  // null: loads
    } cases[] = {
        // A data chunk claiming more than the file holds plays what it holds.
        {"past_end", past, nullptr},
        // A chunk that is not read may run past the end: a cut trailing list.
        {"list_cut", Riff(fmt + data + "LIST" + LE32(1000) + "INFOISFT"), nullptr},
        {"smpl_cut", Riff(fmt + data + "smpl" + LE32(60) + std::string(20, '\0')), nullptr},
        {"not_riff", "RIFX" + Riff(fmt).substr(4), "Header is not RIFF WAVE in sound/not_riff.wav"},
        {"tiny_riff", "RIFF" + LE32(2) + "WAVE", "Header is not RIFF WAVE"},
        {"chunks_33", Riff(manyChunks + data), "More than 32 chunks in sound/chunks_33.wav"},
        {"chunks_32", Riff(thirtyTwo), nullptr},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        Put(std::string("sound/") + c.name + ".wav", c.file);
        const koSoundSample* s = soundSystemLocal.LoadSample((std::string("sound/") + c.name).c_str());
        if (c.warning == nullptr) {
            // 20 bytes of 16-bit mono are 10 frames, whichever way the file lies about its sizes.
            EXPECT_EQ(s->playLength, 10) << c.name;
            EXPECT_TRUE(services.common.warnings.empty()) << c.name;
        } else {
            EXPECT_TRUE(s->IsDefault()) << c.name;
            EXPECT_TRUE(Warned(c.warning)) << c.name;
        }
    }
}

TEST_F(SoundSampleTest, OggAndRoQFailuresAndTheSearchOrder) {
    Start();
    // An Ogg file shadows a WAVE file of the same base name.
    Put("sound/both.ogg", EncodeOgg(1, 22050, 2000));
    // The two lengths differ, 2000 against 10, so the number alone tells which file was played.
    Put("sound/both.wav", PcmWav(1, 22050, 16, 10));
    EXPECT_EQ(soundSystemLocal.LoadSample("sound/both")->playLength, 2000);
    // A broken Ogg file warns, then the WAVE file of the same name replaces its tone.
    Put("sound/broken.ogg", "OggS not really");
    Put("sound/broken.wav", PcmWav(1, 22050, 16, 10));
    const koSoundSample* broken = soundSystemLocal.LoadSample("sound/broken");
    EXPECT_TRUE(Warned("LoadOgg( sound/broken.ogg ) : failed to decode Ogg Vorbis"));
    EXPECT_EQ(broken->playLength, 10);
    // One buffer means the tone's block was replaced; had the WAVE data been added behind it,
    // there would be two.
    EXPECT_EQ(broken->buffers.Num(), 1);
    // RoQ: no audio is no sample; mixed channel counts are refused.
    Put("sound/silent.roq", RoQ(RoQChunk(0x1001, "abcdef", 0) + "abcdef"));
    EXPECT_TRUE(soundSystemLocal.LoadSample("sound/silent.roq")->IsDefault());
    // The first audio chunk is mono and the second stereo, each valid alone.
    Put("sound/mixed.roq", RoQ(RoQChunk(0x1020, "ab", 0) + "ab" + RoQChunk(0x1021, "abcd", 0) + "abcd"));
    EXPECT_TRUE(soundSystemLocal.LoadSample("sound/mixed.roq")->IsDefault());
    EXPECT_TRUE(Warned("LoadRoQ( sound/mixed.roq ) : mixed mono/stereo RoQ audio chunks"));
    // A stereo chunk: predictors from the argument's bytes, steps squared.
    Put("sound/stereo.roq", RoQ(RoQChunk(0x1021, "\x02\x83\x01", 0x0102) + "\x02\x83\x01"));
    const koSoundSample* stereo = soundSystemLocal.LoadSample("sound/stereo.roq");
    // The argument's high byte starts the left channel at 0x0100 and its low byte the right at
    // 0x0200. Byte 0x02 adds 2 * 2 = 4; 0x83 has its top bit set and so subtracts 3 * 3 = 9. The
    // third byte has no partner for a whole stereo frame and gives no sample.
    EXPECT_EQ(BlockSamples(*stereo), (std::vector<int16_t>{0x0100 + 4, 0x0200 - 9}));
    // A RoQ file is the last resort of a plain name.
    Put("sound/cut.roq", RoQ(RoQChunk(0x1020, "\x01\x02", 0) + "\x01\x02"));
    // One byte of mono data makes one sample, so two bytes give two frames.
    EXPECT_EQ(soundSystemLocal.LoadSample("sound/cut")->playLength, 2);
}

// Comment headers that lie about their lengths, in pages that are otherwise
// sound, and streams cut or shifted inside their headers: each is refused
// before the decoder allocates or frees by them.
TEST_F(SoundSampleTest, OggHeadersThatDoNotFitTheirBytesAreRefused) {
    Start();
    // One good stream is the base for the cut and the shifted case, and it is loaded unchanged at
    // the end.
    const std::string sound = EncodeOgg(1, 22050, 2000);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"comments_7fffffff", EncodeOggWithComment(OGG_COMMENT_COUNT, 0x7fffffff)},
        {"comments_20000002", EncodeOggWithComment(OGG_COMMENT_COUNT, 0x20000002)},
        {"vendor_50000000", EncodeOggWithComment(OGG_VENDOR_LENGTH, 0x50000000)},
        {"cut_in_headers", sound.substr(0, 100)},
        {"bytes_before_first_page", "junk" + sound},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("sound/") + c.name;
        Put(name + ".ogg", c.file);
        const koSoundSample* s = soundSystemLocal.LoadSample(name.c_str());
        EXPECT_TRUE(s->IsDefault()) << c.name;
        EXPECT_TRUE(Warned("LoadOgg( " + name + ".ogg ) : failed to decode Ogg Vorbis")) << c.name;
    }
    // Shows that the encoder's output is accepted as it is, so the refusals above come from the
    // changes made to it.
    Put("sound/sound.ogg", sound);
    EXPECT_EQ(soundSystemLocal.LoadSample("sound/sound")->playLength, 2000);
}

TEST_F(SoundSampleTest, LocalizedVoicesShadowTheGenericOne) {
    Start();
    Put("sound/vo/greet.wav", PcmWav(1, 22050, 16, 10));
    // The three files have lengths of 10, 20 and 3000, so playLength tells which one was found.
    // The vo_french folder comes first, then vo/french, then the generic file.
    Put("sound/vo/french/greet.wav", PcmWav(1, 22050, 16, 20));
    Put("sound/vo_french/greet.ogg", EncodeOgg(1, 22050, 3000));
    // The language has to be set before the first load, because the file is chosen while loading.
    Set("sys_lang", "french");
    EXPECT_EQ(soundSystemLocal.LoadSample("sound/vo/greet")->playLength, 3000);
    services.files.files.erase("sound/vo_french/greet.ogg");
    // The sample was loaded already, so it is told to read its file again. With the first choice
    // gone, the search falls to vo/french.
    soundSystemLocal.LoadSample("sound/vo/greet")->LoadResource();
    EXPECT_EQ(soundSystemLocal.LoadSample("sound/vo/greet")->playLength, 20);
}

TEST_F(SoundSampleTest, AmplitudeTrack) {
    Start();
    Put("sound/talk.wav", PcmWav(1, 22050, 16, 44100));  // 2 seconds
    std::string amp;
    // 120 values over 2 seconds are 60 a second. Values above 127 may turn negative as char but
    // must be read back as unsigned bytes.
    for (int i = 0; i < 120; i++) {
        amp += char(i * 2);
    }
    Put("sound/talk.amp", amp);
    const koSoundSample* s = soundSystemLocal.LoadSample("sound/talk");
    // 1000 ms falls on value 60, which holds 60 * 2 = 120, scaled by 255.
    EXPECT_FLOAT_EQ(s->GetAmplitude(1000), 120.0f / 255.0f);
    // Times past the end of the track or before its start give silence; they must not index
    // outside the values.
    EXPECT_FLOAT_EQ(s->GetAmplitude(5000), 0.0f);
    EXPECT_FLOAT_EQ(s->GetAmplitude(-1), 0.0f);
}

// A generated sample is written beside its name and takes it only whole: a
// failed write (a full disk) is said and leaves the last one.
TEST_F(SoundSampleTest, AFailedWriteOfAGeneratedSampleKeepsTheLastOne) {
    Start();
    Put("sound/src.wav", PcmWav(2, 22050, 16, 300));
    // Stands for an earlier good result. Its text is no valid sample, so any write over it would
    // show.
    Put("generated/sound/src.kowav", "the last one");
    // Failure is switched on only around the write, so the files set up above and the checks below
    // are not affected.
    services.files.failWrittenFiles = true;
    koSoundSample_OpenAL::WriteAllSamples("sound/src");
    services.files.failWrittenFiles = false;
    EXPECT_EQ(services.files.files["generated/sound/src.kowav"], "the last one");
    // The two are the source and the old generated file; a third would be the partly written one.
    EXPECT_EQ(services.files.files.size(), 2u) << "a temporary file was left";
    EXPECT_EQ(services.common.warnings, std::vector<std::string>{"Couldn't write generated/sound/src.kowav"});
}

TEST_F(SoundSampleTest, GeneratedSamplesRoundTripAndDamagedOnesAreRefused) {
    Start();
    Put("sound/src.wav", PcmWav(2, 22050, 16, 300));
    // Made directly and loaded by LoadWav, this sample does not go through the sound system's
    // lookup, so it can serve as the reference for the copy.
    koSoundSample source("sound/src");
    ASSERT_TRUE(source.LoadWav("sound/src.wav"));
    koFile* f = services.files.OpenFileWrite("generated/sound/gen.kowav", nullptr);
    source.WriteGeneratedSample(f);
    services.files.CloseFile(f);
    const std::string kowav = services.files.files["generated/sound/gen.kowav"];
    // magic, time stamp, flag, begin, length, a 16-byte format, amplitude count, total, block count, block
    // header
    ASSERT_EQ(kowav.size(), size_t(4 + 8 + 1 + 4 + 4 + 16 + 4 + 4 + 4 + 8 + 1200));
    // No sound/gen.wav exists, so the sample can only have come from the generated file.
    const koSoundSample* gen = soundSystemLocal.LoadSample("sound/gen");
    EXPECT_EQ(gen->playLength, 300);
    EXPECT_EQ(gen->NumChannels(), 2);
    EXPECT_EQ(BlockSamples(*gen), BlockSamples(source));

    // The amplitude count lies at offset 37 and the block count 8 bytes later at 45, after the
    // total. A block header holds the number of samples and then the size, so the first block's
    // size is at blocksAt + 8. The format record is the 16 bytes before countAt.
    const size_t countAt = 4 + 8 + 1 + 4 + 4 + 16;
    const size_t blocksAt = countAt + 8;
    // The replacement has the length of the string passed in, so the file keeps its size and later
    // fields stay in place.
    auto patched = [&](size_t at, const std::string& bigEndian) {
        std::string out = kowav;
        out.replace(at, bigEndian.size(), bigEndian);
        return out;
    };
    // A bare literal ends at its first zero byte, so "\x01\0\0\0" patches a single byte. As
    // numbers here are big-endian that is the highest one, and a block count of 1 becomes
    // 0x01000001. Where zeros must really be written, the length is given. The cut at 20 bytes
    // ends inside the length field.
    const struct {
        const char* name;
        std::string file;
        const char* warning;
    } cases[] = {
        {"cut", kowav.substr(0, 20), "file too short"},
        {"amplitude", patched(countAt, std::string("\x10\0\0\0", 4)), "amplitude count runs past the end"},
        {"no_blocks", patched(blocksAt, std::string(4, '\0')), "no data blocks"},
        {"many_blocks", patched(blocksAt, "\x01\0\0\0"), "block count runs past the end"},
        {"block_size", patched(blocksAt + 8, "\x01\0\0\0"), "block size runs past the end"},
        {"format", patched(countAt - 16, std::string("\x07\0", 2)), "bad format record"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        Put(std::string("generated/sound/") + c.name + ".kowav", c.file);
        const koSoundSample* s = soundSystemLocal.LoadSample((std::string("sound/") + c.name).c_str());
        EXPECT_TRUE(s->IsDefault()) << c.name;
        EXPECT_TRUE(Warned(c.warning)) << c.name;
    }
}

// XMA2 data is read into its blocks and refused at upload by an engine error;
// the cached sample is the tone afterwards.
TEST_F(SoundSampleTest, Xma2IsReadThenRefusedAtUpload) {
    Start();
    // The seek table is big-endian, unlike the rest of the file, which LE16 and LE32 write.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // three blocks of 4 bytes, the last taking the 2 left over
    auto xma2 = [&](uint32_t loopBegin, uint32_t loopLength, const std::string& seek) {
        // The extra fields add up to the 34 bytes announced before them. The 4 is the size of a
        // block in bytes and the final 3 the number of blocks.
        const std::string extra = LE16(1) + LE32(0) + LE32(0) + LE32(4) + LE32(0) + LE32(0) +
                                  LE32(loopBegin) + LE32(loopLength) + std::string(2, '\0') + LE16(3);
        return Riff(Chunk("fmt ", BasicFormat(0x166, 1, 22050, 2, 16) + LE16(34) + extra) +
                    Chunk("data", "aaaabbbbcc") + Chunk("seek", seek));
    };
    // The entries are running totals, not block lengths: each says how many samples have been
    // decoded by the end of its block.
    const std::string seek = be32(100) + be32(200) + be32(300);
    // In "cut", playing ends at 10 + 150 = 160, so the second block's total drops from 200 to 160
    // and the third block is not kept. In "short", 50 + 400 = 450 passes the 300 samples there
    // are, so the length shrinks to 300 - 50 = 250.
    const struct {
        const char* name;
        uint32_t loopBegin, loopLength;
        int playBegin, playLength;
        std::vector<int> blockSamples;
    } cases[] = {
        {"whole", 50, 250, 50, 250, {100, 200, 300}},
        {"cut", 10, 150, 10, 150, {100, 160}},
        {"short", 50, 400, 50, 250, {100, 200, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(std::string("sound/") + c.name + ".wav", xma2(c.loopBegin, c.loopLength, seek));
        // A sample loaded this way is only read, not uploaded, so its blocks can be inspected
        // before the engine error comes into play.
        koSoundSample s(c.name);
        ASSERT_TRUE(s.LoadWav(koStr((std::string("sound/") + c.name + ".wav").c_str())));
        EXPECT_EQ(s.playBegin, c.playBegin);
        EXPECT_EQ(s.playLength, c.playLength);
        std::vector<int> got;
        for (int i = 0; i < s.buffers.Num(); i++) {
            got.push_back(s.buffers[i].numSamples);
        }
        EXPECT_EQ(got, c.blockSamples);
        EXPECT_EQ(s.buffers[0].bufferSize, 4);
        // The 10 data bytes split into 4, 4 and 2. When the third block is dropped, the last one
        // kept is a full block.
        EXPECT_EQ(s.buffers[s.buffers.Num() - 1].bufferSize, c.blockSamples.size() == 3 ? 2 : 4);
    }

    services.common.Clear();
    // LoadSample goes on to the upload, which throws. The sample was already registered by then,
    // so the second call below finds it and gets the tone without another error.
    EXPECT_THROW(soundSystemLocal.LoadSample("sound/whole"), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(
        services.common.errors[0],
        "koSoundSample_OpenAL::CreateOpenALBuffer: could not decode XMA2 'sound/whole' to 16 bit format");
    EXPECT_TRUE(soundSystemLocal.LoadSample("sound/whole")->IsDefault());

    // Three blocks need three entries of 4 bytes. The first file has two and the second none; both
    // are refused while reading, so here a warning is enough and nothing is thrown.
    const struct {
        const char* name;
        std::string file;
        const char* warning;
    } damaged[] = {
        {"seek_short", xma2(0, 10, seek.substr(0, 8)), "Wrong number of entries in seek table"},
        {"seek_empty", xma2(0, 10, ""), "Wrong number of entries in seek table"},
    };
    for (const auto& c : damaged) {
        services.common.Clear();
        Put(std::string("sound/") + c.name + ".wav", c.file);
        const koSoundSample* s = soundSystemLocal.LoadSample((std::string("sound/") + c.name).c_str());
        EXPECT_TRUE(s->IsDefault()) << c.name;
        EXPECT_TRUE(Warned(c.warning)) << c.name;
    }
}

TEST_F(SoundSampleTest, NoSoundMakesTonesWithoutOpenAL) {
    // Set before Start, because that is where the device would be opened.
    Set("s_noSound", "1");
    Start();
    EXPECT_EQ(soundSystemLocal.GetOpenALDevice(), nullptr);
    Put("sound/real.wav", PcmWav(1, 22050, 16, 10));
    const koSoundSample* s = soundSystemLocal.LoadSample("sound/real");
    // The file exists and is valid, yet the tone takes its place: without a device the file's own
    // sound is not used.
    EXPECT_TRUE(s->IsDefault());
    EXPECT_EQ(s->playLength, 4096);
    // 0 is the value of no buffer, so nothing was created in OpenAL for it.
    EXPECT_EQ(s->openalBuffer, 0u);
}
