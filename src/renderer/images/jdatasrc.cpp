/*
 * Feeds the JPEG library from one block of memory. jpeg_memory_src installs the callbacks, the
 * first fill_input_buffer call hands over the whole block, and later calls supply an end-of-image
 * marker, so decoding ends instead of running past the data. The block is not copied and has to
 * outlive the decoding.
 */
#include "renderer/images/jpeg_glue.h"

namespace {

struct memorySource_t {
    // Must stay the first member: cinfo->src is cast to the whole record.
    jpeg_source_mgr pub;
    const unsigned char* data;
    size_t length;
    bool startOfFile;
};

const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr cinfo) {
    reinterpret_cast<memorySource_t*>(cinfo->src)->startOfFile = true;
}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    memorySource_t* src = reinterpret_cast<memorySource_t*>(cinfo->src);
    // The whole block is handed over at once; asked again, the stream needs
    // more than there is: end it the way the library's own sources do rather
    // than read past the block.
    if (src->data != nullptr) {
        src->pub.next_input_byte = src->data;
        src->pub.bytes_in_buffer = src->length;
        src->data = nullptr;
        if (src->length != 0) {
            src->startOfFile = false;
            return TRUE;
        }
    }
    src->pub.next_input_byte = endOfImage;
    src->pub.bytes_in_buffer = sizeof(endOfImage);
    src->startOfFile = false;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    size_t n = static_cast<size_t>(count);
    // Skipping 10 bytes with 4 left uses those up, refills and advances the remaining 6.
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        fill_input_buffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void term_source(j_decompress_ptr) {}

}  // namespace

void jpeg_memory_src(j_decompress_ptr cinfo, const unsigned char* data, size_t length) {
    // Allocated once from the permanent pool, so a decompressor that reads another picture reuses
    // the record.
    if (cinfo->src == nullptr) {
        cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(memorySource_t)));
    }
    memorySource_t* src = reinterpret_cast<memorySource_t*>(cinfo->src);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    // An empty buffer makes the library call fill_input_buffer first.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->data = data;
    src->length = length;
    src->startOfFile = false;
}
