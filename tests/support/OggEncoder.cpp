/*
 * Encodes a generated signal into an Ogg Vorbis file held in a string. Both public functions go
 * through Encode, which writes the three header packets, feeds the samples to the encoder in
 * blocks and collects the finished pages. For a false comment header it overwrites one field
 * before the packet enters the stream, so the page checksums cover the changed bytes.
 */
#include "support/OggEncoder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int VENDOR_LENGTH_OFFSET = 7;  // after the packet type and "vorbis"

float Sine(int i, int channel, int) {
    // The step is per sample, so the pitch follows the rate: a period is about 126 samples, some
    // 175 Hz at 22050. The second channel runs at twice the pitch.
    return 0.5f * sinf(float(i) * 0.05f * float(channel + 1));
}

std::string Encode(int channels, int rate, int frames, float quality, oggSignal_t signal,
                   const oggCommentField_t* field, uint32_t value) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, channels, rate, quality);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    std::string out;
    ogg_page og;
    // Without `flush` only pages that are full enough come out; with it the packets still waiting
    // are forced into a page.
    auto drainPages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            out.append(reinterpret_cast<const char*>(og.header), size_t(og.header_len));
            out.append(reinterpret_cast<const char*>(og.body), size_t(og.body_len));
        }
    };
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    // The stream writer sums the pages, so the lie reaches the file in sound pages.
    std::vector<unsigned char> commentBytes(comments.packet, comments.packet + comments.bytes);
    // After the packet type and "vorbis" come a four-byte vendor length, the vendor text and a
    // four-byte comment count. With a vendor text of 40 bytes the count is at 7 + 4 + 40 = 51. The
    // copies use the host's byte order, which must be little-endian as in the file.
    if (field != nullptr) {
        uint32_t vendorLength = 0;
        std::memcpy(&vendorLength, &commentBytes[VENDOR_LENGTH_OFFSET], 4);
        const size_t at =
            *field == OGG_VENDOR_LENGTH ? VENDOR_LENGTH_OFFSET : VENDOR_LENGTH_OFFSET + 4 + vendorLength;
        std::memcpy(&commentBytes[at], &value, 4);
        comments.packet = commentBytes.data();
    }
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // Vorbis wants the audio to begin on a fresh page, so the headers are flushed out first.
    drainPages(true);
    // Written in blocks, so a long stream needs no buffer of its whole length.
    ogg_packet op;
    for (int done = 0;;) {
        const int n = std::min(4096, frames - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; i++) {
                for (int c = 0; c < channels; c++) {
                    // The index runs on across blocks, so the signal has no jump where one begins.
                    buffer[c][i] = signal(done + i, c, rate);
                }
            }
        }
        // A count of zero tells the encoder that the stream ends, and the loop below then takes
        // its last blocks. So 10000 frames go in as 4096, 4096, 1808 and 0.
        vorbis_analysis_wrote(&vd, n);
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                drainPages(false);
            }
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    drainPages(true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    // Cleared last, because the encoder state refers to it.
    vorbis_info_clear(&vi);
    return out;
}

}  // namespace

std::string EncodeOgg(int channels, int rate, int frames, float quality, oggSignal_t signal) {
    return Encode(channels, rate, frames, quality, signal != nullptr ? signal : Sine, nullptr, 0);
}

std::string EncodeOggWithComment(oggCommentField_t field, uint32_t value) {
    return Encode(1, 22050, 2000, 0.3f, Sine, &field, value);
}
