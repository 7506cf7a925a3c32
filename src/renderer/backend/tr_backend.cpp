// The back end's GL state cache and the executor of the frame's command list.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "renderer/Cinematic.h"
#include "renderer/Image.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/images/RenderTexture.h"
#include "sys/Sys.h"
#include "sys/linux/glimp.h"

// Keeps a copy of GL state in backEnd.gl and plays back the frame's list of commands.
// RB_ExecuteBackEndCommands starts with RB_SetDefaultGLState, which resets GL and the copy
// together, then acts on each record by its commandId. GL_SelectTexture, GL_Cull, GL_TexEnv and
// GL_State skip requests that match the copy, so code that changes such state with direct GL calls
// must restore it or force the next change. The two times bracket one run, in milliseconds.
backEndContext_t backEnd = {};
int backEndStartTime = 0;
int backEndFinishTime = 0;

void RB_LogComment(const char* fmt, ...) {
    if (!tr.logFile) {
        return;
    }
    // Only the start of the message gets the comment marks; an embedded newline begins a bare
    // line, as in SelectUnit's second call.
    fprintf(tr.logFile, "// ");
    va_list args;
    va_start(args, fmt);
    vfprintf(tr.logFile, fmt, args);
    va_end(args);
}

bool RB_CinematicViewTime(float* seconds) {
    if (!backEnd.view) {
        return false;
    }
    *seconds = backEnd.viewTime;
    return true;
}

// ---------------------------------------------------------------------------
// GL state cache

void GL_ClearTextureBindings() {
    // After this no unit is believed to hold a known texture, so a stale record cannot make a bind
    // look unneeded.
    for (textureUnitState_t& tmu : backEnd.gl.units) {
        tmu.bound2D = TEXTURE_BINDING_UNKNOWN;
        tmu.boundCube = TEXTURE_BINDING_UNKNOWN;
    }
}

void GL_SelectTextureNoClient(int unit) {
    if (unit < 0 || unit >= MAX_MULTITEXTURE_UNITS) {
        return;
    }
    // Moves the server side only: client array calls still address the unit chosen before. There
    // is no cache test, so a unit in range is always sent to GL.
    backEnd.gl.unit = unit;
    gld.ActiveTexture(GL_TEXTURE0 + unit);
    RB_LogComment("glActiveTextureARB( %i )\n", unit);
}

// Sets server and client unit together without any check; the callers keep unit within the range
// of backEnd.gl.units.
static void SelectUnit(int unit) {
    gld.ActiveTexture(GL_TEXTURE0 + unit);
    gld.ClientActiveTexture(GL_TEXTURE0 + unit);
    RB_LogComment("glActiveTextureARB( %i );\nglClientActiveTextureARB( %i );\n", unit, unit);
    backEnd.gl.unit = unit;
}

void GL_SelectTexture(int unit) {
    if (backEnd.gl.unit == unit) {
        return;
    }
    // Mends a fault: the cache has records for eight units only, so a larger
    // unit a driver offers would index past them.
    if (unit < 0 || unit >= MAX_MULTITEXTURE_UNITS || unit >= glConfig.maxTextureUnits ||
        unit >= glConfig.maxTextureImageUnits) {
        common->Warning("GL_SelectTexture: unit = %i", unit);
        return;
    }
    SelectUnit(unit);
}

void GL_Cull(int cullType) {
    if (backEnd.gl.cull == cullType) {
        return;
    }
    if (cullType == CULL_TWO_SIDED) {
        gld.Disable(GL_CULL_FACE);
    } else {
        if (backEnd.gl.cull == CULL_TWO_SIDED) {
            gld.Enable(GL_CULL_FACE);
        }
        // A mirrored view reverses the winding on screen, so the culled side is swapped. In a
        // plain view CULL_FRONT_SIDED culls GL_FRONT, which means that the faces it leaves have
        // GL's back winding. Only the type is cached, not the mirror flag.
        const bool mirror = backEnd.view && backEnd.view->isMirror;
        if (cullType == CULL_BACK_SIDED) {
            gld.CullFace(mirror ? GL_FRONT : GL_BACK);
        } else {
            gld.CullFace(mirror ? GL_BACK : GL_FRONT);
        }
    }
    backEnd.gl.cull = cullType;
}

void GL_TexEnv(int env) {
    textureUnitState_t& tmu = backEnd.gl.units[backEnd.gl.unit];
    if (env == tmu.texEnv) {
        return;
    }
    tmu.texEnv = env;
    switch (env) {
        case GL_COMBINE_EXT:
        case GL_MODULATE:
        case GL_REPLACE:
        case GL_DECAL:
        case GL_ADD:
            gld.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env);
            break;
        default:
            common->Error("GL_TexEnv: invalid env '%d' passed\n", env);
    }
}

void GL_ClearStateDelta() {
    // Used up by the next GL_State, which then issues every group once.
    backEnd.gl.forceState = true;
}

void GL_State(int stateBits) {
    int diff;
    if (!r_useStateCaching.GetBool() || backEnd.gl.forceState) {
        // every group counts as changed
        diff = -1;
        backEnd.gl.forceState = false;
    } else {
        // Only bits that differ lead to calls: going from STATE_DEPTH_EQUAL | STATE_NO_DEPTH_WRITE
        // to STATE_NO_DEPTH_WRITE alone leaves the depth-equal bit in diff, so just DepthFunc is
        // issued.
        diff = stateBits ^ backEnd.gl.stateBits;
        if (!diff) {
            return;
        }
    }

    if (diff & (STATE_DEPTH_EQUAL | STATE_DEPTH_ALWAYS)) {
        // Equal wins when both bits are set, and with neither the test is less-or-equal, the
        // default for ordinary drawing.
        if (stateBits & STATE_DEPTH_EQUAL) {
            gld.DepthFunc(GL_EQUAL);
        } else if (stateBits & STATE_DEPTH_ALWAYS) {
            gld.DepthFunc(GL_ALWAYS);
        } else {
            gld.DepthFunc(GL_LEQUAL);
        }
    }

    // glBlendFunc takes both factors at once, so a change of one rebuilds the pair. The factors
    // come from stateBits; diff only tells that the group changed.
    if (diff & (STATE_SRC_MASK | STATE_DST_MASK)) {
        GLenum srcFactor = GL_ONE;
        GLenum dstFactor = GL_ZERO;
        switch (stateBits & STATE_SRC_MASK) {
            case STATE_SRC_ZERO:
                srcFactor = GL_ZERO;
                break;
            case STATE_SRC_ONE:
                srcFactor = GL_ONE;
                break;
            case STATE_SRC_DST_COLOR:
                srcFactor = GL_DST_COLOR;
                break;
            case STATE_SRC_ONE_MINUS_DST_COLOR:
                srcFactor = GL_ONE_MINUS_DST_COLOR;
                break;
            case STATE_SRC_SRC_ALPHA:
                srcFactor = GL_SRC_ALPHA;
                break;
            case STATE_SRC_ONE_MINUS_SRC_ALPHA:
                srcFactor = GL_ONE_MINUS_SRC_ALPHA;
                break;
            case STATE_SRC_DST_ALPHA:
                srcFactor = GL_DST_ALPHA;
                break;
            case STATE_SRC_ONE_MINUS_DST_ALPHA:
                srcFactor = GL_ONE_MINUS_DST_ALPHA;
                break;
            case STATE_SRC_ALPHA_SATURATE:
                srcFactor = GL_SRC_ALPHA_SATURATE;
                break;
            case STATE_SRC_SRC_COLOR:
                srcFactor = GL_SRC_COLOR;
                break;
            case STATE_SRC_ONE_MINUS_SRC_COLOR:
                srcFactor = GL_ONE_MINUS_SRC_COLOR;
                break;
            default:
                common->Error("GL_State: invalid src blend state bits\n");
        }
        switch (stateBits & STATE_DST_MASK) {
            case STATE_DST_ZERO:
                dstFactor = GL_ZERO;
                break;
            case STATE_DST_ONE:
                dstFactor = GL_ONE;
                break;
            case STATE_DST_SRC_COLOR:
                dstFactor = GL_SRC_COLOR;
                break;
            case STATE_DST_ONE_MINUS_SRC_COLOR:
                dstFactor = GL_ONE_MINUS_SRC_COLOR;
                break;
            case STATE_DST_SRC_ALPHA:
                dstFactor = GL_SRC_ALPHA;
                break;
            case STATE_DST_ONE_MINUS_SRC_ALPHA:
                dstFactor = GL_ONE_MINUS_SRC_ALPHA;
                break;
            case STATE_DST_DST_ALPHA:
                dstFactor = GL_DST_ALPHA;
                break;
            case STATE_DST_ONE_MINUS_DST_ALPHA:
                dstFactor = GL_ONE_MINUS_DST_ALPHA;
                break;
            default:
                common->Error("GL_State: invalid dst blend state bits\n");
        }
        gld.BlendFunc(srcFactor, dstFactor);
    }

    if (diff & STATE_NO_DEPTH_WRITE) {
        gld.DepthMask((stateBits & STATE_NO_DEPTH_WRITE) ? GL_FALSE : GL_TRUE);
    }

    if (diff & STATE_NO_COLOR) {
        // All four channels go in one call, so each is read from stateBits and not from diff.
        gld.ColorMask((stateBits & STATE_NO_RED) ? GL_FALSE : GL_TRUE,
                      (stateBits & STATE_NO_GREEN) ? GL_FALSE : GL_TRUE,
                      (stateBits & STATE_NO_BLUE) ? GL_FALSE : GL_TRUE,
                      (stateBits & STATE_NO_ALPHA) ? GL_FALSE : GL_TRUE);
    }

    if (diff & STATE_WIREFRAME) {
        gld.PolygonMode(GL_FRONT_AND_BACK, (stateBits & STATE_WIREFRAME) ? GL_LINE : GL_FILL);
    }

    if (diff & STATE_ALPHA_TEST_MASK) {
        // The two half tests split the range: alpha 0.5 passes the greater-or-equal test and fails
        // the less-than one, so a pass with each covers a pixel once.
        switch (stateBits & STATE_ALPHA_TEST_MASK) {
            case 0:
                gld.Disable(GL_ALPHA_TEST);
                break;
            case STATE_ALPHA_EQ_ONE:
                gld.Enable(GL_ALPHA_TEST);
                gld.AlphaFunc(GL_EQUAL, 1.0f);
                break;
            case STATE_ALPHA_LT_HALF:
                gld.Enable(GL_ALPHA_TEST);
                gld.AlphaFunc(GL_LESS, 0.5f);
                break;
            case STATE_ALPHA_GE_HALF:
                gld.Enable(GL_ALPHA_TEST);
                gld.AlphaFunc(GL_GEQUAL, 0.5f);
                break;
            default:
                // a combination names no test: the one in force stays
                break;
        }
    }

    backEnd.gl.stateBits = stateBits;
}

void RB_SetDefaultGLState() {
    RB_LogComment("--- R_SetDefaultGLState ---\n");

    gld.ClearDepth(1.0f);
    gld.Color4f(1, 1, 1, 1);
    gld.EnableClientState(GL_VERTEX_ARRAY);
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gld.DisableClientState(GL_COLOR_ARRAY);

    // The zeroed copy is not what GL holds: zero stateBits means a less-or-equal depth test, while
    // GL_ALWAYS is set below. forceState makes the next GL_State send every group and bring the
    // two into line.
    memset(&backEnd.gl, 0, sizeof(backEnd.gl));
    backEnd.gl.forceState = true;

    gld.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gld.Enable(GL_DEPTH_TEST);
    gld.Enable(GL_BLEND);
    gld.Enable(GL_SCISSOR_TEST);
    gld.Enable(GL_CULL_FACE);
    gld.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    gld.Disable(GL_LIGHTING);
    gld.Disable(GL_LINE_STIPPLE);
    gld.Disable(GL_STENCIL_TEST);
    gld.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gld.DepthMask(GL_TRUE);
    gld.DepthFunc(GL_ALWAYS);
    gld.CullFace(GL_FRONT_AND_BACK);
    gld.ShadeModel(GL_SMOOTH);

    if (r_useScissor.GetBool()) {
        gld.Scissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    }

    // Mends a fault: the cache now says unit 0, so selecting through it would
    // skip unit 0 on a one-unit driver and leave GL on whatever unit was
    // active; every unit is selected outright, unit 0 last.
    int units = glConfig.maxTextureUnits;
    // GL_TexEnv writes the record of the selected unit, so the loop must stay within the array; a
    // driver that reports no units still gets unit 0 set up.
    if (units > MAX_MULTITEXTURE_UNITS) {
        units = MAX_MULTITEXTURE_UNITS;
    }
    if (units < 1) {
        units = 1;
    }
    for (int i = units - 1; i >= 0; i--) {
        SelectUnit(i);
        // Object-linear mode is set here once; the fog and blend light passes only enable
        // generation and load planes.
        gld.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gld.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gld.TexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        gld.TexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        GL_TexEnv(GL_MODULATE);
        gld.Disable(GL_TEXTURE_2D);
        if (glConfig.texture3DAvailable) {
            gld.Disable(GL_TEXTURE_3D);
        }
        if (glConfig.cubeMapAvailable) {
            gld.Disable(GL_TEXTURE_CUBE_MAP);
        }
    }
}

// ---------------------------------------------------------------------------
// Command execution

void RB_ShowImages() {}

void R_Exp_Init() {
    common->Printf("---------- R_Exp_Init -----------\n");
    common->Printf("Disabled at compile time.\n");
    common->Printf("---------------------------------\n");
}

void RB_Exp_DrawInteractions() {}

void RB_SetGL2D() {
    gld.Viewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    if (r_useScissor.GetBool()) {
        gld.Scissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    }
    gld.MatrixMode(GL_PROJECTION);
    gld.LoadIdentity();
    // Maps a 640 by 480 space with y downwards onto the whole window: in a 1280 by 960 window the
    // point 320, 240 lands at pixel 640, 480 from the top left.
    gld.Ortho(0, 640, 480, 0, 0, 1);
    gld.MatrixMode(GL_MODELVIEW);
    gld.LoadIdentity();
    GL_State(STATE_DEPTH_ALWAYS | STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA);
    GL_Cull(CULL_TWO_SIDED);
    // Both tests are switched off without the state cache knowing, so later drawing that needs
    // them has to enable them itself.
    gld.Disable(GL_DEPTH_TEST);
    gld.Disable(GL_STENCIL_TEST);
}

// The stencil clear value: the middle of the stencil range, so shadow counts
// can go either way.
int RB_StencilClearValue() {
    int bits = glConfig.stencilBits;
    // With 8 bits the value is 1 << 7 = 128, which is also the answer when no stencil bits are
    // reported. The cap at 30 keeps the shift inside a signed int: 32 bits would reach the sign.
    if (bits <= 0) {
        return 128;
    }
    if (bits > 30) {
        bits = 30;
    }
    return 1 << (bits - 1);
}

static void RB_SetBuffer(const setBufferCommand_t* cmd) {
    backEnd.frameIndex = cmd->frameCount;
    backEnd.numScreenPassed = 0;
    gld.DrawBuffer(static_cast<GLenum>(cmd->buffer));

    const char* clear = r_clear.GetString();
    // Only a one-character value that reads as zero, such as "0", can skip the clear, and then
    // none of the three debug settings may be on. "0 0 0" is five characters long and clears to
    // black.
    if (r_clear.GetFloat() == 0.0f && strlen(clear) == 1 && !r_lockSurfaces.GetBool() &&
        !r_singleArea.GetBool() && !r_showOverDraw.GetBool()) {
        return;
    }
    float c[3];
    // Three numbers are taken as the colour itself; otherwise 2 means black, overdraw display
    // white, and anything else the fixed colour.
    if (sscanf(clear, "%f %f %f", &c[0], &c[1], &c[2]) == 3) {
        gld.ClearColor(c[0], c[1], c[2], 1.0f);
    } else if (r_clear.GetInteger() == 2) {
        gld.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    } else if (r_showOverDraw.GetBool()) {
        gld.ClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    } else {
        gld.ClearColor(0.4f, 0.0f, 0.25f, 1.0f);
    }
    gld.Clear(GL_COLOR_BUFFER_BIT);
}

void RB_SwapBuffers(const void*) {
    if (r_finish.GetBool()) {
        gld.Finish();
    }
    RB_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
    // Mends a fault: a screenshot reads the frame from the back buffer, since
    // a window's front buffer holds nothing readable while it is covered or
    // not shown; a swap here would hand it an undefined buffer.
    if (!r_frontBuffer.GetBool() && !tr.takingScreenshot) {
        GLimp_SwapBuffers();
    }
}

void RB_CopyRender(const void* data) {
    if (r_skipCopyTexture.GetBool()) {
        return;
    }
    const copyRenderCommand_t* cmd = static_cast<const copyRenderCommand_t*>(data);
    RB_LogComment("***************** RB_CopyRender *****************\n");
    if (cmd->image) {
        cmd->image->CopyFramebuffer(cmd->x, cmd->y, cmd->imageWidth, cmd->imageHeight);
    }
}

static void RB_ResolveMSAA(const resolveMsaaCommand_t* cmd) {
    koRenderTexture* src = cmd->src;
    koRenderTexture* dest = cmd->dest;
    // Mends a fault: a record without both render textures would be
    // dereferenced.
    if (!src || !dest) {
        common->Warning("RB_ResolveMSAA: missing render texture");
        return;
    }
    // The handles are read below, so both framebuffers must exist first.
    src->EnsureDeviceHandle();
    dest->EnsureDeviceHandle();

    // The first colour image gives the size, or the depth image when there is none; with neither,
    // the rectangles are empty and nothing is copied.
    const koImage* sizeImage = src->colorImages.Num() > 0 ? src->colorImages[0] : src->depthImage;
    const int width = sizeImage ? sizeImage->GetUploadWidth() : 0;
    const int height = sizeImage ? sizeImage->GetUploadHeight() : 0;

    gld.BindFramebuffer(GL_READ_FRAMEBUFFER, src->GetDeviceHandle());
    gld.BindFramebuffer(GL_DRAW_FRAMEBUFFER, dest->GetDeviceHandle());
    // A blit reads one colour buffer, so each attachment is resolved on its own, into the one with
    // the same index. dest therefore needs at least as many colour images. Source and target
    // rectangles are equal, as GL demands for multisampled blits.
    for (int i = 0; i < src->colorImages.Num(); i++) {
        gld.ReadBuffer(GL_COLOR_ATTACHMENT0 + i);
        gld.DrawBuffer(GL_COLOR_ATTACHMENT0 + i);
        gld.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    GL_CheckErrors();
    if (cmd->resolveDepth) {
        // Depth needs no colour buffer selected. Stencil is not in the mask and stays unresolved.
        gld.ReadBuffer(GL_NONE);
        gld.DrawBuffer(GL_NONE);
        gld.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
        GL_CheckErrors();
    }
    // Read and draw buffer choices belong to each framebuffer object, so they are put back while
    // both are still bound.
    gld.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gld.DrawBuffer(GL_COLOR_ATTACHMENT0);
    gld.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

static void RB_ClearRenderTarget(const clearRenderTargetCommand_t* cmd) {
    if (cmd->clearDepth) {
        // glClear obeys the stencil write mask, so it is opened first; a clear of depth always
        // resets the stencil counts as well.
        gld.StencilMask(255);
        gld.ClearStencil(RB_StencilClearValue());
        gld.ClearDepth(cmd->depth);
        gld.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    if (cmd->clearColor) {
        gld.ClearColor(cmd->r, cmd->g, cmd->b, cmd->a);
        gld.Clear(GL_COLOR_BUFFER_BIT);
    }
    // Back to the value RB_SetDefaultGLState sets, so a later depth clear is not done with this
    // command's depth.
    gld.ClearDepth(1.0f);
}

void RB_ExecuteBackEndCommands(const emptyCommand_t* cmds) {
    // A null list or a lone no-op returns before any GL call, and the times and statistics keep
    // their last values.
    if (!cmds || (cmds->commandId == CMD_NOP && !cmds->next)) {
        return;
    }

    backEndStartTime = Sys_Milliseconds();
    // The list starts from known state and with no render target, so a target bound by an earlier
    // list does not carry over.
    RB_SetDefaultGLState();
    backEnd.renderTarget = nullptr;
    koRenderTexture::BindNull();
    // one list of commands draws one frame
    backEnd.numScreenPassed = 0;

    int c_draw3d = 0, c_draw2d = 0, c_setBuffers = 0, c_swapBuffers = 0, c_copyRenders = 0;

    // Commands run strictly in list order, each cast to the record its commandId names, so a wrong
    // id would read the wrong fields.
    for (; cmds; cmds = cmds->next) {
        switch (cmds->commandId) {
            case CMD_NOP:
                break;
            case CMD_DRAW_VIEW: {
                const drawViewCommand_t* cmd = reinterpret_cast<const drawViewCommand_t*>(cmds);
                RB_DrawView(cmd);
                if (cmd->viewDef && cmd->viewDef->viewEntitys) {
                    c_draw3d++;
                } else {
                    c_draw2d++;
                }
                break;
            }
            case CMD_SET_BUFFER:
                RB_SetBuffer(reinterpret_cast<const setBufferCommand_t*>(cmds));
                c_setBuffers++;
                break;
            case CMD_COPY_RENDER:
                RB_CopyRender(cmds);
                c_copyRenders++;
                break;
            case CMD_BIND_RENDER_TEXTURE: {
                koRenderTexture* target =
                    reinterpret_cast<const bindRenderTextureCommand_t*>(cmds)->renderTexture;
                // a target's framebuffer is made current by the next drawn view
                backEnd.renderTarget = target;
                // Going back to no target happens at once and does not wait for a view.
                if (!target) {
                    koRenderTexture::BindNull();
                }
                break;
            }
            case CMD_RESOLVE_MSAA:
                RB_ResolveMSAA(reinterpret_cast<const resolveMsaaCommand_t*>(cmds));
                break;
            case CMD_CLEAR_RENDER_TARGET:
                RB_ClearRenderTarget(reinterpret_cast<const clearRenderTargetCommand_t*>(cmds));
                break;
            case CMD_SWAP_BUFFERS:
                RB_SwapBuffers(cmds);
                c_swapBuffers++;
                break;
            default:
                common->Error("RB_ExecuteBackEndCommands: bad commandId");
        }
    }

    // Leave unit 0 unbound and forget its binding, so the next bind on it is issued.
    gld.BindTexture(GL_TEXTURE_2D, 0);
    backEnd.gl.units[0].bound2D = TEXTURE_BINDING_UNKNOWN;

    backEndFinishTime = Sys_Milliseconds();
    backEnd.stats.msec = backEndFinishTime - backEndStartTime;

    if (r_debugRenderToTexture.GetInteger() == 1) {
        common->Printf("3d: %i, 2d: %i, SetBuf: %i, SwpBuf: %i, CpyRenders: %i, CpyFrameBuf: %i\n", c_draw3d,
                       c_draw2d, c_setBuffers, c_swapBuffers, c_copyRenders, backEnd.copyFrameBufferCount);
        // This function clears the count only after printing it, so a printout can cover more than
        // one list.
        backEnd.copyFrameBufferCount = 0;
    }
}
