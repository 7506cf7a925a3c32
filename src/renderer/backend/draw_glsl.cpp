// GLSL programs of material stages and of the bloom pass: the vertex and
// fragment sources are found under glprogs/ by the program's name, compiled
// and linked the first time a stage is drawn, and kept in the stage until
// the next video restart. A failed program is not tried again before then.
#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/Str.h"
#include "renderer/GLConfig.h"
#include "renderer/Material.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"

namespace {

// Turns a stage's program name into a linked GL program and feeds the stage's register values to
// it. RB_ResolveGLSLProgram drives the work: it answers from the result kept in the stage while
// the stamp matches the video restart count, and otherwise gets a source pair from
// RB_FindGLSLSourcePair, compiles, links and looks up the uniform locations.
// RB_UploadGLSLParameters reads those locations, so a stage must be resolved first. Missing
// sources and failed builds end in a warning and in MarkFailed.
constexpr int MAX_SOURCE_PAIRS = 8;

struct sourcePair_t {
    koStr vertex;
    koStr fragment;
};

// Reads one source file; null when it is missing.
char* ReadSource(const koStr& path) {
    // The caller owns the returned buffer and must hand it to fileSystem->FreeFile. A buffer that
    // comes with a negative length is freed here, so a null result never leaves one behind.
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(path.c_str(), &buffer);
    if (!buffer || length < 0) {
        if (buffer) {
            fileSystem->FreeFile(buffer);
        }
        return nullptr;
    }
    return static_cast<char*>(buffer);
}

// Any handle may be zero and is then skipped, which lets the compile failures call this before a
// program exists. GL keeps a deleted shader alive while it is attached, so the shaders are
// detached first.
void DeleteObjects(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader) {
    if (program) {
        if (vertexShader) {
            gld.DetachShader(program, vertexShader);
        }
        if (fragmentShader) {
            gld.DetachShader(program, fragmentShader);
        }
    }
    if (vertexShader) {
        gld.DeleteShader(vertexShader);
    }
    if (fragmentShader) {
        gld.DeleteShader(fragmentShader);
    }
    if (program) {
        gld.DeleteProgram(program);
    }
}

bool Compiled(GLuint shader) {
    GLint status = GL_FALSE;
    gld.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

GLuint CompileShader(GLenum type, const char* source) {
    const GLuint shader = gld.CreateShader(type);
    const GLchar* text = source;
    // Without a length array GL reads the text up to its null, so source must be null-terminated.
    gld.ShaderSource(shader, 1, &text, nullptr);
    gld.CompileShader(shader);
    return shader;
}

// Stamps the failure with the current restart count, so RB_ResolveGLSLProgram returns false at
// once until that count changes.
void MarkFailed(newShaderStage_t* stage) {
    stage->glslResolveTried = true;
    stage->glslResolved = false;
    stage->glslResolveStamp = tr.GetVideoRestartCount();
}

}  // namespace

koStr RB_NormalizeGLSLPath(const char* path) {
    // A null path becomes "glprogs/". The prefix is compared without regard to case, so
    // "GLPROGS/a.vs" stays as it is, while "fx\a.vs" becomes "glprogs/fx/a.vs".
    koStr normalized(path ? path : "");
    normalized.ReplaceChar('\\', '/');
    if (koStr::Icmpn(normalized.c_str(), "glprogs/", 8) != 0) {
        normalized = koStr("glprogs/") + normalized;
    }
    return normalized;
}

// Builds candidate pairs from the name and takes the first one with both files present. On success
// the caller owns both source buffers; on failure both are null and the paths keep their old
// values.
bool RB_FindGLSLSourcePair(const char* name, koStr& vertexPath, koStr& fragmentPath, char** vertexSource,
                           char** fragmentSource) {
    *vertexSource = nullptr;
    *fragmentSource = nullptr;

    koStr path(name ? name : "");
    path.ReplaceChar('\\', '/');
    // Mends a fault: a dot in a folder name is no extension; taken as one,
    // the base pairs named files in the folder above.
    const int slash = path.Last('/');
    const int dot = path.Last('.');
    const bool hasExtension = dot > slash;
    koStr base = path;
    koStr ext;
    if (hasExtension) {
        // For "fx/heat.VS" the dot is at 7, so base is "fx/heat" and ext becomes "vs". Only ext is
        // lower-cased; path keeps its spelling for the file lookup.
        base.CapLength(dot);
        ext = path.c_str() + dot + 1;
        ext.ToLower();
    }

    // A "glsl" name fills the array exactly: two pairs of its own and the six general ones. add
    // does not check the bound, so a further pair needs a larger MAX_SOURCE_PAIRS.
    sourcePair_t pairs[MAX_SOURCE_PAIRS];
    int numPairs = 0;
    const auto add = [&](const koStr& vertex, const koStr& fragment) {
        pairs[numPairs].vertex = vertex;
        pairs[numPairs].fragment = fragment;
        numPairs++;
    };
    // Pairs implied by the extension go first, since the order decides which files win. A name
    // that is itself one half keeps its path and only the partner is derived: "a.fs" gives "a.vs"
    // with "a.fs".
    if (ext == "glsl") {
        add(base + ".glslvp", base + ".glslfp");
        add(base + ".vs", base + ".fs");
    } else if (ext == "fs") {
        add(base + ".vs", path);
    } else if (ext == "vs") {
        add(path, base + ".fs");
    } else if (ext == "fp") {
        add(base + ".vp", path);
    } else if (ext == "vp") {
        add(path, base + ".fp");
    }
    // Next the whole name is taken as a base, then the name without its extension. With no
    // extension the two are equal, and the last three pairs repeat the first three.
    add(path + ".vs", path + ".fs");
    add(path + ".glslvp", path + ".glslfp");
    add(path + ".vp", path + ".fp");
    add(base + ".vs", base + ".fs");
    add(base + ".glslvp", base + ".glslfp");
    add(base + ".vp", base + ".fp");

    for (int i = 0; i < numPairs; i++) {
        const koStr vertex = RB_NormalizeGLSLPath(pairs[i].vertex.c_str());
        const koStr fragment = RB_NormalizeGLSLPath(pairs[i].fragment.c_str());
        char* vertexText = ReadSource(vertex);
        if (!vertexText) {
            continue;
        }
        char* fragmentText = ReadSource(fragment);
        if (!fragmentText) {
            fileSystem->FreeFile(vertexText);
            continue;
        }
        vertexPath = vertex;
        fragmentPath = fragment;
        *vertexSource = vertexText;
        *fragmentSource = fragmentText;
        return true;
    }
    return false;
}

void RB_PrintGLSLInfoLog(uint32_t object, const char* what, const char* programName) {
    // The text of what selects the GL query: exactly "program link" means a program object,
    // anything else a shader. A new caller must keep to that wording.
    const bool isProgram = strcmp(what, "program link") == 0;
    GLint length = 0;
    if (isProgram) {
        gld.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        gld.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    if (length < 2) {
        common->Warning("GLSL %s error in '%s' (no info log)", what, programName);
        return;
    }
    std::vector<GLchar> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    if (isProgram) {
        gld.GetProgramInfoLog(object, length, &written, log.data());
    } else {
        gld.GetShaderInfoLog(object, length, &written, log.data());
    }
    common->Warning("GLSL %s error in '%s':\n%s", what, programName, log.data());
}

bool RB_ResolveGLSLProgram(newShaderStage_t* stage) {
    if (!stage || !stage->hasGlslProgram) {
        return false;
    }
    if (!glConfig.glslAvailable) {
        stage->glslResolveTried = true;
        return false;
    }
    const int restartCount = tr.GetVideoRestartCount();
    if (stage->glslResolveTried && stage->glslResolveStamp == restartCount) {
        return stage->glslResolved;
    }

    DeleteObjects(stage->glslProgram, stage->glslVertexShader, stage->glslFragmentShader);
    // Cleared before anything can fail, so every failure return below leaves the stage without
    // handles.
    stage->glslProgram = 0;
    stage->glslVertexShader = 0;
    stage->glslFragmentShader = 0;
    stage->glslResolveTried = false;
    stage->glslResolved = false;
    stage->glslResolveStamp = 0;

    const char* name = stage->glslProgramName;
    koStr vertexPath, fragmentPath;
    char* vertexSource = nullptr;
    char* fragmentSource = nullptr;
    if (!RB_FindGLSLSourcePair(name, vertexPath, fragmentPath, &vertexSource, &fragmentSource)) {
        common->Warning("Couldn't find GLSL sources for program '%s'", name);
        MarkFailed(stage);
        return false;
    }

    const GLuint vertexShader = CompileShader(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragmentShader = CompileShader(GL_FRAGMENT_SHADER, fragmentSource);
    // GL copied both texts in ShaderSource, so they can go now, and no return below has to free
    // them.
    fileSystem->FreeFile(vertexSource);
    fileSystem->FreeFile(fragmentSource);

    if (!Compiled(vertexShader)) {
        RB_PrintGLSLInfoLog(vertexShader, "vertex shader compile", name);
        // Both shaders exist even when one failed, so both are deleted; 0 stands for the program
        // not yet created.
        DeleteObjects(0, vertexShader, fragmentShader);
        MarkFailed(stage);
        return false;
    }
    if (!Compiled(fragmentShader)) {
        RB_PrintGLSLInfoLog(fragmentShader, "fragment shader compile", name);
        DeleteObjects(0, vertexShader, fragmentShader);
        MarkFailed(stage);
        return false;
    }

    const GLuint program = gld.CreateProgram();
    gld.AttachShader(program, vertexShader);
    gld.AttachShader(program, fragmentShader);
    gld.LinkProgram(program);
    GLint linked = GL_FALSE;
    gld.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        RB_PrintGLSLInfoLog(program, "program link", name);
        DeleteObjects(program, vertexShader, fragmentShader);
        MarkFailed(stage);
        return false;
    }

    stage->glslProgram = program;
    stage->glslVertexShader = vertexShader;
    stage->glslFragmentShader = fragmentShader;
    stage->glslResolveTried = true;
    stage->glslResolved = true;
    stage->glslResolveStamp = restartCount;
    // Counts are capped at the array sizes. GL gives -1 for a name the linked program does not
    // use, and RB_UploadGLSLParameters skips such a location.
    const int numParms =
        stage->numShaderParms < MAX_GLSL_SHADER_PARMS ? stage->numShaderParms : MAX_GLSL_SHADER_PARMS;
    for (int i = 0; i < numParms; i++) {
        stage->shaderParmLocations[i] = gld.GetUniformLocation(program, stage->shaderParmNames[i]);
    }
    const int numTextures = stage->numShaderTextures < MAX_GLSL_SHADER_TEXTURES ? stage->numShaderTextures
                                                                                : MAX_GLSL_SHADER_TEXTURES;
    for (int i = 0; i < numTextures; i++) {
        stage->shaderTextureLocations[i] = gld.GetUniformLocation(program, stage->shaderTextureNames[i]);
    }
    common->Printf("Loaded GLSL program '%s' (%s, %s)\n", name, vertexPath.c_str(), fragmentPath.c_str());
    return true;
}

// Gathers each parameter's components from registers through the stage's register indexes and
// sends them as one vector. glUniform calls act on the current program, so this stage's program
// must be in use.
void RB_UploadGLSLParameters(const newShaderStage_t* stage, const float* registers) {
    const int numParms =
        stage->numShaderParms < MAX_GLSL_SHADER_PARMS ? stage->numShaderParms : MAX_GLSL_SHADER_PARMS;
    for (int i = 0; i < numParms; i++) {
        const int location = stage->shaderParmLocations[i];
        const int components = stage->shaderParmComponents[i];
        if (location < 0 || components < 1 || components > 4) {
            continue;
        }
        float values[4];
        for (int c = 0; c < components; c++) {
            values[c] = registers[stage->shaderParmRegisters[i][c]];
        }
        switch (components) {
            case 1:
                gld.Uniform1fv(location, 1, values);
                break;
            case 2:
                gld.Uniform2fv(location, 1, values);
                break;
            case 3:
                gld.Uniform3fv(location, 1, values);
                break;
            default:
                gld.Uniform4fv(location, 1, values);
                break;
        }
    }
}

void R_DeleteGLSLProgramObjects(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader) {
    // objects of a context that is gone are no longer ours to delete
    if (!glConfig.isInitialized) {
        return;
    }
    DeleteObjects(program, vertexShader, fragmentShader);
}
