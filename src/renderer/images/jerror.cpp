#include <cstdarg>
#include <cstdio>

#include "framework/Common.h"
#include "renderer/images/jpeg_glue.h"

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

}  // namespace

jpeg_error_mgr* jpeg_engine_error(jpegErrorManager_t* err, const char* name) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = error_exit;
    err->pub.output_message = output_message;
    err->name = name;
    return &err->pub;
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
