// Whole-sample decoding as a real-time factor (seconds of sound decoded per
// second of work, the "rtf" counter): Ogg Vorbis through the engine's
// loader beside libvorbisfile, and MS-ADPCM WAVE through the engine's loader
// and decoder beside libsndfile, each pair on the same bytes. No device is
// open, so nothing goes to OpenAL.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sound/SoundSystemLocal.h"
#include "support/OggEncoder.h"
#include "support/TestServices.h"

namespace {

// The lengths in seconds serve twice: they size the encoded signals and output buffers, and they
// are the amount of sound each pass reports as decoded. Changing one therefore keeps its real-time
// factor correct.
constexpr int OGG_RATE = 44100;
constexpr int OGG_SECONDS = 10;
constexpr int ADPCM_RATE = 22050;
constexpr int ADPCM_SECONDS = 30;

// Music-like test signal: two tones and a little noise.
float Signal(int i, int channel, int rate) {
    const double t = double(i) / rate;
    // The tones and noise peak at 0.3 + 0.2 + 0.02 = 0.52, well inside full scale. The noise uses
    // wrapping unsigned arithmetic, so it is repeatable: i = 0 leaves 345 after the modulo, which
    // becomes -0.31 and then -0.0062.
    return float(0.3 * sin(2 * M_PI * 220.0 * t * (channel + 1)) + 0.2 * sin(2 * M_PI * 1375.0 * t) +
                 0.02 * ((i * 1103515245u + 12345u) % 1000 / 500.0 - 1.0));
}

// libsndfile writes a standard MS-ADPCM WAVE file of the signal.
std::string EncodeAdpcm() {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/tw_bench_adpcm_XXXXXX";
    const int fd = mkstemp(path);
    // Only the unique name is wanted; libsndfile opens the file again by path.
    close(fd);
    SF_INFO info = {};
    info.samplerate = ADPCM_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    std::vector<float> samples(size_t(ADPCM_RATE) * ADPCM_SECONDS);
    for (size_t i = 0; i < samples.size(); i++) {
        samples[i] = Signal(int(i), 0, ADPCM_RATE);
    }
    sf_write_float(f, samples.data(), sf_count_t(samples.size()));
    // Closing completes the header and writes out the last block, so it must come before the file
    // is read back.
    sf_close(f);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(path);
    return bytes;
}

// Both strings are encoded by their initializers before the constructor body files them under the
// names that the engine loaders open. The library benchmarks read the same strings directly.
struct BenchData {
    koTestServices services;
    std::string ogg = EncodeOgg(2, OGG_RATE, OGG_RATE* OGG_SECONDS, 0.4f, Signal);
    std::string adpcm = EncodeAdpcm();
    BenchData() {
        services.files.files["bench/music.ogg"] = ogg;
        services.files.files["bench/speech.wav"] = adpcm;
    }
};

// The first call encodes both signals. Each benchmark calls this before its loop, which also makes
// sure the files exist when an engine loader asks for them.
BenchData& Data() {
    static BenchData data;
    return data;
}

// libsndfile and libvorbisfile read the bytes from memory.
struct memoryReader_t {
    // Borrowed, so the string must outlive the reader. The position stays between 0 and the
    // string's size, which MemRead relies on.
    const std::string* bytes;
    size_t pos;
};

sf_count_t MemLength(void* user) {
    return sf_count_t(static_cast<memoryReader_t*>(user)->bytes->size());
}
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    memoryReader_t* m = static_cast<memoryReader_t*>(user);
    const sf_count_t base =
        whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? sf_count_t(m->pos) : MemLength(user));
    // The target is clamped to the data: with 100 bytes and position 40, moving on by 80 lands on
    // 100. Any whence other than SEEK_SET and SEEK_CUR counts from the end.
    m->pos = size_t(std::max<sf_count_t>(0, std::min<sf_count_t>(base + offset, MemLength(user))));
    return sf_count_t(m->pos);
}
sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
    memoryReader_t* m = static_cast<memoryReader_t*>(user);
    // Reads fall short at the end: at position 90 of 100, a request for 64 bytes gives 10, and the
    // next gives 0. The subtraction is unsigned and would wrap if the position passed the size.
    const size_t n = std::min(size_t(count), m->bytes->size() - m->pos);
    memcpy(ptr, m->bytes->data() + m->pos, n);
    m->pos += n;
    return sf_count_t(n);
}
sf_count_t MemWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t MemTell(void* user) {
    return sf_count_t(static_cast<memoryReader_t*>(user)->pos);
}

size_t OvRead(void* ptr, size_t size, size_t count, void* user) {
    // The result counts items, as fread does, not bytes; a size of zero divides by one instead.
    return size_t(MemRead(ptr, sf_count_t(size * count), user)) / (size ? size : 1);
}
int OvSeek(void* user, ogg_int64_t offset, int whence) {
    MemSeek(sf_count_t(offset), whence, user);
    // Vorbisfile wants a status like that of fseek, with 0 for success, rather than the new
    // position that MemSeek returns.
    return 0;
}
long OvTell(void* user) {
    return long(MemTell(user));
}

void ReportRealTime(benchmark::State& state, double secondsPerIteration) {
    // The counter is multiplied by the iterations and divided by the measured time: 10 seconds of
    // sound decoded 100 times in 2 seconds reports 500.
    state.counters["rtf"] =
        benchmark::Counter(secondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ogg_EngineLoader(benchmark::State& state) {
    BenchData& d = Data();
    for (auto _ : state) {
        // A new sample for each pass means nothing decoded earlier is reused; its construction and
        // destruction are measured with the load.
        koSoundSample sample("bench/music");
        if (!sample.LoadOgg("bench/music.ogg")) {
            state.SkipWithError("engine refused the Ogg file");
            return;
        }
        benchmark::DoNotOptimize(sample.buffers[0].buffer);
    }
    (void)d;
    ReportRealTime(state, OGG_SECONDS);
}

void BM_Ogg_Vorbisfile(benchmark::State& state) {
    BenchData& d = Data();
    // Four bytes per frame, for two channels of 16 bits, make 1764000 bytes, plus some slack.
    std::vector<char> out(size_t(OGG_RATE) * OGG_SECONDS * 4 + 65536);
    for (auto _ : state) {
        memoryReader_t m = {&d.ogg, 0};
        OggVorbis_File vf;
        // No close callback, because the bytes belong to BenchData and ov_clear must not release
        // them.
        ov_callbacks callbacks = {OvRead, OvSeek, nullptr, OvTell};
        if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) {
            state.SkipWithError("libvorbisfile refused the Ogg file");
            return;
        }
        size_t total = 0;
        int section = 0;
        long got;
        // One call yields at most 4096 bytes of signed 16-bit little-endian sound, so the loop
        // gathers pieces. Zero marks the end and a negative value an error; both stop it.
        while ((got = ov_read(&vf, out.data() + total, int(std::min<size_t>(4096, out.size() - total)), 0, 2,
                              1, &section)) > 0) {
            total += size_t(got);
        }
        benchmark::DoNotOptimize(total);
        ov_clear(&vf);
    }
    ReportRealTime(state, OGG_SECONDS);
}

void BM_Adpcm_EngineLoader(benchmark::State& state) {
    // Called only for its effect of registering the WAVE file.
    Data();
    for (auto _ : state) {
        koSoundSample sample("bench/speech");
        if (!sample.LoadWav("bench/speech.wav")) {
            state.SkipWithError("engine refused the ADPCM file");
            return;
        }
        // The upload step decodes; with no device open it stops there.
        sample.CreateOpenALBuffer();
        benchmark::DoNotOptimize(sample.buffers[0].buffer);
    }
    ReportRealTime(state, ADPCM_SECONDS);
}

void BM_Adpcm_Sndfile(benchmark::State& state) {
    BenchData& d = Data();
    // The spare second leaves room for the padding that fills the last ADPCM block.
    std::vector<short> out(size_t(ADPCM_RATE) * (ADPCM_SECONDS + 1));
    for (auto _ : state) {
        memoryReader_t m = {&d.adpcm, 0};
        SF_VIRTUAL_IO io = {MemLength, MemSeek, MemRead, MemWrite, MemTell};
        // Zeroed because libsndfile expects a cleared format field when opening for reading.
        SF_INFO info = {};
        SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
        if (f == nullptr) {
            state.SkipWithError("libsndfile refused the ADPCM file");
            return;
        }
        benchmark::DoNotOptimize(sf_read_short(f, out.data(), sf_count_t(out.size())));
        sf_close(f);
    }
    ReportRealTime(state, ADPCM_SECONDS);
}

}  // namespace

BENCHMARK(BM_Ogg_EngineLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ogg_Vorbisfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adpcm_EngineLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adpcm_Sndfile)->Unit(benchmark::kMillisecond);
