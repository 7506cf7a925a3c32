/*
 * Stands in for a GL driver: constructing a recorder copies the table in `gld`, then fills it with
 * functions that log each call and return a canned answer. Those functions are plain pointers
 * without a context argument, so they find the recorder through the static `current`, which must
 * be set whenever one of them runs. Most are generated from the function list; a few are
 * handwritten, where an address would say too little or the caller expects an answer. Tests set
 * `errors`, `integers` and `strings` before running GL code, then read `calls`, `count` and
 * `programs`.
 */
#include "support/RecordingGLDispatch.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <type_traits>

koRecordingGLDispatch* koRecordingGLDispatch::current = nullptr;

namespace {

bool countOnly = false;

template <typename T>
double AsNumber(T value) {
    if constexpr (std::is_pointer_v<T>) {
        // A double holds integers exactly up to 2^53, so addresses below that keep their identity.
        return static_cast<double>(reinterpret_cast<uintptr_t>(value));
    } else {
        return static_cast<double>(value);
    }
}

template <typename... A>
void Record(const char* name, A... args) {
    koRecordingGLDispatch* rec = koRecordingGLDispatch::current;
    rec->count++;
    if (countOnly) {
        return;
    }
    // Only the name's pointer is kept, so it must outlive the recorder; the string literals passed
    // here do.
    rec->calls.push_back({name, {AsNumber(args)...}});
}

// `R()` gives zero or null, and is also valid when R is void, so one template serves nearly every
// entry.
template <typename R>
R Answer(const char*) {
    return R();
}

// Chosen by return type, not by name. With two queued errors, three calls return the first, the
// second, then GL_NO_ERROR.
template <>
GLenum Answer<GLenum>(const char*) {
    koRecordingGLDispatch* rec = koRecordingGLDispatch::current;
    if (rec->errors.empty()) {
        return GL_NO_ERROR;
    }
    const GLenum err = rec->errors.front();
    rec->errors.erase(rec->errors.begin());
    return err;
}

// `args` arrives with its own parentheses, so `record args` expands to a call; the lambda puts the
// name in front of them.
#define TW_GL_RECORD_FUNCTION(ret, name, params, args)                        \
    ret GLAPIENTRY Record_##name params {                                     \
        const auto record = [](auto... values) { Record(#name, values...); }; \
        record args;                                                          \
        return Answer<ret>(#name);                                            \
    }
TW_GL_FUNCTIONS(TW_GL_RECORD_FUNCTION)
#undef TW_GL_RECORD_FUNCTION

void GLAPIENTRY Answer_GetIntegerv(GLenum pname, GLint* params) {
    Record("GetIntegerv", pname, params);
    const auto& integers = koRecordingGLDispatch::current->integers;
    const auto it = integers.find(pname);
    *params = it == integers.end() ? 0 : it->second;
}

const GLubyte* GLAPIENTRY Answer_GetString(GLenum name) {
    Record("GetString", name);
    const auto& strings = koRecordingGLDispatch::current->strings;
    const auto it = strings.find(name);
    // Points into the map's own string, so it holds only until that entry changes or the recorder
    // goes.
    return it == strings.end() ? nullptr : reinterpret_cast<const GLubyte*>(it->second.c_str());
}

// A matrix is often a caller's local: keep its values, not its address.
void GLAPIENTRY Answer_LoadMatrixf(const GLfloat* m) {
    koRecordingGLDispatch* rec = koRecordingGLDispatch::current;
    rec->count++;
    if (!countOnly) {
        rec->calls.push_back({"LoadMatrixf", std::vector<double>(m, m + 16)});
    }
}

// Parameters and planes are often a caller's locals too: keep the four values.
void RecordFour(const char* name, double a, double b, const GLfloat* v) {
    // For index 4 and values 1, 0, 0, 1 the call keeps six numbers: target, 4, 1, 0, 0, 1.
    koRecordingGLDispatch* rec = koRecordingGLDispatch::current;
    rec->count++;
    if (!countOnly) {
        rec->calls.push_back({name, {a, b, v[0], v[1], v[2], v[3]}});
    }
}

void GLAPIENTRY Answer_ProgramEnvParameter4fvARB(GLenum target, GLuint index, const GLfloat* v) {
    RecordFour("ProgramEnvParameter4fvARB", target, index, v);
}

void GLAPIENTRY Answer_ProgramLocalParameter4fvARB(GLenum target, GLuint index, const GLfloat* v) {
    RecordFour("ProgramLocalParameter4fvARB", target, index, v);
}

void GLAPIENTRY Answer_TexGenfv(GLenum coord, GLenum pname, const GLfloat* v) {
    RecordFour("TexGenfv", coord, pname, v);
}

// Immediate-mode vertices usually come from a caller's locals: keep the values.
void GLAPIENTRY Answer_Vertex3fv(const GLfloat* v) {
    koRecordingGLDispatch* rec = koRecordingGLDispatch::current;
    rec->count++;
    if (!countOnly) {
        rec->calls.push_back({"Vertex3fv", {v[0], v[1], v[2]}});
    }
}

void GLAPIENTRY Answer_ProgramStringARB(GLenum target, GLenum format, GLsizei len, const void* string) {
    Record("ProgramStringARB", target, format, len, string);
    // Copied by length, so no terminator is needed; kept even when only counting.
    koRecordingGLDispatch::current->programs.emplace_back(static_cast<const char*>(string), len);
}

}  // namespace

koRecordingGLDispatch::koRecordingGLDispatch() : saved(gld) {
    current = this;
    countOnly = false;
// Fill every entry first: the handwritten ones below must overwrite the generated ones.
#define TW_GL_RECORD_ENTRY(ret, name, params, args) gld.name = Record_##name;
    TW_GL_FUNCTIONS(TW_GL_RECORD_ENTRY)
#undef TW_GL_RECORD_ENTRY
    gld.GetIntegerv = Answer_GetIntegerv;
    gld.GetString = Answer_GetString;
    gld.ProgramStringARB = Answer_ProgramStringARB;
    gld.LoadMatrixf = Answer_LoadMatrixf;
    gld.ProgramEnvParameter4fvARB = Answer_ProgramEnvParameter4fvARB;
    gld.ProgramLocalParameter4fvARB = Answer_ProgramLocalParameter4fvARB;
    gld.TexGenfv = Answer_TexGenfv;
    gld.Vertex3fv = Answer_Vertex3fv;
    // what a driver answers when a program loaded without error
    integers[GL_PROGRAM_ERROR_POSITION_ARB] = -1;
}

koRecordingGLDispatch::~koRecordingGLDispatch() {
    // The table goes back before `current` is cleared, so no recording function is left installed
    // without a recorder.
    gld = saved;
    current = nullptr;
    countOnly = false;
}

void koRecordingGLDispatch::SetCountOnly(bool only) {
    countOnly = only;
}

std::vector<koGLCall> koRecordingGLDispatch::Named(const char* name) const {
    std::vector<koGLCall> out;
    for (const koGLCall& call : calls) {
        if (strcmp(call.name, name) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

std::string koRecordingGLDispatch::Text() const {
    std::ostringstream out;
    for (const koGLCall& call : calls) {
        out << call.name << "(";
        for (size_t i = 0; i < call.args.size(); i++) {
            // Default stream precision is six digits: 1234567 prints as 1.23457e+06.
            out << (i ? ", " : "") << call.args[i];
        }
        out << ")\n";
    }
    return out.str();
}

void koRecordingGLDispatch::Clear() {
    // Canned answers, program texts and the counting mode stay as they were.
    calls.clear();
    count = 0;
}
