#include <cstdarg>
#include <cstdio>

#include "framework/Common.h"
#include "renderer/images/jpeg_glue.h"

// the library's message codes, after jpeglib.h
#include <jerror.h>

namespace {

void error_exit(j_common_ptr cinfo) {
    jpegErrorManager_t* err = reinterpret_cast<jpegErrorManager_t*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    jpeg_destroy(cinfo);
    // The fatal error is raised back in the decoding call's frame, once its
    // pixels are released, not from inside the library's.
    longjmp(err->jump, 1);
}

void output_message(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    jpg_Printf("%s\n", buffer);
}

// Gives the picture up with `message`, the program going on.
[[noreturn]] void give_up(j_common_ptr cinfo) {
    jpegErrorManager_t* err = reinterpret_cast<jpegErrorManager_t*>(cinfo->err);
    err->broken = true;
    jpeg_destroy(cinfo);
    longjmp(err->jump, 1);
}

// The library fills a picture whose data ends early with grey and warns
// once; decoding on would make mipmaps and a cache file of a picture that
// is not there, as large as its header claims.
void emit_message(j_common_ptr cinfo, int level) {
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF)) {
        jpegErrorManager_t* err = reinterpret_cast<jpegErrorManager_t*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, err->message);
        give_up(cinfo);
    }
    if (level < 0) {
        // as the library's own: the first warning only
        if (cinfo->err->num_warnings == 0 || cinfo->err->trace_level >= 3) {
            (*cinfo->err->output_message)(cinfo);
        }
        cinfo->err->num_warnings++;
    } else if (cinfo->err->trace_level >= level) {
        (*cinfo->err->output_message)(cinfo);
    }
}

// Called as the library reads each row of blocks of a scan.
void bound_scans(j_common_ptr cinfo) {
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > JPEG_MAX_SCANS) {
        jpegErrorManager_t* err = reinterpret_cast<jpegErrorManager_t*>(cinfo->err);
        snprintf(err->message, sizeof(err->message), "more than %d scans", JPEG_MAX_SCANS);
        give_up(cinfo);
    }
}

}  // namespace

jpeg_error_mgr* jpeg_engine_error(jpegErrorManager_t* err, const char* name) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = error_exit;
    err->pub.emit_message = emit_message;
    err->pub.output_message = output_message;
    err->name = name;
    err->broken = false;
    return &err->pub;
}

void jpeg_engine_bound_scans(j_decompress_ptr cinfo, jpegErrorManager_t* err) {
    err->progress = jpeg_progress_mgr();
    err->progress.progress_monitor = bound_scans;
    cinfo->progress = &err->progress;
}

void jpg_Error(const char* fmt, ...) {
    va_list argptr;
    char msg[2048];
    va_start(argptr, fmt);
    vsnprintf(msg, sizeof(msg), fmt, argptr);
    va_end(argptr);
    common->FatalError("%s", msg);
}

void jpg_Printf(const char* fmt, ...) {
    va_list argptr;
    char msg[2048];
    va_start(argptr, fmt);
    vsnprintf(msg, sizeof(msg), fmt, argptr);
    va_end(argptr);
    common->Printf("%s", msg);
}
