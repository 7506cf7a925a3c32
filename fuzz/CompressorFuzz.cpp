// Every decompressor over any stream. The first byte picks the scheme (low
// nibble) and whether the rest is a stream to decompress (bit 4 clear) or
// plain data to compress and decompress again, which must give the data back
// (bit 4 set). Streams carry no end marker: decompression asks for up to 16
// bytes per stream byte (at most 64 KB) in a few reads.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "framework/Compressor.h"
#include "framework/File.h"

namespace {

std::string Decompress(koFuzzCompressorAlloc alloc, const std::string& packed, int want) {
    koFile_Memory source("in", packed.data(), static_cast<int>(packed.size()));
    std::unique_ptr<koCompressor> c(alloc());
    c->Init(&source, false, 8);
    std::string out;
    static char chunk[16384];
    while (want > 0) {
        const int n = want < static_cast<int>(sizeof(chunk)) ? want : static_cast<int>(sizeof(chunk));
        const int got = c->Read(chunk, n);
        if (got < 0 || got > n) {
            std::abort();  // a read never claims more than it was asked for
        }
        out.append(chunk, static_cast<size_t>(got));
        if (got < n) {
            break;
        }
        want -= n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    koFuzzInput in(data, size);
    const int mode = in.Byte();
    const koFuzzCompressorAlloc alloc = fuzzCompressorSchemes[(mode & 15) % FUZZ_NUM_COMPRESSOR_SCHEMES];
    const std::string bytes = in.Rest();
    try {
        if ((mode & 16) == 0) {
            // Past its end a stream decodes as if zeros followed, so asking
            // for far more than the stream can hold only spends time there.
            const size_t want = bytes.size() * 16 + 64;
            Decompress(alloc, bytes, static_cast<int>(want < 65536 ? want : 65536));
        } else {
            koFile_Memory target("out");
            std::unique_ptr<koCompressor> c(alloc());
            c->Init(&target, true, 8);
            c->Write(bytes.data(), static_cast<int>(bytes.size()));
            c->FinishCompress();
            const std::string packed(target.GetDataPtr() ? target.GetDataPtr() : "",
                                     static_cast<size_t>(target.Length()));
            if (Decompress(alloc, packed, static_cast<int>(bytes.size())) != bytes) {
                std::abort();
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
