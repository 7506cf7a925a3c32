// Replaced by the back end, which knows the view it is drawing and owns the GL state.
#include <GL/glew.h>

#include <cstdio>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "renderer/Cinematic.h"
#include "renderer/GLConfig.h"
#include "renderer/GLState.h"

backEndState_t backEnd = {};

bool RB_CinematicViewTime(float*) {
    return false;
}

void GL_SelectTextureNoClient(int unit) {
    if (unit < 0 || unit >= MAX_MULTITEXTURE_UNITS) {
        return;
    }
    backEnd.glState.currenttmu = unit;
    if (glConfig.isInitialized && glActiveTexture) {
        glActiveTexture(GL_TEXTURE0 + unit);
    }
    RB_LogComment("glActiveTexture( %i )\n", unit);
}

void RB_LogComment(const char*, ...) {}

void GL_ClearTextureBindings() {
    for (tmu_t& tmu : backEnd.glState.tmu) {
        tmu.current2DMap = TEXTURE_BINDING_UNKNOWN;
        tmu.currentCubeMap = TEXTURE_BINDING_UNKNOWN;
    }
}

void GL_CheckErrors() {
    if (!glConfig.isInitialized) {
        return;
    }
    // at most ten, so a lost context cannot hang the caller
    for (int i = 0; i < 10; i++) {
        const GLenum err = glGetError();
        if (err == GL_NO_ERROR) {
            return;
        }
        const char* name;
        char unknown[32];
        switch (err) {
            case GL_INVALID_ENUM:
                name = "GL_INVALID_ENUM";
                break;
            case GL_INVALID_VALUE:
                name = "GL_INVALID_VALUE";
                break;
            case GL_INVALID_OPERATION:
                name = "GL_INVALID_OPERATION";
                break;
            case GL_STACK_OVERFLOW:
                name = "GL_STACK_OVERFLOW";
                break;
            case GL_STACK_UNDERFLOW:
                name = "GL_STACK_UNDERFLOW";
                break;
            case GL_OUT_OF_MEMORY:
                name = "GL_OUT_OF_MEMORY";
                break;
            case GL_INVALID_FRAMEBUFFER_OPERATION:
                name = "GL_INVALID_FRAMEBUFFER_OPERATION";
                break;
            default:
                snprintf(unknown, sizeof(unknown), "%i", static_cast<int>(err));
                name = unknown;
                break;
        }
        if (!cvarSystem->GetCVarBool("r_ignoreGLErrors")) {
            common->Printf("GL_CheckErrors: %s\n", name);
        }
    }
}
