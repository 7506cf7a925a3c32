// Replaced by the back end, which knows the view it is drawing, owns the GL
// state and draws the command list.
#include <GL/glew.h>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "renderer/Cinematic.h"
#include "renderer/tr_local.h"
#include "sys/linux/glimp.h"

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

void R_ARB2_Init() {
    glConfig.allowARB2Path = false;
}

void R_ReloadARBPrograms_f(const koCmdArgs&) {}

void RB_ShowImages() {}

void RB_ShutdownDebugTools() {}

// Walks the list as the back end will, clearing and swapping so the window
// shows a frame; views are not drawn yet.
void RB_ExecuteBackEndCommands(const emptyCommand_t* cmds) {
    for (; cmds; cmds = cmds->next) {
        switch (cmds->commandId) {
            case CMD_NOP:
            case CMD_DRAW_VIEW:
            case CMD_COPY_RENDER:
            case CMD_BIND_RENDER_TEXTURE:
            case CMD_RESOLVE_MSAA:
            case CMD_CLEAR_RENDER_TARGET:
                break;
            case CMD_SET_BUFFER:
                glDrawBuffer(static_cast<GLenum>(reinterpret_cast<const setBufferCommand_t*>(cmds)->buffer));
                glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                break;
            case CMD_SWAP_BUFFERS:
                if (cvarSystem->GetCVarBool("r_finish")) {
                    glFinish();
                }
                if (!cvarSystem->GetCVarBool("r_frontBuffer")) {
                    GLimp_SwapBuffers();
                }
                break;
            default:
                common->Error("RB_ExecuteBackEndCommands: bad commandId");
        }
    }
}
