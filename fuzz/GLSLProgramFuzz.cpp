// GLSL program sources under glprogs/, found by a material stage's program
// name: the name (first line) picks the vertex and fragment files, the rest
// of the input is split between them. The second line's first byte is the
// driver's answer: bit 0 the vertex shader compiles, bit 1 the fragment
// shader, bit 2 the program links; the next byte the length of the info log
// it reports, whose text is the source's own start.

#include <string>

#include "FuzzSupport.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "support/RecordingGLDispatch.h"

namespace {

int driverAnswer = 0;
int logLength = 0;
std::string logText;

void GLAPIENTRY ShaderStatus(GLuint shader, GLenum pname, GLint* params) {
    if (pname == GL_COMPILE_STATUS) {
        // Shader objects are numbered in creation order: the vertex shader first.
        *params = (driverAnswer & (shader % 2 != 0 ? 1 : 2)) != 0 ? GL_TRUE : GL_FALSE;
    } else if (pname == GL_INFO_LOG_LENGTH) {
        *params = logLength;
    }
}

void GLAPIENTRY ProgramStatus(GLuint, GLenum pname, GLint* params) {
    if (pname == GL_LINK_STATUS) {
        *params = (driverAnswer & 4) != 0 ? GL_TRUE : GL_FALSE;
    } else if (pname == GL_INFO_LOG_LENGTH) {
        *params = logLength;
    }
}

// A driver writes at most bufSize characters, the last a terminating zero.
void GLAPIENTRY InfoLog(GLuint, GLsizei bufSize, GLsizei* length, GLchar* log) {
    GLsizei n = 0;
    while (n + 1 < bufSize && n < static_cast<GLsizei>(logText.size())) {
        log[n] = logText[static_cast<size_t>(n)];
        n++;
    }
    if (bufSize > 0) {
        log[n] = '\0';
    }
    if (length != nullptr) {
        *length = n;
    }
}

GLuint nextObject = 0;
GLuint GLAPIENTRY NewShader(GLenum) {
    return ++nextObject;
}
GLuint GLAPIENTRY NewProgram() {
    return ++nextObject;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    if (size > (1 << 18)) {
        return 0;
    }
    koFuzzInput in(data, size);
    const std::string name = in.Line(MAX_GLSL_PROGRAM_NAME - 1);
    driverAnswer = in.Byte();
    logLength = in.Byte();
    const std::string rest = in.Rest();
    const std::string vertex = rest.substr(0, rest.size() / 2);
    const std::string fragment = rest.substr(rest.size() / 2);
    logText = rest.substr(0, 64);
    for (const char* file : {"glprogs/fuzz.vs", "glprogs/fuzz.glslvp", "glprogs/fuzz/a.vp"}) {
        services.files.files[file] = vertex;
    }
    for (const char* file : {"glprogs/fuzz.fs", "glprogs/fuzz.glslfp", "glprogs/fuzz/a.fp"}) {
        services.files.files[file] = fragment;
    }
    {
        koRecordingGLDispatch gl;
        gl.SetCountOnly(true);
        gld.GetShaderiv = ShaderStatus;
        gld.GetProgramiv = ProgramStatus;
        gld.GetShaderInfoLog = InfoLog;
        gld.GetProgramInfoLog = InfoLog;
        nextObject = 0;
        gld.CreateShader = NewShader;
        gld.CreateProgram = NewProgram;
        SetRecordedGLConfig(64, 64);
        glConfig.isInitialized = true;
        glConfig.glslAvailable = true;

        newShaderStage_t stage = {};
        stage.hasGlslProgram = true;
        koStr::Copynz(stage.glslProgramName, name.c_str(), MAX_GLSL_PROGRAM_NAME);
        stage.numShaderParms = 1;
        koStr::Copynz(stage.shaderParmNames[0], "tint", MAX_GLSL_PARM_NAME);
        stage.numShaderTextures = 1;
        koStr::Copynz(stage.shaderTextureNames[0], "Scene", MAX_GLSL_PARM_NAME);
        if (RB_ResolveGLSLProgram(&stage)) {
            R_DeleteGLSLProgramObjects(stage.glslProgram, stage.glslVertexShader, stage.glslFragmentShader);
        }
    }
    glConfig.isInitialized = false;
    FuzzForgetOutput();
    return 0;
}
