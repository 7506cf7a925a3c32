#include "renderer/gl/GLDispatch.h"

namespace {

#define TW_GL_NULL_FUNCTION(ret, name, params, args) \
    ret GLAPIENTRY Null_##name params {              \
        return static_cast<ret>(0);                  \
    }
// The parameters are unnamed in use: silence their warnings once here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
TW_GL_FUNCTIONS(TW_GL_NULL_FUNCTION)
#pragma GCC diagnostic pop
#undef TW_GL_NULL_FUNCTION

// The driver's entry point, or the null one when the driver has none.
template <typename F>
F Pick(F real, F fallback) {
    return real ? real : fallback;
}

}  // namespace

koGLDispatch GL_NullDispatch() {
    koGLDispatch d;
#define TW_GL_NULL_ENTRY(ret, name, params, args) d.name = Null_##name;
    TW_GL_FUNCTIONS(TW_GL_NULL_ENTRY)
#undef TW_GL_NULL_ENTRY
    return d;
}

koGLDispatch gld = GL_NullDispatch();

void GL_BindDispatch() {
#define TW_GL_BIND_ENTRY(ret, name, params, args) \
    gld.name = Pick<ret(GLAPIENTRY*) params>(gl##name, Null_##name);
    TW_GL_FUNCTIONS(TW_GL_BIND_ENTRY)
#undef TW_GL_BIND_ENTRY
}
