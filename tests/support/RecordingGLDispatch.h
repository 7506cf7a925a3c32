#ifndef TW_TESTS_SUPPORT_RECORDINGGLDISPATCH_H
#define TW_TESTS_SUPPORT_RECORDINGGLDISPATCH_H

// A GL dispatch table that records every call the back end makes, with its
// arguments as numbers, instead of reaching a driver. Install puts it in
// place of `gld`; the destructor puts the previous table back.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "renderer/GLConfig.h"
#include "renderer/gl/GLDispatch.h"

struct koGLCall {
    const char* name;          // without the gl prefix, e.g. "BlendFunc"
    std::vector<double> args;  // pointers as their address; LoadMatrixf's 16 values; the four
                               // values of the 4fv calls after their first two arguments;
                               // Vertex3fv's three values
};

class koRecordingGLDispatch {
public:
    koRecordingGLDispatch();
    ~koRecordingGLDispatch();
    koRecordingGLDispatch(const koRecordingGLDispatch&) = delete;
    koRecordingGLDispatch& operator=(const koRecordingGLDispatch&) = delete;

    // Only counts calls, without keeping them (for benchmarks).
    void SetCountOnly(bool countOnly);

    std::vector<koGLCall> calls;
    long long count = 0;
    // What GetError answers, front first, then GL_NO_ERROR.
    std::vector<GLenum> errors;
    // What GetIntegerv writes per name (0 for others; -1 for the program
    // error position); what GetString answers.
    std::map<GLenum, int> integers;
    std::map<GLenum, std::string> strings;
    // Program texts given to ProgramStringARB.
    std::vector<std::string> programs;

    // The calls with this name; and all calls as "Name(a, b)" lines.
    std::vector<koGLCall> Named(const char* name) const;
    std::string Text() const;
    void Clear();

    static koRecordingGLDispatch* current;

private:
    koGLDispatch saved;
};

// The GL configuration cleared to what a driver behind the recording table
// would report: eight texture units, an eight-bit stencil and a window of
// the given size.
inline void SetRecordedGLConfig(int width, int height) {
    memset(&glConfig, 0, sizeof(glConfig));
    glConfig.maxTextureUnits = 8;
    glConfig.maxTextureImageUnits = 8;
    glConfig.stencilBits = 8;
    glConfig.vidWidth = width;
    glConfig.vidHeight = height;
}

#endif
