/*
 * Expands one macro list of GL functions into a struct of function pointers, so that a call such
 * as gld.Clear(mask) goes through whatever table is in place. Each row holds the return type, the
 * name, the parameters and the same parameters as call arguments; the struct uses the first three,
 * and the fourth lets an expansion define a function that forwards its call. GL_BindDispatch must
 * follow the extension loader because GLEW's extension pointers are null until then. The list has
 * no buffer object rows: koVertexCache calls those functions directly, so a table put in gld
 * doesn't see them.
 */
#ifndef TW_RENDERER_GLDISPATCH_H
#define TW_RENDERER_GLDISPATCH_H

// Every GL entry point the back end calls, gathered in one table. The back
// end calls through `gld` only, so a test or a benchmark can put a recording
// table in its place and see the calls a frame makes without a driver.
// Before GL_BindDispatch the table holds functions that do nothing, which is
// also what an entry point the driver lacks falls back to.

#include <GL/glew.h>

// X(return type, name without the gl prefix, parameters, arguments)
#define TW_GL_FUNCTIONS(X)                                                                                 \
    X(void, ActiveTexture, (GLenum texture), (texture))                                                    \
    X(void, AlphaFunc, (GLenum func, GLclampf ref), (func, ref))                                           \
    X(void, AttachShader, (GLuint program, GLuint shader), (program, shader))                              \
    X(void, Begin, (GLenum mode), (mode))                                                                  \
    X(void, BindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))                   \
    X(void, BindProgramARB, (GLenum target, GLuint program), (target, program))                            \
    X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                               \
    X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                               \
    X(void, BlitFramebuffer,                                                                               \
      (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1,          \
       GLint dstY1, GLbitfield mask, GLenum filter),                                                       \
      (srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter))                              \
    X(void, Clear, (GLbitfield mask), (mask))                                                              \
    X(void, ClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha),                     \
      (red, green, blue, alpha))                                                                           \
    X(void, ClearDepth, (GLclampd depth), (depth))                                                         \
    X(void, ClearStencil, (GLint s), (s))                                                                  \
    X(void, ClientActiveTexture, (GLenum texture), (texture))                                              \
    X(void, Color3f, (GLfloat red, GLfloat green, GLfloat blue), (red, green, blue))                       \
    X(void, Color4f, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha)) \
    X(void, ColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha),                  \
      (red, green, blue, alpha))                                                                           \
    X(void, ColorPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),                  \
      (size, type, stride, pointer))                                                                       \
    X(void, CompileShader, (GLuint shader), (shader))                                                      \
    X(GLuint, CreateProgram, (), ())                                                                       \
    X(GLuint, CreateShader, (GLenum type), (type))                                                         \
    X(void, CullFace, (GLenum mode), (mode))                                                               \
    X(void, DepthBoundsEXT, (GLclampd zmin, GLclampd zmax), (zmin, zmax))                                  \
    X(void, DeleteProgram, (GLuint program), (program))                                                    \
    X(void, DeleteShader, (GLuint shader), (shader))                                                       \
    X(void, DepthFunc, (GLenum func), (func))                                                              \
    X(void, DepthMask, (GLboolean flag), (flag))                                                           \
    X(void, DepthRange, (GLclampd zNear, GLclampd zFar), (zNear, zFar))                                    \
    X(void, DetachShader, (GLuint program, GLuint shader), (program, shader))                              \
    X(void, Disable, (GLenum cap), (cap))                                                                  \
    X(void, DisableClientState, (GLenum array), (array))                                                   \
    X(void, DisableVertexAttribArrayARB, (GLuint index), (index))                                          \
    X(void, DrawBuffer, (GLenum mode), (mode))                                                             \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),                  \
      (mode, count, type, indices))                                                                        \
    X(void, DrawPixels,                                                                                    \
      (GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels),                     \
      (width, height, format, type, pixels))                                                               \
    X(void, Enable, (GLenum cap), (cap))                                                                   \
    X(void, EnableClientState, (GLenum array), (array))                                                    \
    X(void, EnableVertexAttribArrayARB, (GLuint index), (index))                                           \
    X(void, End, (), ())                                                                                   \
    X(void, Finish, (), ())                                                                                \
    X(void, Flush, (), ())                                                                                 \
    X(GLenum, GetError, (), ())                                                                            \
    X(void, GetIntegerv, (GLenum pname, GLint * params), (pname, params))                                  \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog),      \
      (program, bufSize, length, infoLog))                                                                 \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params), (program, pname, params))        \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog),        \
      (shader, bufSize, length, infoLog))                                                                  \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params), (shader, pname, params))           \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                    \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name), (program, name))                    \
    X(void, LineWidth, (GLfloat width), (width))                                                           \
    X(void, LinkProgram, (GLuint program), (program))                                                      \
    X(void, LoadIdentity, (), ())                                                                          \
    X(void, LoadMatrixf, (const GLfloat* m), (m))                                                          \
    X(void, MatrixMode, (GLenum mode), (mode))                                                             \
    X(void, NormalPointer, (GLenum type, GLsizei stride, const void* pointer), (type, stride, pointer))    \
    X(void, Ortho,                                                                                         \
      (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar),       \
      (left, right, bottom, top, zNear, zFar))                                                             \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                      \
    X(void, PointSize, (GLfloat size), (size))                                                             \
    X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode))                                         \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                               \
    X(void, PopAttrib, (), ())                                                                             \
    X(void, PopMatrix, (), ())                                                                             \
    X(void, ProgramEnvParameter4fvARB, (GLenum target, GLuint index, const GLfloat* params),               \
      (target, index, params))                                                                             \
    X(void, ProgramLocalParameter4fvARB, (GLenum target, GLuint index, const GLfloat* params),             \
      (target, index, params))                                                                             \
    X(void, ProgramStringARB, (GLenum target, GLenum format, GLsizei len, const void* string),             \
      (target, format, len, string))                                                                       \
    X(void, PushAttrib, (GLbitfield mask), (mask))                                                         \
    X(void, PushMatrix, (), ())                                                                            \
    X(void, RasterPos2f, (GLfloat x, GLfloat y), (x, y))                                                   \
    X(void, ReadBuffer, (GLenum mode), (mode))                                                             \
    X(void, ReadPixels,                                                                                    \
      (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),         \
      (x, y, width, height, format, type, pixels))                                                         \
    X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))             \
    X(void, ShadeModel, (GLenum mode), (mode))                                                             \
    X(void, ShaderSource,                                                                                  \
      (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),                    \
      (shader, count, string, length))                                                                     \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                         \
    X(void, StencilMask, (GLuint mask), (mask))                                                            \
    X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                    \
    X(void, TexCoord2f, (GLfloat s, GLfloat t), (s, t))                                                    \
    X(void, TexCoord2fv, (const GLfloat* v), (v))                                                          \
    X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),               \
      (size, type, stride, pointer))                                                                       \
    X(void, TexEnvfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params))       \
    X(void, TexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param))                   \
    X(void, TexGenfv, (GLenum coord, GLenum pname, const GLfloat* params), (coord, pname, params))         \
    X(void, TexGeni, (GLenum coord, GLenum pname, GLint param), (coord, pname, param))                     \
    X(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))   \
    X(void, Uniform1i, (GLint location, GLint v0), (location, v0))                                         \
    X(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))   \
    X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))   \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))   \
    X(void, UseProgram, (GLuint program), (program))                                                       \
    X(void, Vertex2f, (GLfloat x, GLfloat y), (x, y))                                                      \
    X(void, Vertex3fv, (const GLfloat* v), (v))                                                            \
    X(void, VertexAttribPointerARB,                                                                        \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),  \
      (index, size, type, normalized, stride, pointer))                                                    \
    X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer),                 \
      (size, type, stride, pointer))                                                                       \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

// Plain data without constructors or default values, so a table is copied by assignment and a copy
// is independent of its source. A local koGLDispatch that isn't initialised holds garbage
// pointers, and a static one holds nulls, which crash when called. To build a table with a few
// entries of your own, start from GL_NullDispatch(), which returns by value, and overwrite the
// fields you need. The fields carry no gl prefix, and must not: GLEW defines names such as
// glActiveTexture as macros, and the preprocessor would rewrite a field spelled that way.
struct koGLDispatch {
// Turns a row into one field: X(void, ClearStencil, (GLint s), (s)) becomes void(GLAPIENTRY*
// ClearStencil)(GLint s); with the semicolon supplied here, so rows follow one another without
// separators. The parameters come with their own parentheses, which keeps the commas inside them
// from splitting the macro's arguments. GLAPIENTRY is the calling convention of GL functions,
// __stdcall on 32-bit Windows. Without it the pointer type would not match the driver's functions
// there, and caller and callee would disagree about who clears the stack.
#define TW_GL_DISPATCH_FIELD(ret, name, params, args) ret(GLAPIENTRY* name) params;
    // Fields come out in the order of the rows, so moving or adding a row changes the struct's
    // layout and code that includes this header has to be rebuilt together. A new GL call starts
    // with a new row; the field then exists without a change here. Give the row the exact types of
    // GL's own prototype, since a C++ function pointer doesn't convert implicitly to one with
    // other parameter types.
    TW_GL_FUNCTIONS(TW_GL_DISPATCH_FIELD)
#undef TW_GL_DISPATCH_FIELD
};

// One mutable table for the whole program. A call reads its pointer at the moment it is made, so
// assigning another table takes effect from the next call on. To swap for a while, copy gld,
// assign the replacement and assign the copy back afterwards. Nothing in the declaration
// synchronises access, so no other thread may be calling through the table during the assignment.
// On Windows extension entry points belong to a context, which is why the table has to be bound
// again when a new context replaces the old one.
extern koGLDispatch gld;

// The entry points of the current context (after the extension loader ran).
void GL_BindDispatch();
// A table whose every entry does nothing and answers zero.
koGLDispatch GL_NullDispatch();

#endif
