// The dedicated server draws nothing and must start on a host without a GL
// stack, so its copy of the renderer links these in place of the GL
// library and its extension loader. Nothing calls them there: the server
// never opens a window or a context. Extension entry points stay null and
// every extension reads as missing; glewInit fails.
#if defined(TW_DEDICATED)

#include <GL/glew.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {

// Has C linkage from the enclosing block, so the linker finds it under the plain name that callers
// compiled against glew.h refer to. The same holds for the variables and functions below.
GLenum GLEWAPIENTRY glewInit() {
    // GLEW_OK is zero and this value isn't, so a caller that compares the result with GLEW_OK
    // takes its failure path. Returning success would promise that the pointers below had been
    // filled in.
    return GLEW_ERROR_NO_GL_VERSION;
}

// glew.h turns a test such as GLEW_ARB_multisample into a read of the variable with this prefix,
// so these flags answer the renderer's extension checks. The header only declares them. When
// linked code starts to test another extension, its flag needs a definition here too, or the
// server no longer links.
GLboolean __GLEW_ARB_multisample = GL_FALSE;
GLboolean __GLEW_ARB_texture_multisample = GL_FALSE;
GLboolean __GLEW_EXT_framebuffer_blit = GL_FALSE;
GLboolean __GLEW_EXT_texture_filter_anisotropic = GL_FALSE;
GLboolean __GLEW_VERSION_1_3 = GL_FALSE;
GLboolean __GLEW_VERSION_3_0 = GL_FALSE;
GLboolean __GLEW_VERSION_3_2 = GL_FALSE;
// glew.h defines glActiveTexture as a macro for this pointer, so a call by the usual name is a
// call through the variable and crashes while it is null. Code that can run without a context has
// to test the name first, as koVertexCache::UnbindIndex does with glBindBufferARB. As with the
// flags, a newly used extension function needs its own pointer here.
PFNGLACTIVETEXTUREPROC __glewActiveTexture = nullptr;
PFNGLATTACHSHADERPROC __glewAttachShader = nullptr;
// The vertex cache's Alloc and EndFrame call this without a null test, so the cache has to be in
// system memory mode wherever it stays null. Start selects that mode when
// glConfig.vertexBufferObjectAvailable is false.
PFNGLBINDBUFFERARBPROC __glewBindBufferARB = nullptr;
PFNGLBINDFRAMEBUFFERPROC __glewBindFramebuffer = nullptr;
PFNGLBINDMULTITEXTUREEXTPROC __glewBindMultiTextureEXT = nullptr;
PFNGLBINDPROGRAMARBPROC __glewBindProgramARB = nullptr;
PFNGLBLITFRAMEBUFFERPROC __glewBlitFramebuffer = nullptr;
PFNGLBUFFERDATAARBPROC __glewBufferDataARB = nullptr;
PFNGLBUFFERSUBDATAARBPROC __glewBufferSubDataARB = nullptr;
PFNGLCHECKFRAMEBUFFERSTATUSPROC __glewCheckFramebufferStatus = nullptr;
PFNGLCLIENTACTIVETEXTUREPROC __glewClientActiveTexture = nullptr;
PFNGLCOMPILESHADERPROC __glewCompileShader = nullptr;
PFNGLCOMPRESSEDTEXIMAGE2DPROC __glewCompressedTexImage2D = nullptr;
PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC __glewCompressedTexSubImage2D = nullptr;
PFNGLCREATEPROGRAMPROC __glewCreateProgram = nullptr;
PFNGLCREATESHADERPROC __glewCreateShader = nullptr;
PFNGLDELETEFRAMEBUFFERSPROC __glewDeleteFramebuffers = nullptr;
PFNGLDELETEPROGRAMPROC __glewDeleteProgram = nullptr;
PFNGLDELETESHADERPROC __glewDeleteShader = nullptr;
PFNGLDEPTHBOUNDSEXTPROC __glewDepthBoundsEXT = nullptr;
PFNGLDETACHSHADERPROC __glewDetachShader = nullptr;
PFNGLDISABLEVERTEXATTRIBARRAYARBPROC __glewDisableVertexAttribArrayARB = nullptr;
PFNGLDRAWBUFFERSPROC __glewDrawBuffers = nullptr;
PFNGLENABLEVERTEXATTRIBARRAYARBPROC __glewEnableVertexAttribArrayARB = nullptr;
PFNGLFRAMEBUFFERTEXTURE2DPROC __glewFramebufferTexture2D = nullptr;
PFNGLGENBUFFERSARBPROC __glewGenBuffersARB = nullptr;
PFNGLGENFRAMEBUFFERSPROC __glewGenFramebuffers = nullptr;
PFNGLGETPROGRAMINFOLOGPROC __glewGetProgramInfoLog = nullptr;
PFNGLGETPROGRAMIVPROC __glewGetProgramiv = nullptr;
PFNGLGETSHADERINFOLOGPROC __glewGetShaderInfoLog = nullptr;
PFNGLGETSHADERIVPROC __glewGetShaderiv = nullptr;
PFNGLGETUNIFORMLOCATIONPROC __glewGetUniformLocation = nullptr;
PFNGLISFRAMEBUFFERPROC __glewIsFramebuffer = nullptr;
PFNGLLINKPROGRAMPROC __glewLinkProgram = nullptr;
PFNGLPROGRAMENVPARAMETER4FVARBPROC __glewProgramEnvParameter4fvARB = nullptr;
PFNGLPROGRAMLOCALPARAMETER4FVARBPROC __glewProgramLocalParameter4fvARB = nullptr;
PFNGLPROGRAMSTRINGARBPROC __glewProgramStringARB = nullptr;
PFNGLSHADERSOURCEPROC __glewShaderSource = nullptr;
PFNGLTEXIMAGE2DMULTISAMPLEPROC __glewTexImage2DMultisample = nullptr;
PFNGLUNIFORM1FVPROC __glewUniform1fv = nullptr;
PFNGLUNIFORM1IPROC __glewUniform1i = nullptr;
PFNGLUNIFORM2FVPROC __glewUniform2fv = nullptr;
PFNGLUNIFORM3FVPROC __glewUniform3fv = nullptr;
PFNGLUNIFORM4FVPROC __glewUniform4fv = nullptr;
PFNGLUSEPROGRAMPROC __glewUseProgram = nullptr;
PFNGLVERTEXATTRIBPOINTERARBPROC __glewVertexAttribPointerARB = nullptr;

// From here on come functions that a program links to directly instead of reaching through a GLEW
// pointer, so they need bodies and a null variable would not do. Each signature has to agree with
// the header's declaration: C linkage allows no overloads, so a different parameter list is a
// compile error.
void GLAPIENTRY glAlphaFunc(GLenum func, GLclampf ref) {}
void GLAPIENTRY glBegin(GLenum mode) {}
void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {}
void GLAPIENTRY glBlendFunc(GLenum sfactor, GLenum dfactor) {}
void GLAPIENTRY glClear(GLbitfield mask) {}
void GLAPIENTRY glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {}
void GLAPIENTRY glClearDepth(GLclampd depth) {}
void GLAPIENTRY glClearStencil(GLint s) {}
void GLAPIENTRY glColor3f(GLfloat red, GLfloat green, GLfloat blue) {}
void GLAPIENTRY glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) {}
void GLAPIENTRY glColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) {}
void GLAPIENTRY glColorPointer(GLint size, GLenum type, GLsizei stride, const void *pointer) {}
void GLAPIENTRY glCopyTexImage2D(GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y, GLsizei width, GLsizei height, GLint border) {}
void GLAPIENTRY glCullFace(GLenum mode) {}
void GLAPIENTRY glDeleteTextures(GLsizei n, const GLuint *textures) {}
void GLAPIENTRY glDepthFunc(GLenum func) {}
void GLAPIENTRY glDepthMask(GLboolean flag) {}
void GLAPIENTRY glDepthRange(GLclampd zNear, GLclampd zFar) {}
void GLAPIENTRY glDisable(GLenum cap) {}
void GLAPIENTRY glDisableClientState(GLenum array) {}
void GLAPIENTRY glDrawBuffer(GLenum mode) {}
void GLAPIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices) {}
void GLAPIENTRY glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels) {}
void GLAPIENTRY glEnable(GLenum cap) {}
void GLAPIENTRY glEnableClientState(GLenum array) {}
void GLAPIENTRY glEnd(void) {}
void GLAPIENTRY glFinish(void) {}
void GLAPIENTRY glFlush(void) {}
// Writes no names: the array keeps what the caller had in it, so a caller that reads it afterwards
// must have initialised it.
void GLAPIENTRY glGenTextures(GLsizei n, GLuint *textures) {}
// Zero is GL_NO_ERROR, so a loop that reads errors until none is left ends at its first call.
GLenum GLAPIENTRY glGetError(void) {
    return 0;
}
// Leaves params as it was, like glGetIntegerv below. A limit or matrix read this way is whatever
// the caller stored beforehand.
void GLAPIENTRY glGetFloatv(GLenum pname, GLfloat *params) {}
void GLAPIENTRY glGetIntegerv(GLenum pname, GLint *params) {}
// Returns null where a driver returns a string, so the result can't go to strstr or a string
// constructor without a test.
const GLubyte * GLAPIENTRY glGetString(GLenum name) {
    return 0;
}
// Reports each capability as disabled, even straight after glEnable, because these functions keep
// no state.
GLboolean GLAPIENTRY glIsEnabled(GLenum cap) {
    return 0;
}
void GLAPIENTRY glLineWidth(GLfloat width) {}
void GLAPIENTRY glLoadIdentity(void) {}
void GLAPIENTRY glLoadMatrixf(const GLfloat *m) {}
void GLAPIENTRY glMatrixMode(GLenum mode) {}
void GLAPIENTRY glNormalPointer(GLenum type, GLsizei stride, const void *pointer) {}
void GLAPIENTRY glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar) {}
void GLAPIENTRY glPixelStorei(GLenum pname, GLint param) {}
void GLAPIENTRY glPointSize(GLfloat size) {}
void GLAPIENTRY glPolygonMode(GLenum face, GLenum mode) {}
void GLAPIENTRY glPolygonOffset(GLfloat factor, GLfloat units) {}
void GLAPIENTRY glPopAttrib(void) {}
void GLAPIENTRY glPopMatrix(void) {}
void GLAPIENTRY glPushAttrib(GLbitfield mask) {}
void GLAPIENTRY glPushMatrix(void) {}
void GLAPIENTRY glRasterPos2f(GLfloat x, GLfloat y) {}
void GLAPIENTRY glReadBuffer(GLenum mode) {}
// The caller's pixel buffer is not written, so its former contents remain.
void GLAPIENTRY glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels) {}
void GLAPIENTRY glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {}
void GLAPIENTRY glShadeModel(GLenum mode) {}
void GLAPIENTRY glStencilFunc(GLenum func, GLint ref, GLuint mask) {}
void GLAPIENTRY glStencilMask(GLuint mask) {}
void GLAPIENTRY glStencilOp(GLenum fail, GLenum zfail, GLenum zpass) {}
void GLAPIENTRY glTexCoord2f(GLfloat s, GLfloat t) {}
void GLAPIENTRY glTexCoord2fv(const GLfloat *v) {}
void GLAPIENTRY glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void *pointer) {}
void GLAPIENTRY glTexEnvfv(GLenum target, GLenum pname, const GLfloat *params) {}
void GLAPIENTRY glTexEnvi(GLenum target, GLenum pname, GLint param) {}
void GLAPIENTRY glTexGenfv(GLenum coord, GLenum pname, const GLfloat *params) {}
void GLAPIENTRY glTexGeni(GLenum coord, GLenum pname, GLint param) {}
// Neither reads pixels nor keeps a reference to it, so null and short-lived buffers are both
// acceptable.
void GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels) {}
void GLAPIENTRY glTexParameterf(GLenum target, GLenum pname, GLfloat param) {}
void GLAPIENTRY glTexParameterfv(GLenum target, GLenum pname, const GLfloat *params) {}
void GLAPIENTRY glTexParameteri(GLenum target, GLenum pname, GLint param) {}
void GLAPIENTRY glTexParameteriv(GLenum target, GLenum pname, const GLint *params) {}
void GLAPIENTRY glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels) {}
void GLAPIENTRY glVertex2f(GLfloat x, GLfloat y) {}
void GLAPIENTRY glVertex3fv(const GLfloat *v) {}
void GLAPIENTRY glVertexPointer(GLint size, GLenum type, GLsizei stride, const void *pointer) {}
void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {}

}  // extern "C"

#pragma GCC diagnostic pop

#endif
