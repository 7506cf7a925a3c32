// The material passes of a view: the depth fill before lighting, and every
// non-lighting stage drawn in sort order afterwards (fixed-function stages,
// ARB program stages and GLSL program stages), with the program environment
// they all read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/geometry/DrawVert.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/RenderWorld.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/images/RenderTexture.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// Byte offsets into koDrawVert for the array pointers below. Both tangents are three floats, so
// the second starts at 32 + 12 = 44 and ends at 56, where the texture coordinates begin.
constexpr size_t VERT_COLOR_OFFSET = 12;
constexpr size_t VERT_NORMAL_OFFSET = 16;
constexpr size_t VERT_TANGENT0_OFFSET = 32;
constexpr size_t VERT_TANGENT1_OFFSET = 44;
constexpr size_t VERT_TEXCOORD_OFFSET = 56;
// The pointers are built from raw numbers, so a koDrawVert whose colour or tangents have moved
// must fail to compile rather than draw from the wrong bytes.
static_assert(offsetof(koDrawVert, color) == VERT_COLOR_OFFSET, "vertex colour offset");
static_assert(offsetof(koDrawVert, tangents) == VERT_TANGENT0_OFFSET, "tangent offset");

// Vertex attributes the program stages read the tangents from.
constexpr GLuint ATTRIB_TANGENT0 = 9;
constexpr GLuint ATTRIB_TANGENT1 = 10;

// The fragment program glass warp is drawn with: no row of the program table
// has it, so it is whatever program carries the number.
constexpr int GLASS_WARP_FRAGMENT_PROGRAM = 18;

// An attribute's address: a real pointer, or an offset into the bound
// buffer object when the base is null, so the sum is done on integers.
const char* Offset(const void* base, size_t offset) {
    // Adding to a null pointer is undefined in C++, and with a buffer object bound the base may
    // well be null. A null base and offset 56 give the address 56, which GL reads as a position in
    // the buffer.
    return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(base) + offset);
}

// Compares the inclusive corners exactly. The shader passes use it to leave out a scissor call
// when the rectangle has not changed.
bool SameRect(const koScreenRect& a, const koScreenRect& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// koScreenRect corners are inclusive, hence the added one: x1 = 0 and x2 = 639 give a width of
// 640.
int ViewportWidth() {
    const koScreenRect& v = backEnd.view->viewport;
    return v.x2 + 1 - v.x1;
}

int ViewportHeight() {
    const koScreenRect& v = backEnd.view->viewport;
    return v.y2 + 1 - v.y1;
}

// Overlap of two position-and-size rectangles, whose far edges x + w and y + h are exclusive. The
// result takes the target of `a`; `b`'s is not looked at, so callers that mix framebuffers compare
// targets themselves, as SubtractRect does.
screenRect_t Intersection(const screenRect_t& a, const screenRect_t& b) {
    const int x1 = std::max(a.x, b.x);
    const int y1 = std::max(a.y, b.y);
    const int x2 = std::min(a.x + a.w, b.x + b.w);
    const int y2 = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that do not meet would give a negative size. Clamping makes it zero, which
    // RectEmpty recognises: x spans 0 to 10 and 20 to 30 give x1 = 20, x2 = 10 and a width of 0.
    return {a.target, x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1)};
}

bool RectEmpty(const screenRect_t& r) {
    return r.w <= 0 || r.h <= 0;
}

// Mends a fault: the screen passes copied and redrew the viewport without
// the tile offset, so every tile of a picture larger than the window but the
// first was black. They work on the part of the viewport the tile holds.
screenRect_t ViewportOnScreen() {
    const koScreenRect& v = backEnd.view->viewport;
    const screenRect_t viewport{backEnd.renderTarget, tr.tileOffset[0] + v.x1, tr.tileOffset[1] + v.y1,
                                ViewportWidth(), ViewportHeight()};
    // A tile target width of zero or less means the picture is not being drawn in tiles, so the
    // whole viewport is used without clipping.
    if (tr.tileTargetSize[0] <= 0) {
        return viewport;
    }
    // Keeps what falls inside the tile's window. A 1280 wide viewport at x = -640 with a 640 wide
    // window becomes x = 0, w = 640.
    return Intersection(viewport, {backEnd.renderTarget, 0, 0, tr.tileWindowSize[0], tr.tileWindowSize[1]});
}

// The view's scissor rectangle on the framebuffer.
screenRect_t ViewScissorOnScreen() {
    const viewDef_s* view = backEnd.view;
    const screenRect_t scissor{backEnd.renderTarget, tr.tileOffset[0] + view->viewport.x1 + view->scissor.x1,
                               tr.tileOffset[1] + view->viewport.y1 + view->scissor.y1,
                               view->scissor.x2 + 1 - view->scissor.x1,
                               view->scissor.y2 + 1 - view->scissor.y1};
    // The scissor rectangle is relative to the viewport, so its corner is the sum of tile offset,
    // viewport corner and scissor corner. Clipping to the viewport's visible part keeps the bloom
    // pass from counting pixels the tile does not hold.
    return Intersection(scissor, ViewportOnScreen());
}

// Copies the visible part of the viewport out of the framebuffer. An empty rectangle leaves the
// image with its former contents, so callers can't take the call as proof of a fresh copy.
void CopyScreenInto(koImage* image) {
    const screenRect_t r = ViewportOnScreen();
    if (!RectEmpty(r)) {
        image->CopyFramebuffer(r.x, r.y, r.w, r.h);
    }
}

// A stage holds register indexes, not colours. The values come from the surface's evaluated
// registers, so surfaces sharing a material can still differ in colour.
void StageColor(const shaderStage_t* stage, const float* regs, float color[4]) {
    for (int i = 0; i < 4; i++) {
        color[i] = regs[stage->color[i]];
    }
}

// Index of a stage in its material, for the per-stage colour buffer.
int StageIndex(const koMaterial* material, const shaderStage_t* stage) {
    // Pointer subtraction, which is valid only for a stage that lies in this material's own stage
    // array.
    return static_cast<int>(stage - material->GetStage(0));
}

// Points the colour array at the surface's own colours for this stage when
// it has them, else at the vertex colours; true for the first.
// The combiner's colour: the first source times the second (taken as
// `operand1`), unscaled.
void CombineModulateRGB(GLint source0, GLint source1, GLint operand1) {
    gld.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_MODULATE);
    gld.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, source0);
    gld.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_EXT, source1);
    gld.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
    gld.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_EXT, operand1);
    gld.TexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_EXT, 1);
}

// The array is left enabled, and each caller disables it after its draw. The result tells the
// fixed-function path whether it still has to multiply in the stage colour.
bool SetColorArray(const drawSurf_s* surf, int stageIndex, const void* vertexes) {
    gld.EnableClientState(GL_COLOR_ARRAY);
    // A stage index past the end of the surface's colour buffer falls back to the vertex colours
    // instead of reading outside the buffer.
    if (surf->stageColorCache && stageIndex < surf->stageColorCount) {
        const char* colors = static_cast<const char*>(vertexCache.Position(surf->stageColorCache));
        // The buffer holds one block of colours per stage, tightly packed at four bytes a vertex.
        // With a block stride of 400 bytes, stage 2 starts 800 bytes in.
        gld.ColorPointer(4, GL_UNSIGNED_BYTE, 0,
                         colors + static_cast<size_t>(stageIndex) * surf->stageColorStride);
        return true;
    }
    gld.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(koDrawVert), Offset(vertexes, VERT_COLOR_OFFSET));
    return false;
}

// Recognises the screen copy in three ways: by the image itself, by a shared texture object, or by
// name. A missed match would let a stage sample a stale copy of the scene.
bool ImageIsCurrentRender(const koImage* image) {
    if (!image) {
        return false;
    }
    const koImage* current = globalImages->currentRenderImage;
    // Texture objects are compared only for a loaded image, since before loading the number says
    // nothing about which texture it will be.
    if (current &&
        (image == current || (image->IsLoaded() && image->textureObject == current->textureObject))) {
        return true;
    }
    // Fourteen is the length of "_currentRender", so names that merely begin with it match too.
    return koStr::Icmpn(image->GetName(), "_currentRender", 14) == 0;
}

// Looks at the stage's ordinary texture, then at the images of its ARB and GLSL programs. The
// render loop asks this before drawing, because the copy must exist by the time the stage samples
// it.
bool StageUsesCurrentRender(const shaderStage_t* stage) {
    if (ImageIsCurrentRender(stage->texture.image)) {
        return true;
    }
    const newShaderStage_t* program = stage->programStage;
    if (!program) {
        return false;
    }
    // The second bound keeps a count larger than the array from running past its end; the texture
    // loop below is limited in the same way.
    for (int i = 0; i < program->numFragmentProgramImages && i < MAX_FRAGMENT_IMAGES; i++) {
        if (ImageIsCurrentRender(program->fragmentProgramImages[i])) {
            return true;
        }
    }
    for (int i = 0; i < program->numShaderTextures && i < MAX_GLSL_SHADER_TEXTURES; i++) {
        if (ImageIsCurrentRender(program->shaderTextureImages[i])) {
            return true;
        }
    }
    return false;
}

void CopyViewportToCurrentRender() {
    if (globalImages->currentRenderImage) {
        CopyScreenInto(globalImages->currentRenderImage);
    }
    // Set even when there was no image or nothing to copy, so the attempt is not repeated for
    // later stages. RB_STD_DrawShaderPasses also reads the flag to decide whether post-process
    // surfaces may be drawn.
    backEnd.sceneCopied = true;
}

// Applies to perforated materials only, because their alpha carries the shape of the holes.
// Callers keep the result in a local so that they disable exactly what they enabled.
bool UseAlphaToCoverage(const koMaterial* material) {
    if (!r_msaaAlphaToCoverage.GetBool() || material->Coverage() != MC_PERFORATED) {
        return false;
    }
    if (!GLEW_ARB_multisample && !GLEW_VERSION_1_3) {
        return false;
    }
    const koRenderTexture* target = backEnd.renderTarget;
    // With one sample per pixel there is no coverage to spread alpha over. A null render target,
    // or one without a colour image, therefore counts as not multisampled.
    const koImage* color = target ? target->GetColorImage(0) : nullptr;
    return color && color->opts.numSamples > 1;
}

// Pairs with DisableMaterialPolygonOffset, which tests the same flag. Between the two a stage may
// load its own offset, and RB_FinishStageTexturing then puts this one back.
void EnableMaterialPolygonOffset(const koMaterial* material) {
    if (material->TestMaterialFlag(MF_POLYGONOFFSET)) {
        gld.Enable(GL_POLYGON_OFFSET_FILL);
        // Only the units are scaled by the material; the slope factor stays global. Offset units
        // of -600 and a material value of 2 give -1200.
        gld.PolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
    }
}

void DisableMaterialPolygonOffset(const koMaterial* material) {
    if (material->TestMaterialFlag(MF_POLYGONOFFSET)) {
        gld.Disable(GL_POLYGON_OFFSET_FILL);
    }
}

// Object planes that give screen coordinates: rows 0, 1 and 3 of the
// entity's model-view times the view's projection.
void ScreenTexgenPlanes(float s[4], float t[4], float q[4]) {
    // Without a current entity the world's model-view matrix is used, so the planes can also be
    // built for geometry already in world space.
    const float* mv =
        backEnd.space ? backEnd.space->modelViewMatrix : backEnd.view->worldSpace.modelViewMatrix;
    const float* p = backEnd.view->projectionMatrix;
    float m[16];
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                // Both matrices are column-major, so element (r, c) lies at c * 4 + r. The sum is
                // projection times model-view, which takes object coordinates straight to clip
                // space.
                sum += p[k * 4 + r] * mv[c * 4 + k];
            }
            m[c * 4 + r] = sum;
        }
    }
    // Row 2, clip-space depth, is left out because a screen lookup needs only x, y and the divisor
    // w. After the divide s/q and t/q run from -1 to 1 across the view.
    for (int c = 0; c < 4; c++) {
        s[c] = m[c * 4 + 0];
        t[c] = m[c * 4 + 1];
        q[c] = m[c * 4 + 3];
    }
}

// Works on the texture unit selected at the time of the call. DisableScreenTexgen must be called
// with that same unit selected, or generation stays on for later draws.
void EnableScreenTexgen() {
    float s[4], t[4], q[4];
    ScreenTexgenPlanes(s, t, q);
    gld.Enable(GL_TEXTURE_GEN_S);
    gld.Enable(GL_TEXTURE_GEN_T);
    gld.Enable(GL_TEXTURE_GEN_Q);
    gld.TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    gld.TexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    gld.TexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    // The planes are in object space, so they hold for one entity only and are worked out again
    // for each stage that uses them.
    gld.TexGenfv(GL_S, GL_OBJECT_PLANE, s);
    gld.TexGenfv(GL_T, GL_OBJECT_PLANE, t);
    gld.TexGenfv(GL_Q, GL_OBJECT_PLANE, q);
}

void DisableScreenTexgen() {
    gld.Disable(GL_TEXTURE_GEN_S);
    gld.Disable(GL_TEXTURE_GEN_T);
    gld.Disable(GL_TEXTURE_GEN_Q);
}

// The pointers are set from the same base as the position array, so both must come from the
// surface being drawn. ClearTangentAttributes has to follow the draw, or later draws would keep
// fetching from this surface's vertices.
void SetTangentAttributes(const void* vertexes) {
    gld.VertexAttribPointerARB(ATTRIB_TANGENT0, 3, GL_FLOAT, GL_FALSE, sizeof(koDrawVert),
                               Offset(vertexes, VERT_TANGENT0_OFFSET));
    gld.VertexAttribPointerARB(ATTRIB_TANGENT1, 3, GL_FLOAT, GL_FALSE, sizeof(koDrawVert),
                               Offset(vertexes, VERT_TANGENT1_OFFSET));
    gld.EnableVertexAttribArrayARB(ATTRIB_TANGENT0);
    gld.EnableVertexAttribArrayARB(ATTRIB_TANGENT1);
}

void ClearTangentAttributes() {
    gld.DisableVertexAttribArrayARB(ATTRIB_TANGENT0);
    gld.DisableVertexAttribArrayARB(ATTRIB_TANGENT1);
}

// Takes program numbers as they are and enables both targets together; DisablePrograms is the
// counterpart that returns drawing to the fixed-function path.
void BindAndEnablePrograms(int vertexProgram, int fragmentProgram) {
    gld.BindProgramARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(vertexProgram));
    gld.Enable(GL_VERTEX_PROGRAM_ARB);
    gld.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(fragmentProgram));
    gld.Enable(GL_FRAGMENT_PROGRAM_ARB);
}

void DisablePrograms() {
    gld.Disable(GL_VERTEX_PROGRAM_ARB);
    gld.Disable(GL_FRAGMENT_PROGRAM_ARB);
    gld.BindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
}

// A GLSL stage: its program with the stage's uniforms and samplers, drawn
// with the fixed-function texturing set-up of its texgen.
void DrawGLSLStage(const drawSurf_s* surf, const shaderStage_t* stage, const void* vertexes) {
    newShaderStage_t* program = stage->programStage;
    // A program that can't be resolved drops the stage. No GL state has been changed at this
    // point, so there is nothing to undo.
    if (!RB_ResolveGLSLProgram(program)) {
        return;
    }
    const float* regs = surf->shaderRegisters;
    float color[4];
    StageColor(stage, regs, color);
    // With vertex colours in use, the current colour is not set here and the array supplies it.
    // The flag is kept so that the array is turned off again only when it was turned on.
    const bool colorArray = stage->vertexColor != SVC_IGNORE;
    if (colorArray) {
        SetColorArray(surf, StageIndex(surf->material, stage), vertexes);
    } else {
        gld.Color4f(color[0], color[1], color[2], color[3]);
    }
    GL_State(stage->glStateBits);
    // The program has to be current before the parameter upload and the sampler calls, since
    // glUniform writes to whichever program is in use.
    gld.UseProgram(program->glslProgram);
    RB_UploadGLSLParameters(program, regs);

    int lastUnit = 0;
    for (int j = 0; j < program->numShaderTextures && j < MAX_GLSL_SHADER_TEXTURES; j++) {
        koImage* image = program->shaderTextureImages[j];
        if (!image) {
            continue;
        }
        GL_SelectTexture(j);
        image->Bind();
        lastUnit = j;
        // A negative location means the program has no such sampler. The image is still bound to
        // its unit, but no uniform is written.
        if (program->shaderTextureLocations[j] >= 0) {
            gld.Uniform1i(program->shaderTextureLocations[j], j);
        }
    }
    GL_SelectTexture(0);

    RB_PrepareStageTexturing(stage, surf, vertexes);
    RB_DrawElementsWithCounters(surf->geo);
    RB_FinishStageTexturing(stage, surf, vertexes);

    // Walks down from the highest unit that got an image and clears those that were bound. Unit 0
    // keeps its texture and ends up selected, which is what code that binds without choosing a
    // unit relies on.
    for (int j = lastUnit; j >= 1; j--) {
        if (program->shaderTextureImages[j]) {
            GL_SelectTexture(j);
            globalImages->BindNull();
        }
    }
    GL_SelectTexture(0);
    gld.UseProgram(0);
    if (colorArray) {
        gld.DisableClientState(GL_COLOR_ARRAY);
    }
}

void DrawARBProgramStage(const drawSurf_s* surf, const shaderStage_t* stage, const void* vertexes) {
    // Mends a fault: without the program extensions their entry points are
    // null and the calls below would crash.
    if (!glConfig.vertexProgramAvailable || !glConfig.fragmentProgramAvailable) {
        return;
    }
    const newShaderStage_t* program = stage->programStage;
    const float* regs = surf->shaderRegisters;

    // Program stages get the colour array whatever the stage's vertex colour mode is, and the
    // return value is ignored: unlike the fixed-function path, no stage colour is multiplied in
    // here.
    SetColorArray(surf, StageIndex(surf->material, stage), vertexes);
    SetTangentAttributes(vertexes);
    gld.EnableClientState(GL_NORMAL_ARRAY);
    gld.NormalPointer(GL_FLOAT, sizeof(koDrawVert), Offset(vertexes, VERT_NORMAL_OFFSET));
    GL_State(stage->glStateBits);

    BindAndEnablePrograms(program->vertexProgram, program->fragmentProgram);
    // Each parameter is four register indexes. Indexes 3, 3, 3, 7 send the vector regs[3],
    // regs[3], regs[3], regs[7] to local parameter j.
    for (int j = 0; j < program->numVertexParms && j < MAX_VERTEX_PARMS; j++) {
        float parm[4];
        for (int c = 0; c < 4; c++) {
            parm[c] = regs[program->vertexParms[j][c]];
        }
        // Local parameters belong to the program bound at the time, so the programs are bound
        // before these loops run.
        gld.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(j), parm);
    }
    for (int j = 0; j < program->numFragmentParms && j < MAX_VERTEX_PARMS; j++) {
        float parm[4];
        for (int c = 0; c < 4; c++) {
            parm[c] = regs[program->fragmentParms[j][c]];
        }
        gld.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(j), parm);
    }
    // The clamped count is kept because the bind loop and the unbind loop must cover the same
    // units.
    const int numImages = program->numFragmentProgramImages < MAX_FRAGMENT_IMAGES
                              ? program->numFragmentProgramImages
                              : MAX_FRAGMENT_IMAGES;
    for (int j = 0; j < numImages; j++) {
        if (program->fragmentProgramImages[j]) {
            GL_SelectTexture(j);
            program->fragmentProgramImages[j]->Bind();
        }
    }
    GL_SelectTexture(0);

    RB_DrawElementsWithCounters(surf->geo);

    // Starts at 1: unit 0 may keep its image, since later stages bind their own there, while a
    // texture left on a higher unit would take part in fixed-function drawing.
    for (int j = 1; j < numImages; j++) {
        if (program->fragmentProgramImages[j]) {
            GL_SelectTexture(j);
            globalImages->BindNull();
        }
    }
    GL_SelectTexture(0);
    // Everything switched on for the stage is switched off again, because the following stage may
    // be a fixed-function one that expects neither programs nor the extra arrays.
    DisablePrograms();
    gld.DisableClientState(GL_COLOR_ARRAY);
    ClearTangentAttributes();
    gld.DisableClientState(GL_NORMAL_ARRAY);
}

// Draws with texture environments in place of programs. Unit 0 combines the texture with the
// vertex or stage colour, and unit 1 is brought in only when a vertex colour must also be
// multiplied by the stage colour.
void DrawFixedFunctionStage(const drawSurf_s* surf, const shaderStage_t* stage, const void* vertexes) {
    const float* regs = surf->shaderRegisters;
    float color[4];
    StageColor(stage, regs, color);

    // stages that could not change the picture
    const int blend = stage->glStateBits & (STATE_SRC_MASK | STATE_DST_MASK);
    // Adding black changes nothing: the result is 0 + destination. Alpha does not matter here
    // because it is no factor of this blend.
    if (blend == (STATE_SRC_ONE | STATE_DST_ONE) && color[0] <= 0 && color[1] <= 0 && color[2] <= 0) {
        return;
    }
    // At alpha 0 the blend gives 0 * source + 1 * destination. Both tests return before any state
    // is touched, so no clean-up is needed.
    if (blend == (STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA) && color[3] <= 0) {
        return;
    }

    if (stage->vertexColor == SVC_IGNORE) {
        gld.Color4f(color[0], color[1], color[2], color[3]);
    } else {
        const bool ownColors = SetColorArray(surf, StageIndex(surf->material, stage), vertexes);
        if (stage->vertexColor == SVC_INVERSE_MODULATE) {
            GL_TexEnv(GL_COMBINE_EXT);
            // Yields texture * (1 - vertex colour). A vertex colour of 0.25 lets through 0.75 of
            // the texture.
            CombineModulateRGB(GL_TEXTURE, GL_PRIMARY_COLOR_EXT, GL_ONE_MINUS_SRC_COLOR);
        }
        // vertex colours still take the stage colour, through a constant on
        // the second unit
        if (!ownColors && (color[0] != 1.0f || color[1] != 1.0f || color[2] != 1.0f || color[3] != 1.0f)) {
            GL_SelectTexture(1);
            // A fixed-function unit runs its environment only with a texture enabled on it. The
            // white image serves for that; its texels are not a source of the combiner set up
            // here.
            globalImages->whiteImage->Bind();
            GL_TexEnv(GL_COMBINE_EXT);
            gld.TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
            // Unit 1 multiplies the result of unit 0 by the constant. With 0.8 coming in and a
            // stage colour of 0.5 the output is 0.4; the alpha settings below do the same for
            // alpha.
            CombineModulateRGB(GL_PREVIOUS_EXT, GL_CONSTANT_EXT, GL_SRC_COLOR);
            gld.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_MODULATE);
            gld.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_PREVIOUS_EXT);
            gld.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_EXT, GL_CONSTANT_EXT);
            gld.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_EXT, GL_SRC_ALPHA);
            gld.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_EXT, GL_SRC_ALPHA);
            gld.TexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1);
            GL_SelectTexture(0);
        }
    }

    RB_BindVariableStageImage(&stage->texture, regs);
    GL_State(stage->glStateBits);
    // The prepare and finish calls must enclose the draw with the same stage, surface and
    // vertices, because the finish call decides from the stage alone what has to be undone.
    RB_PrepareStageTexturing(stage, surf, vertexes);
    RB_DrawElementsWithCounters(surf->geo);
    RB_FinishStageTexturing(stage, surf, vertexes);

    // Puts both units back to plain modulate without keeping track of which were changed. A
    // combiner left in place would alter the colours of following stages.
    if (stage->vertexColor != SVC_IGNORE) {
        gld.DisableClientState(GL_COLOR_ARRAY);
        GL_SelectTexture(1);
        GL_TexEnv(GL_MODULATE);
        globalImages->BindNull();
        GL_SelectTexture(0);
        GL_TexEnv(GL_MODULATE);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Program environment

void RB_SetProgramEnvironment() {
    // The entry points for environment parameters come with the program extension, so without it
    // there is nothing to load.
    if (!glConfig.vertexProgramAvailable) {
        return;
    }
    const koImage* current = globalImages->currentRenderImage;
    const float w = static_cast<float>(ViewportWidth());
    const float h = static_cast<float>(ViewportHeight());
    // Mends a fault: an image not yet copied into has no size, and dividing
    // by it gave infinite scales; scale by one then.
    const float imageW = current && current->GetUploadWidth() > 0 ? current->GetUploadWidth() : w;
    const float imageH = current && current->GetUploadHeight() > 0 ? current->GetUploadHeight() : h;

    // Turns a 0 to 1 position in the viewport into a coordinate in the screen copy, whose texture
    // can be larger than the copied area. An 800 by 600 viewport in a 1024 by 1024 image gives
    // 0.78125 and 0.5859375.
    const float scale[4] = {w / imageW, h / imageH, 0.0f, 1.0f};
    gld.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 0, scale);
    gld.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, scale);

    // Lets a fragment program turn a window position in pixels into a fraction of the viewport:
    // pixel 400 of 800 becomes 0.5.
    const float inverse[4] = {1.0f / w, 1.0f / h, 0.0f, 1.0f};
    gld.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 1, inverse);

    const koVec3& origin = backEnd.view->renderView.viewOrigin;
    const float viewOrigin[4] = {origin.x, origin.y, origin.z, 1.0f};
    // Environment parameters are shared by all programs of a target, so one load per pass serves
    // every stage. What depends on the entity is loaded by RB_SetProgramEnvironmentSpace.
    gld.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 1, viewOrigin);
}

// Has to run whenever backEnd.space changes, after the new value is stored, because it reads the
// entity from there.
void RB_SetProgramEnvironmentSpace() {
    if (!glConfig.vertexProgramAvailable || !backEnd.space) {
        return;
    }
    const viewEntity_s* space = backEnd.space;
    koVec3 local;
    // Moves the eye into the entity's own coordinates, so that a vertex program can subtract an
    // untransformed vertex position from it to get a view direction.
    R_GlobalPointToLocal(space->modelMatrix, backEnd.view->renderView.viewOrigin, local);
    const float localOrigin[4] = {local.x, local.y, local.z, 1.0f};
    gld.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 5, localOrigin);

    const float* m = space->modelMatrix;
    for (int row = 0; row < 3; row++) {
        // The matrix is column-major, so a row is picked out in steps of four: row 0 is m[0],
        // m[4], m[8], m[12]. A dot product of that row with a local position (w = 1) gives the
        // world x.
        const float values[4] = {m[row], m[4 + row], m[8 + row], m[12 + row]};
        gld.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(6 + row), values);
    }
}

// ---------------------------------------------------------------------------
// Stage texturing

void RB_PrepareStageTexturing(const shaderStage_t* stage, const drawSurf_s* surf, const void* vertexes) {
    if (stage->privatePolygonOffset != 0.0f) {
        gld.Enable(GL_POLYGON_OFFSET_FILL);
        // Replaces the material's offset for this one stage; the two are not added together.
        gld.PolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * stage->privatePolygonOffset);
    }
    if (stage->texture.hasTextureMatrix) {
        RB_LoadShaderTextureMatrix(surf->shaderRegisters, &stage->texture);
    }

    switch (stage->texture.texgen) {
        case TG_DIFFUSE_CUBE:
            // The normal is used as a three-component direction into the cube map, so no separate
            // coordinates are needed.
            gld.TexCoordPointer(3, GL_FLOAT, sizeof(koDrawVert), Offset(vertexes, VERT_NORMAL_OFFSET));
            break;
        case TG_SKYBOX_CUBE:
        case TG_WOBBLESKY_CUBE:
            // Sky coordinates come from a buffer of their own, three packed floats per vertex, and
            // not from the koDrawVert array.
            gld.TexCoordPointer(
                3, GL_FLOAT, 0,
                surf->dynamicTexCoords ? vertexCache.Position(surf->dynamicTexCoords) : nullptr);
            break;
        case TG_SCREEN:
        case TG_SCREEN2:
            EnableScreenTexgen();
            break;
        case TG_GLASSWARP:
            gld.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, GLASS_WARP_FRAGMENT_PROGRAM);
            gld.Enable(GL_FRAGMENT_PROGRAM_ARB);
            GL_SelectTexture(2);
            globalImages->scratchImage->Bind();
            GL_SelectTexture(1);
            globalImages->scratchImage2->Bind();
            // Coordinate generation is turned on for unit 1, the unit still selected here. The
            // finish code selects unit 1 again before turning it off.
            EnableScreenTexgen();
            GL_SelectTexture(0);
            break;
        case TG_REFLECT_CUBE: {
            const shaderStage_t* bump = surf->material->GetBumpStage();
            gld.EnableClientState(GL_NORMAL_ARRAY);
            gld.NormalPointer(GL_FLOAT, sizeof(koDrawVert), Offset(vertexes, VERT_NORMAL_OFFSET));
            // A material with a bump stage gets its bump image on unit 1 and the tangents for the
            // bumpy programs. Without one the plain environment programs need only the normals.
            // The finish code asks the same question to know what to clear.
            if (bump) {
                GL_SelectTexture(1);
                RB_BindVariableStageImage(&bump->texture, surf->shaderRegisters);
                GL_SelectTexture(0);
                SetTangentAttributes(vertexes);
                BindAndEnablePrograms(ARBP_BUMPY_ENVIRONMENT_VP, ARBP_BUMPY_ENVIRONMENT_FP);
            } else {
                BindAndEnablePrograms(ARBP_ENVIRONMENT_VP, ARBP_ENVIRONMENT_FP);
            }
            break;
        }
        default:
            break;
    }
}

// Undoes the preparation case by case, so a texgen added to one switch needs its counterpart in
// the other.
void RB_FinishStageTexturing(const shaderStage_t* stage, const drawSurf_s* surf, const void* vertexes) {
    if (stage->privatePolygonOffset != 0.0f) {
        const koMaterial* material = surf->material;
        // Mends a fault: leaving the offset on with the stage's units drew the
        // material's later stages at this stage's depth offset; they get the
        // material's own offset back.
        if (material->TestMaterialFlag(MF_POLYGONOFFSET)) {
            gld.PolygonOffset(r_offsetFactor.GetFloat(),
                              r_offsetUnits.GetFloat() * material->GetPolygonOffset());
        } else {
            // Without a material offset the fill offset was off before the stage, so switching it
            // off restores that state.
            gld.Disable(GL_POLYGON_OFFSET_FILL);
        }
    }

    switch (stage->texture.texgen) {
        case TG_DIFFUSE_CUBE:
        case TG_SKYBOX_CUBE:
        case TG_WOBBLESKY_CUBE:
            // Later stages of the surface rely on the two-component coordinates that were set once
            // before the stage loop, so the pointer goes back to them.
            gld.TexCoordPointer(2, GL_FLOAT, sizeof(koDrawVert), Offset(vertexes, VERT_TEXCOORD_OFFSET));
            break;
        case TG_SCREEN:
        case TG_SCREEN2:
            DisableScreenTexgen();
            break;
        case TG_GLASSWARP:
            GL_SelectTexture(2);
            globalImages->BindNull();
            GL_SelectTexture(1);
            if (stage->texture.hasTextureMatrix) {
                RB_LoadShaderTextureMatrix(surf->shaderRegisters, &stage->texture);
            }
            DisableScreenTexgen();
            gld.Disable(GL_FRAGMENT_PROGRAM_ARB);
            globalImages->BindNull();
            GL_SelectTexture(0);
            break;
        case TG_REFLECT_CUBE:
            if (surf->material->GetBumpStage()) {
                GL_SelectTexture(1);
                globalImages->BindNull();
                GL_SelectTexture(0);
                ClearTangentAttributes();
            }
            gld.DisableClientState(GL_NORMAL_ARRAY);
            DisablePrograms();
            break;
        default:
            break;
    }

    if (stage->texture.hasTextureMatrix) {
        gld.MatrixMode(GL_TEXTURE);
        gld.LoadIdentity();
        // GL keeps one current matrix mode. It must end at model-view, since the shader passes
        // call LoadMatrixf for the next entity without choosing a mode.
        gld.MatrixMode(GL_MODELVIEW);
    }
}

void RB_BakeTextureMatrixIntoTexgen(koPlane* planes, const float* textureMatrix) {
    // A null matrix selects the light texture matrix kept in the back end.
    const float* m = textureMatrix ? textureMatrix : backEnd.lightTexMatrix;
    // S and T are the first two rows of a generation matrix whose other rows
    // are zero; the texture matrix applies after it
    float out[2][4];
    for (int r = 0; r < 2; r++) {
        for (int c = 0; c < 4; c++) {
            // Both new planes mix both old ones, so the results are gathered in `out` first;
            // writing planes[0] at once would spoil the input for planes[1].
            out[r][c] = m[0 * 4 + r] * planes[0][c] + m[1 * 4 + r] * planes[1][c];
        }
    }
    for (int r = 0; r < 2; r++) {
        float* plane = planes[r].ToFloatPtr();
        for (int c = 0; c < 4; c++) {
            plane[c] = out[r][c];
        }
    }
}

// ---------------------------------------------------------------------------
// Depth fill

void RB_T_FillDepthBuffer(const drawSurf_s* surf) {
    const viewDef_s* view = backEnd.view;
    // The plane depends on the entity alone, so it is loaded only when the space differs from
    // backEnd.space. Standing before the returns below, it is loaded even if the first surface of
    // an entity draws nothing.
    if (view->numClipPlanes > 0 && surf->space != backEnd.space) {
        koPlane local;
        R_GlobalPlaneToLocal(surf->space->modelMatrix, view->clipPlanes[0], local);
        // The generated s coordinate is the distance from the plane plus one half: 0.5 on the
        // plane itself, 0.75 a quarter unit in front of it and 0.25 a quarter unit behind.
        float plane[4] = {local[0], local[1], local[2], local[3] + 0.5f};
        GL_SelectTexture(1);
        gld.TexGenfv(GL_S, GL_OBJECT_PLANE, plane);
        GL_SelectTexture(0);
    }

    const srfTriangles_s* tri = surf->geo;
    const koMaterial* material = surf->material;
    if (!material || !material->IsDrawn() || !tri || tri->numIndexes == 0 ||
        material->Coverage() == MC_TRANSLUCENT) {
        return;
    }
    if (!tri->vertexBlock) {
        common->Printf("RB_T_FillDepthBuffer: !tri->ambientCache\n");
        return;
    }
    const float* regs = surf->shaderRegisters;
    const int numStages = material->GetNumStages();
    // Looks for at least one stage whose enable register is not zero. With all stages off the
    // surface is invisible and must not block others; a material with no stages at all skips the
    // test and is still filled.
    if (numStages > 0) {
        int stage = 0;
        while (stage < numStages && regs[material->GetStage(stage)->enableRegister] == 0.0f) {
            stage++;
        }
        if (stage == numStages) {
            return;
        }
    }

    EnableMaterialPolygonOffset(material);
    const bool alphaToCoverage = UseAlphaToCoverage(material);
    if (alphaToCoverage) {
        gld.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }

    float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // the material's sort: the front end adds a small offset to each surface's sort to keep their order
    const bool subview = material->GetSort() == SS_SUBVIEW;
    if (subview) {
        // darken what the subview drew instead of covering it
        GL_State(STATE_SRC_DST_COLOR);
        // The multiplied blend leaves scale * destination, so an overbright factor of 2 halves
        // what is there. A factor of zero would divide by zero and is taken as 1.
        const float scale = backEnd.overbright != 0.0f ? 1.0f / backEnd.overbright : 1.0f;
        color[0] = color[1] = color[2] = scale;
    }

    const void* vertexes = vertexCache.Position(tri->vertexBlock);
    gld.VertexPointer(3, GL_FLOAT, sizeof(koDrawVert), vertexes);
    gld.TexCoordPointer(2, GL_FLOAT, sizeof(koDrawVert), Offset(vertexes, VERT_TEXCOORD_OFFSET));

    bool drawSolid = material->Coverage() == MC_OPAQUE;
    if (material->Coverage() == MC_PERFORATED) {
        bool didDraw = false;
        gld.Enable(GL_ALPHA_TEST);
        // Every active alpha-tested stage draws in turn, so the depth written is the union of what
        // their alpha tests let through.
        for (int i = 0; i < numStages; i++) {
            const shaderStage_t* stage = material->GetStage(i);
            if (!stage->alphaTested || regs[stage->enableRegister] == 0.0f) {
                continue;
            }
            // Noted before the alpha check on purpose. A stage faded to alpha 0 still counts as
            // having handled the surface, so nothing is drawn, instead of falling back to a solid
            // fill.
            didDraw = true;
            color[3] = regs[stage->color[3]];
            if (color[3] <= 0.0f) {
                continue;
            }
            gld.Color4f(color[0], color[1], color[2], color[3]);
            // Both the reference value and the stage alpha come from registers. With an alpha of
            // 0.5 and a reference of 0.4, only texels whose alpha exceeds 0.8 pass.
            gld.AlphaFunc(GL_GREATER, regs[stage->alphaTestRegister]);
            RB_BindVariableStageImage(&stage->texture, regs);
            RB_PrepareStageTexturing(stage, surf, vertexes);
            RB_DrawElementsWithCounters(tri);
            RB_FinishStageTexturing(stage, surf, vertexes);
        }
        gld.Disable(GL_ALPHA_TEST);
        // A perforated material without an active alpha-tested stage has nothing to cut holes with
        // and is filled solid like an opaque one.
        drawSolid = !didDraw;
        color[3] = 1.0f;
    }
    if (drawSolid) {
        gld.Color4f(color[0], color[1], color[2], color[3]);
        globalImages->whiteImage->Bind();
        RB_DrawElementsWithCounters(tri);
    }

    DisableMaterialPolygonOffset(material);
    if (subview) {
        // The subview blend must not reach the following surfaces, which count on the state set
        // once before the list was walked.
        GL_State(0);
    }
    if (alphaToCoverage) {
        gld.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
}

void RB_STD_FillDepthBuffer(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const viewDef_s* view = backEnd.view;
    // Views without entities, such as 2D ones, get no depth fill.
    if (!view->viewEntitys) {
        return;
    }
    RB_LogComment("---------- RB_STD_FillDepthBuffer ----------\n");

    const bool clipPlane = view->numClipPlanes > 0;
    // Unit 1 carries the clip plane lookup: s is generated from the plane that
    // RB_T_FillDepthBuffer loads for each entity, while t stays at the constant 0.5.
    if (clipPlane) {
        GL_SelectTexture(1);
        globalImages->alphaNotchImage->Bind();
        gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        gld.Enable(GL_TEXTURE_GEN_S);
        gld.TexCoord2f(1.0f, 0.5f);
    }

    GL_SelectTexture(0);
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gld.PolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat());
    GL_State(0);
    // The stencil test is switched on but passes everywhere with reference 1, so it rejects no
    // pixels during the fill.
    gld.Enable(GL_STENCIL_TEST);
    gld.StencilFunc(GL_ALWAYS, 1, 255);

    RB_RenderDrawSurfListWithFunction(drawSurfs, numDrawSurfs, RB_T_FillDepthBuffer);

    if (clipPlane) {
        GL_SelectTexture(1);
        globalImages->BindNull();
        gld.Disable(GL_TEXTURE_GEN_S);
        GL_SelectTexture(0);
    }
}

// ---------------------------------------------------------------------------
// Shader passes

void RB_STD_T_RenderShaderPasses(const drawSurf_s* surf) {
    const koMaterial* material = surf->material;
    if (material->GetNumStages() == 0 || material->IsPortalSky()) {
        return;
    }
    const viewDef_s* view = backEnd.view;
    const viewEntity_s* space = surf->space;
    // Done before the geometry checks, so that the loaded matrix and backEnd.space agree even when
    // this surface turns out to have nothing to draw.
    if (space != backEnd.space) {
        gld.LoadMatrixf(space->modelViewMatrix);
        backEnd.space = space;
        RB_SetProgramEnvironmentSpace();
    }
    if (r_useScissor.GetBool() && !SameRect(surf->scissorRect, backEnd.scissor)) {
        backEnd.scissor = surf->scissorRect;
        gld.Scissor(view->viewport.x1 + surf->scissorRect.x1, view->viewport.y1 + surf->scissorRect.y1,
                    surf->scissorRect.x2 + 1 - surf->scissorRect.x1,
                    surf->scissorRect.y2 + 1 - surf->scissorRect.y1);
    }

    const srfTriangles_s* tri = surf->geo;
    if (!tri || tri->numIndexes == 0) {
        return;
    }
    if (!tri->vertexBlock) {
        common->Printf("RB_T_RenderShaderPasses: !tri->ambientCache\n");
        return;
    }

    GL_Cull(material->GetCullType());
    EnableMaterialPolygonOffset(material);
    const bool alphaToCoverage = UseAlphaToCoverage(material);
    if (alphaToCoverage) {
        gld.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
    bool depthHack = false;
    // The weapon hack takes precedence if an entity has both. Either way one flag is enough,
    // because a single call undoes both kinds.
    if (space->weaponDepthHack) {
        RB_EnterWeaponDepthHack();
        depthHack = true;
    } else if (space->modelDepthHack != 0.0f) {
        RB_EnterModelDepthHack(space->modelDepthHack);
        depthHack = true;
    }

    const void* vertexes = vertexCache.Position(tri->vertexBlock);
    gld.VertexPointer(3, GL_FLOAT, sizeof(koDrawVert), vertexes);
    gld.TexCoordPointer(2, GL_FLOAT, sizeof(koDrawVert), Offset(vertexes, VERT_TEXCOORD_OFFSET));

    const float* regs = surf->shaderRegisters;
    for (int i = 0; i < material->GetNumStages(); i++) {
        const shaderStage_t* stage = material->GetStage(i);
        // Only unlit stages are drawn here. In an ordinary view the lit ones have been handled by
        // the light interactions before this pass.
        if (regs[stage->enableRegister] == 0.0f || stage->lighting != SL_AMBIENT) {
            continue;
        }
        // The glow view keeps just the stages marked as glowing; the rest stay black there and add
        // nothing to the overlay.
        if (view->isGlowView && !stage->glowStage) {
            continue;
        }
        // zero/one blending leaves the picture as it is
        if ((stage->glStateBits & (STATE_SRC_MASK | STATE_DST_MASK)) == (STATE_SRC_ZERO | STATE_DST_ONE)) {
            continue;
        }
        // Copied at most once through this path, just before the first stage that samples the
        // screen, so the copy holds all that was drawn so far. In the glow view the framebuffer
        // holds only glow, and copying it would replace the scene picture.
        if (!view->isGlowView && !backEnd.sceneCopied && StageUsesCurrentRender(stage)) {
            CopyViewportToCurrentRender();
        }

        const newShaderStage_t* program = stage->programStage;
        // The GLSL flag is tested first, so a stage with both kinds of program uses GLSL. With no
        // program block at all the stage goes down the fixed-function path.
        if (program && program->hasGlslProgram) {
            DrawGLSLStage(surf, stage, vertexes);
        } else if (program) {
            DrawARBProgramStage(surf, stage, vertexes);
        } else {
            DrawFixedFunctionStage(surf, stage, vertexes);
        }
    }

    DisableMaterialPolygonOffset(material);
    if (depthHack) {
        RB_LeaveDepthHack();
    }
    if (alphaToCoverage) {
        gld.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
}

// Returns the index of the first surface not drawn. RB_STD_DrawView puts fog and bloom in at that
// point and then calls again with the rest of the list.
int RB_STD_DrawShaderPasses(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const viewDef_s* view = backEnd.view;
    if (view->viewEntitys && r_skipAmbient.GetBool()) {
        // Reports the whole list as finished, so the caller does not start a second round.
        return numDrawSurfs;
    }
    RB_LogComment("---------- RB_STD_DrawShaderPasses ----------\n");

    // The list is in sort order, so a first surface of post-process sort means that only
    // post-process surfaces follow. They sample the finished scene, and the copy is taken before
    // any of them draws.
    if (numDrawSurfs > 0 && drawSurfs[0]->sort >= SS_POST_PROCESS) {
        if (r_skipPostProcess.GetBool()) {
            return 0;
        }
        CopyViewportToCurrentRender();
    }

    GL_SelectTexture(1);
    globalImages->BindNull();
    GL_SelectTexture(0);
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    RB_SetProgramEnvironment();
    // Other passes overwrite the model-view matrix. Forgetting the current entity forces the first
    // surface to load its own matrix and program parameters.
    backEnd.space = nullptr;

    int i = 0;
    for (; i < numDrawSurfs; i++) {
        const drawSurf_s* surf = drawSurfs[i];
        if (!surf->material || surf->material->SuppressInSubview()) {
            continue;
        }
        // Stops at the first post-process surface as long as no copy of the scene exists. If an
        // earlier stage already caused a copy, the loop runs on through the rest of the list.
        if (!backEnd.sceneCopied && surf->sort >= SS_POST_PROCESS) {
            break;
        }
        RB_STD_T_RenderShaderPasses(surf);
    }

    // Surfaces set their own culling and colour, so the defaults are put back for the passes that
    // follow.
    GL_Cull(CULL_FRONT_SIDED);
    gld.Color3f(1.0f, 1.0f, 1.0f);
    return i;
}

// ---------------------------------------------------------------------------
// Pass orders, bloom and the glow overlay

newShaderStage_t rbBloomStage;
// Ensures the stage is described once. Filling it in again would reset the locations to -1.
bool rbBloomStageInitialized = false;

namespace {

// Indexes the table below, the parameter arrays of the stage and the values gathered in
// RB_STD_Bloom, so the order must be the same in all of them.
enum bloomUniform_t : int {
    BLOOM_INV_TEX_SIZE,
    BLOOM_THRESHOLD,
    BLOOM_SOFT_KNEE,
    BLOOM_INTENSITY,
    BLOOM_RADIUS,
    BLOOM_ENABLED,
    TONE_MAP_ENABLED,
    HDR_EXPOSURE,
    HDR_SATURATION,
    HDR_CONTRAST,
    NUM_BLOOM_UNIFORMS
};

// The component count decides between the one-float and the two-float upload. A row out of step
// with the enum would send a value under another uniform's name.
const struct {
    const char* name;
    int components;
} bloomUniforms[NUM_BLOOM_UNIFORMS] = {
    {"invTexSize", 2},    {"bloomThreshold", 1}, {"bloomSoftKnee", 1},  {"bloomIntensity", 1},
    {"bloomRadius", 1},   {"bloomEnabled", 1},   {"toneMapEnabled", 1}, {"hdrExposure", 1},
    {"hdrSaturation", 1}, {"hdrContrast", 1},
};

// Describes the bloom program as if it were a material stage, so that RB_ResolveGLSLProgram can
// load it like any other. Nothing is compiled here.
void InitBloomStage() {
    memset(&rbBloomStage, 0, sizeof(rbBloomStage));
    rbBloomStage.hasGlslProgram = true;
    koStr::Copynz(rbBloomStage.glslProgramName, "tarnwick_bloom.fs", MAX_GLSL_PROGRAM_NAME);
    rbBloomStage.numShaderTextures = 1;
    koStr::Copynz(rbBloomStage.shaderTextureNames[0], "Scene", MAX_GLSL_PARM_NAME);
    rbBloomStage.shaderTextureLocations[0] = -1;
    rbBloomStage.numShaderParms = NUM_BLOOM_UNIFORMS;
    for (int i = 0; i < NUM_BLOOM_UNIFORMS; i++) {
        koStr::Copynz(rbBloomStage.shaderParmNames[i], bloomUniforms[i].name, MAX_GLSL_PARM_NAME);
        rbBloomStage.shaderParmComponents[i] = bloomUniforms[i].components;
        // -1 is GL's value for a uniform that was not found, so until the program is resolved no
        // upload would be made.
        rbBloomStage.shaderParmLocations[i] = -1;
    }
    rbBloomStageInitialized = true;
}

bool ViewportEmpty() {
    return ViewportWidth() <= 0 || ViewportHeight() <= 0 || RectEmpty(ViewportOnScreen());
}

// One program does bloom, tone mapping and colour adjustment, so any of them is reason enough to
// run the pass. With r_bloom off it can still run, with a bloom intensity of zero.
bool BloomWanted() {
    if (r_skipPostProcess.GetBool() || !glConfig.glslAvailable || backEnd.view->isSubview) {
        return false;
    }
    return r_bloom.GetBool() || r_hdrToneMap.GetBool() ||
           std::fabs(r_hdrSaturation.GetFloat() - 1.0f) > 0.001f ||
           std::fabs(r_hdrContrast.GetFloat() - 1.0f) > 0.001f;
}

// Stores the rectangle in backEnd.scissor along with the GL call, so that the comparison in the
// shader passes works from the view's own scissor.
void SetViewScissor() {
    const viewDef_s* view = backEnd.view;
    backEnd.scissor = view->scissor;
    gld.Scissor(tr.tileOffset[0] + view->viewport.x1 + view->scissor.x1,
                tr.tileOffset[1] + view->viewport.y1 + view->scissor.y1,
                view->scissor.x2 + 1 - view->scissor.x1, view->scissor.y2 + 1 - view->scissor.y1);
}

// The pieces of `r` outside `cut`: none, `r` itself, or up to four.
int SubtractRect(const screenRect_t& r, const screenRect_t& cut, screenRect_t out[4]) {
    const screenRect_t common = Intersection(r, cut);
    // No overlap, or a rectangle on another framebuffer, leaves `r` whole. If `cut` covers `r`
    // entirely, all four pieces below are empty and the count is 0.
    if (RectEmpty(common) || r.target != cut.target) {
        out[0] = r;
        return 1;
    }
    int n = 0;
    const auto add = [&](int x, int y, int w, int h) {
        if (w > 0 && h > 0) {
            out[n++] = {r.target, x, y, w, h};
        }
    };
    // The lower and upper pieces take the full width and the side pieces only the height of the
    // overlap, so no pixel is in two pieces. For 100 by 100 at the origin cut by 40 by 50 at (20,
    // 30), the areas are 3000, 2000, 1000 and 2000; with the cut's 2000 that makes 10000.
    add(r.x, r.y, r.w, common.y - r.y);                                               // below
    add(r.x, common.y + common.h, r.w, r.y + r.h - (common.y + common.h));            // above
    add(r.x, common.y, common.x - r.x, common.h);                                     // left
    add(common.x + common.w, common.y, r.x + r.w - (common.x + common.w), common.h);  // right
    return n;
}

constexpr int MAX_SCREEN_PASS_PIECES = 32;

// The pieces of `region` that no screen pass of this frame has covered yet.
// Pieces beyond the bound are left out: those pixels miss the pass rather
// than get it twice.
int UnpassedPieces(const screenRect_t& region, screenRect_t pieces[MAX_SCREEN_PASS_PIECES]) {
    if (RectEmpty(region)) {
        return 0;
    }
    int n = 1;
    pieces[0] = region;
    // Each recorded rectangle is cut out of all the pieces left by those before it. The loop ends
    // early once nothing is left.
    for (int i = 0; i < backEnd.numScreenPassed && n > 0; i++) {
        // Collected in a second array because one piece can turn into four, which would overwrite
        // pieces not yet looked at.
        screenRect_t next[MAX_SCREEN_PASS_PIECES];
        int kept = 0;
        for (int j = 0; j < n; j++) {
            screenRect_t split[4];
            const int count = SubtractRect(pieces[j], backEnd.screenPassed[i], split);
            for (int k = 0; k < count && kept < MAX_SCREEN_PASS_PIECES; k++) {
                next[kept++] = split[k];
            }
        }
        std::copy(next, next + kept, pieces);
        n = kept;
    }
    return n;
}

// Once the record is full a rectangle of the same framebuffer grows to take
// in the new one: pixels it takes in that were not passed miss the pass, none
// get it twice.
void RecordScreenPass(const screenRect_t& region) {
    if (backEnd.numScreenPassed < MAX_SCREEN_PASS_RECTS) {
        backEnd.screenPassed[backEnd.numScreenPassed++] = region;
        return;
    }
    int same = MAX_SCREEN_PASS_RECTS - 1;
    while (same > 0 && backEnd.screenPassed[same].target != region.target) {
        same--;
    }
    screenRect_t& last = backEnd.screenPassed[same];
    if (last.target != region.target) {
        last = region;
        return;
    }
    // The bounding box of both. Joining 10 by 10 at (0, 0) with 10 by 10 at (20, 5) gives 30 by 15
    // at (0, 0), which includes pixels neither of them covered.
    const int x1 = std::min(last.x, region.x);
    const int y1 = std::min(last.y, region.y);
    const int x2 = std::max(last.x + last.w, region.x + region.w);
    const int y2 = std::max(last.y + last.h, region.y + region.h);
    last = {region.target, x1, y1, x2 - x1, y2 - y1};
}

// Covers the 0 to 1 square that the callers' orthographic projection maps onto the viewport. The
// arguments are the far texture coordinates, for an image only partly filled by the copy.
void DrawUnitQuad(float s, float t) {
    gld.Begin(GL_QUADS);
    gld.TexCoord2f(0.0f, 0.0f);
    gld.Vertex2f(0.0f, 0.0f);
    gld.TexCoord2f(0.0f, t);
    gld.Vertex2f(0.0f, 1.0f);
    gld.TexCoord2f(s, t);
    gld.Vertex2f(1.0f, 1.0f);
    gld.TexCoord2f(s, 0.0f);
    gld.Vertex2f(1.0f, 0.0f);
    gld.End();
}

// The same quad moved along one axis, its texture coordinates left as they are.
void DrawShiftedQuad(float dx, float dy) {
    gld.Begin(GL_QUADS);
    gld.TexCoord2f(0.0f, 0.0f);
    gld.Vertex2f(dx, dy);
    gld.TexCoord2f(0.0f, 1.0f);
    gld.Vertex2f(dx, 1.0f + dy);
    gld.TexCoord2f(1.0f, 1.0f);
    gld.Vertex2f(1.0f + dx, 1.0f + dy);
    gld.TexCoord2f(1.0f, 0.0f);
    gld.Vertex2f(1.0f + dx, dy);
    gld.End();
}

// Closes what RB_STD_Bloom and RB_GlowBeginScreenPass open. The projection is popped, so exactly
// one push must have gone before; the model-view matrix stays at identity.
void EndScreenPass() {
    gld.MatrixMode(GL_PROJECTION);
    gld.PopMatrix();
    gld.Enable(GL_DEPTH_TEST);
    gld.Enable(GL_STENCIL_TEST);
    gld.MatrixMode(GL_MODELVIEW);
    GL_Cull(CULL_FRONT_SIDED);
}

void RB_STD_Bloom() {
    if (!BloomWanted()) {
        return;
    }
    if (!rbBloomStageInitialized) {
        InitBloomStage();
    }
    if (!RB_ResolveGLSLProgram(&rbBloomStage)) {
        return;
    }
    koImage* scene = globalImages->currentRenderImage;
    if (ViewportEmpty() || !scene || scene->GetUploadWidth() <= 0 || scene->GetUploadHeight() <= 0) {
        return;
    }
    // Mends a fault: a 2D view drawn over a view already passed this frame
    // (the HUD over the scene) passed its pixels a second time. Only what no
    // pass of the frame has covered is passed.
    const screenRect_t region = ViewScissorOnScreen();
    screenRect_t pieces[MAX_SCREEN_PASS_PIECES];
    const int numPieces = UnpassedPieces(region, pieces);
    if (numPieces == 0) {
        return;
    }
    // True when nothing was cut away. The pass can then draw a single quad without touching the
    // scissor for each piece.
    const bool whole = numPieces == 1 && pieces[0].x == region.x && pieces[0].y == region.y &&
                       pieces[0].w == region.w && pieces[0].h == region.h;
    const screenRect_t screen = ViewportOnScreen();
    const int w = screen.w;
    const int h = screen.h;

    RB_LogComment("---------- RB_STD_Bloom ----------\n");
    // The program reads the scene from a texture while drawing over the same framebuffer, so the
    // picture has to be copied out first.
    scene->CopyFramebuffer(screen.x, screen.y, w, h);
    // Read after the copy, because copying may have changed the size and the coordinates below
    // must fit the image as it is now.
    const int imageW = scene->GetUploadWidth();
    const int imageH = scene->GetUploadHeight();
    // Mends a fault: a copy that left the image without a size would divide
    // the texture coordinates by zero.
    if (imageW <= 0 || imageH <= 0) {
        return;
    }
    if (r_useScissor.GetBool()) {
        SetViewScissor();
    }
    gld.Viewport(screen.x, screen.y, w, h);

    gld.LoadIdentity();
    gld.MatrixMode(GL_PROJECTION);
    gld.PushMatrix();
    gld.LoadIdentity();
    gld.Ortho(0, 1, 0, 1, -1, 1);
    GL_State(0);
    GL_Cull(CULL_TWO_SIDED);
    globalImages->BindNull();
    gld.Disable(GL_DEPTH_TEST);
    gld.Disable(GL_STENCIL_TEST);

    GL_SelectTexture(0);
    scene->Bind();
    gld.UseProgram(rbBloomStage.glslProgram);
    if (rbBloomStage.shaderTextureLocations[0] >= 0) {
        gld.Uniform1i(rbBloomStage.shaderTextureLocations[0], 0);
    }
    const bool bloom = r_bloom.GetBool();
    float values[NUM_BLOOM_UNIFORMS][2] = {};
    values[BLOOM_INV_TEX_SIZE][0] = 1.0f / imageW;
    values[BLOOM_INV_TEX_SIZE][1] = 1.0f / imageH;
    values[BLOOM_THRESHOLD][0] = r_bloomThreshold.GetFloat();
    values[BLOOM_SOFT_KNEE][0] = r_bloomSoftKnee.GetFloat();
    values[BLOOM_INTENSITY][0] = bloom ? r_bloomIntensity.GetFloat() : 0.0f;
    values[BLOOM_RADIUS][0] = r_bloomRadius.GetFloat();
    values[BLOOM_ENABLED][0] = bloom ? 1.0f : 0.0f;
    values[TONE_MAP_ENABLED][0] = r_hdrToneMap.GetBool() ? 1.0f : 0.0f;
    values[HDR_EXPOSURE][0] = r_hdrExposure.GetFloat();
    values[HDR_SATURATION][0] = r_hdrSaturation.GetFloat();
    values[HDR_CONTRAST][0] = r_hdrContrast.GetFloat();
    for (int i = 0; i < NUM_BLOOM_UNIFORMS; i++) {
        const int location = rbBloomStage.shaderParmLocations[i];
        // Uniforms that the program does not have keep a negative location and are skipped.
        if (location < 0) {
            continue;
        }
        if (bloomUniforms[i].components == 2) {
            gld.Uniform2fv(location, 1, values[i]);
        } else {
            gld.Uniform1fv(location, 1, values[i]);
        }
    }

    gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The far edge of the copied area within the texture. A 640 pixel copy in a 1024 pixel image
    // ends at s = 0.625; going up to 1 would pull in texels outside the copy.
    const float s = static_cast<float>(w) / imageW;
    const float t = static_cast<float>(h) / imageH;
    if (whole) {
        DrawUnitQuad(s, t);
    } else {
        gld.Enable(GL_SCISSOR_TEST);
        // The full quad is drawn for every piece and only the scissor changes, so the texture
        // coordinates stay the same and the pieces join without a seam.
        for (int i = 0; i < numPieces; i++) {
            gld.Scissor(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h);
            DrawUnitQuad(s, t);
        }
        SetViewScissor();
    }
    // Records the whole region and not just the pieces, so later views this frame leave all of it
    // alone.
    RecordScreenPass(region);

    gld.UseProgram(0);
    EndScreenPass();
    // The pass may have narrowed the viewport to the part the tile holds; views and surfaces drawn
    // next need the full one, tile offset included.
    const koScreenRect& viewport = backEnd.view->viewport;
    gld.Viewport(tr.tileOffset[0] + viewport.x1, tr.tileOffset[1] + viewport.y1, ViewportWidth(),
                 ViewportHeight());
}

}  // namespace

void RB_GlowBeginScreenPass() {
    // the part of the viewport the tile being drawn holds, offset and all
    const screenRect_t screen = ViewportOnScreen();
    gld.Viewport(screen.x, screen.y, screen.w, screen.h);
    SetViewScissor();
    gld.LoadIdentity();
    gld.MatrixMode(GL_PROJECTION);
    gld.PushMatrix();
    gld.LoadIdentity();
    gld.Ortho(0, 1, 0, 1, -4, 1);
    GL_Cull(CULL_TWO_SIDED);
    gld.DisableClientState(GL_COLOR_ARRAY);
    gld.Disable(GL_DEPTH_TEST);
    gld.Disable(GL_STENCIL_TEST);
    GL_SelectTexture(1);
    globalImages->BindNull();
    GL_SelectTexture(0);
    // Modulate makes the current colour scale the texture, which is how the blur weights and the
    // glow strength take effect.
    GL_TexEnv(GL_MODULATE);
}

// Blurs by drawing the image once in place and then adding fainter copies shifted to both sides.
// The result goes through the framebuffer and is copied out at the end, so source and destination
// may be the same image.
void RB_GlowBlurPass(koImage* source, koImage* destination, bool horizontal) {
    int steps = r_glowSteps.GetInteger();
    float alpha = std::min(std::max(r_glowAlpha.GetFloat(), 0.0f), 8.0f);
    const float change = std::min(std::max(r_glowAlphaChange.GetFloat(), 0.0f), 8.0f);
    // Guards against an image without a size, for which the step becomes 1 instead of a division
    // by zero.
    const float texel = 1.0f / static_cast<float>(std::max(1, source->GetUploadWidth()));

    RB_GlowBeginScreenPass();
    source->Bind();
    GL_State(STATE_DEPTH_ALWAYS | STATE_SRC_SRC_ALPHA);
    gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    DrawShiftedQuad(0.0f, 0.0f);

    if (steps > 1 && alpha > 0.0f) {
        GL_State(STATE_DEPTH_ALWAYS | STATE_SRC_SRC_ALPHA | STATE_DST_ONE);
        steps = std::min(steps, 256);
        // Weights fall by a constant factor. With 4 steps, an alpha of 0.5 and a change of 0.5,
        // the pairs get 0.5, 0.25 and 0.125. Weights too faint to matter end the loop early, and
        // the cap of 256 bounds it when the change factor is 1 or more.
        for (int j = 1; j < steps && alpha > 0.001f; j++) {
            const float shift = j * texel;
            gld.Color4f(1.0f, 1.0f, 1.0f, alpha);
            if (horizontal) {
                DrawShiftedQuad(shift, 0.0f);
                DrawShiftedQuad(-shift, 0.0f);
            } else {
                DrawShiftedQuad(0.0f, shift);
                DrawShiftedQuad(0.0f, -shift);
            }
            alpha *= change;
        }
    }

    gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (destination && !ViewportEmpty()) {
        CopyScreenInto(destination);
    }
    EndScreenPass();
}

void RB_STD_DrawGlowView() {
    const viewDef_s* view = backEnd.view;
    if (view->numDrawSurfs == 0) {
        return;
    }
    RB_LogComment("---------- RB_STD_DrawGlowView ----------\n");
    // Only the surfaces nearest the eye may glow. Stages drawn at equal depth match the depth fill
    // below, which takes in surfaces without glow too, so that these hide the glow behind them.
    backEnd.depthTestBits = STATE_DEPTH_EQUAL;
    RB_BeginDrawingView();
    gld.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Clears the scene from the framebuffer, which is why RB_STD_GlowOverlay copies it to the
    // accumulation image first and draws it back afterwards.
    gld.Clear(GL_COLOR_BUFFER_BIT);
    if (view->viewEntitys) {
        RB_STD_FillDepthBuffer(view->drawSurfs, view->numDrawSurfs);
    }
    gld.StencilFunc(GL_ALWAYS, 128, 255);
    RB_STD_DrawShaderPasses(view->drawSurfs, view->numDrawSurfs);
}

// The glow view clears to black and draws only glow stages: when no surface
// has one, the overlay puts back the copy it took and no pixel changes, so
// its copies and blur passes are left out. Not so without draw surfaces,
// where the glow view leaves the lit scene to be blurred on top, nor with
// low-resolution copies, whose copy of the scene is drawn back scaled.
static bool GlowViewIsBlack(const viewDef_s* view) {
    if (view->numDrawSurfs == 0 || R_LowResFramebufferCopies()) {
        return false;
    }
    // Looks at the stages of each material without asking whether their registers enable them, so
    // a glow stage that is switched off still lets the overlay run.
    for (int i = 0; i < view->numDrawSurfs; i++) {
        const koMaterial* material = view->drawSurfs[i]->material;
        if (material == nullptr) {
            continue;
        }
        for (int j = 0; j < material->GetNumStages(); j++) {
            if (material->GetStage(j)->glowStage) {
                return false;
            }
        }
    }
    return true;
}

void RB_STD_GlowOverlay(drawSurf_s**, int) {
    const viewDef_s* view = backEnd.view;
    // Glow views are excluded as well, so the overlay can't start from within its own pass. Views
    // without entities have no glow to add.
    if (view->isSubview || view->noGlowOverlay || view->isGlowView || !view->viewEntitys) {
        return;
    }
    if (r_skipGlowOverlay.GetInteger() != 0 || r_glowStrength.GetFloat() <= 0.0f) {
        return;
    }
    koImage* accum = globalImages->accumImage;
    koImage* glowScreen = globalImages->glowScreenImage;
    koImage* glowComposite = globalImages->glowCompositeImage;
    if (!accum || !glowScreen || !glowComposite || ViewportEmpty() || GlowViewIsBlack(view)) {
        return;
    }
    RB_LogComment("---------- RB_DrawGlowOverlay ----------\n");
    // Must come before the glow view, which clears the framebuffer. The copy is the only record of
    // the lit scene until it is drawn back below.
    CopyScreenInto(accum);

    // the glow stages alone, drawn over a copy of this view
    viewDef_s glowView = *view;
    glowView.isGlowView = true;
    const int depthTestBits = backEnd.depthTestBits;
    // backEnd.view points to a local copy while the glow view is drawn, so it has to be set back
    // before this function returns.
    backEnd.view = &glowView;
    RB_STD_DrawGlowView();
    backEnd.view = view;
    backEnd.depthTestBits = depthTestBits;

    CopyScreenInto(glowScreen);
    // Horizontal first, then vertical over its result: two passes along single axes spread the
    // glow in both directions at far fewer draws than one two-dimensional blur.
    RB_GlowBlurPass(glowScreen, glowComposite, true);
    RB_GlowBlurPass(glowComposite, glowComposite, false);

    RB_GlowBeginScreenPass();
    accum->Bind();
    GL_State(STATE_DEPTH_ALWAYS);
    gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Puts the saved scene back, overwriting the leftovers of the blur passes, so that the glow is
    // added to a whole picture.
    DrawShiftedQuad(0.0f, 0.0f);
    glowComposite->Bind();
    GL_State(STATE_DEPTH_ALWAYS | STATE_DST_ONE);
    const float g = r_glowStrength.GetFloat();
    // The strength scales the added image: at 0.5 a glow value of 0.6 brightens the pixel by 0.3.
    gld.Color4f(g, g, g, g);
    DrawShiftedQuad(0.0f, 0.0f);
    gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    EndScreenPass();
}

// The order matters: the depth fill comes first because later passes test for equal depth, then
// light, then ambient stages, fog and bloom. Post-process surfaces left over from the first round
// follow, and the glow overlay comes last because it saves and redraws the whole picture.
void RB_STD_DrawView() {
    const viewDef_s* view = backEnd.view;
    RB_LogComment("---------- RB_STD_DrawView ----------\n");
    backEnd.depthTestBits = STATE_DEPTH_EQUAL;
    if (backEnd.renderTarget) {
        backEnd.renderTarget->MakeCurrent();
    }
    RB_BeginDrawingView();
    RB_DetermineLightScale();

    drawSurf_s** drawSurfs = view->drawSurfs;
    const int numDrawSurfs = view->numDrawSurfs;
    if (view->viewEntitys) {
        RB_STD_FillDepthBuffer(drawSurfs, numDrawSurfs);
    }
    RB_ARB2_DrawInteractions();
    gld.StencilFunc(GL_ALWAYS, 128, 255);
    // A factor of one would leave the picture as it is, so the extra pass is skipped.
    if (backEnd.overbright != 1.0f && !r_skipLightScale.GetBool()) {
        RB_STD_LightScale();
    }
    const int drawn = RB_STD_DrawShaderPasses(drawSurfs, numDrawSurfs);
    RB_STD_FogAllLights();
    // Runs after fog, so fogged pixels are included, and before the remaining post-process
    // surfaces, whose fresh screen copy then contains its result.
    RB_STD_Bloom();
    if (drawn < numDrawSurfs) {
        // The list passed on begins with a post-process surface, so this call copies the scene
        // again and sets sceneCopied, which lets its loop run to the end.
        RB_STD_DrawShaderPasses(drawSurfs + drawn, numDrawSurfs - drawn);
    }
    RB_RenderDebugTools(drawSurfs, numDrawSurfs);
    RB_STD_GlowOverlay(drawSurfs, numDrawSurfs);
    GL_State(0);
}
