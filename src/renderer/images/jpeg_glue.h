#ifndef TW_RENDERER_JPEG_GLUE_H
#define TW_RENDERER_JPEG_GLUE_H

// The engine's side of the JPEG library: a source that reads a block of
// memory and an error manager whose errors end the program from the caller's
// frame.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

// Reads `length` bytes at `data`; once they are used up the source supplies
// an end-of-image marker, so a stream that needs more ends instead of running
// past the block.
void jpeg_memory_src(j_decompress_ptr cinfo, const unsigned char* data, size_t length);

// Scans one picture may have. Each scan walks the whole picture again, and
// a few hundred kilobytes of empty scans kept the decoder busy for minutes.
// Encoders write about ten; 500 over the largest picture the image memory
// admits take seconds.
const int JPEG_MAX_SCANS = 500;

// An error manager whose fatal path keeps the library's message, destroys
// the decompressor and jumps back to `setjmp(jump)` of the decoding call,
// which reports it through jpg_Error. A picture whose data ends before its
// pixels do, or that passes JPEG_MAX_SCANS, takes the same way back with
// `broken` set: it is refused, and the program goes on.
struct jpegErrorManager_t {
    jpeg_error_mgr pub;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    const char* name;  // the file, for messages
    bool broken;
    char message[JMSG_LENGTH_MAX];
};

// Installs the error manager, and on a decompressor, the scan bound.
jpeg_error_mgr* jpeg_engine_error(jpegErrorManager_t* err, const char* name);
void jpeg_engine_bound_scans(j_decompress_ptr cinfo, jpegErrorManager_t* err);

void jpg_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void jpg_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
