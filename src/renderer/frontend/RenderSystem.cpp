/*
 * Turns calls on the render system into work for the back end. 2D drawing gathers in guiModel,
 * while other requests become commands linked into a chain in frame memory; EndFrame closes the
 * chain with a buffer swap, hands it to the executor and starts an empty one. Calls that change
 * the crop or the bound render texture, or that capture the picture, first emit the gathered 2D,
 * so the chain keeps the order in which things were asked for. The frame, crop and capture calls
 * do nothing until glConfig.isInitialized is set. While a render demo is being written, crops,
 * image captures and frame ends are recorded in it too.
 */
#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DemoFile.h"
#include "framework/EventLoop.h"
#include "framework/Session.h"
#include "library/Str.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/MemInfo.h"
#include "renderer/ModelManager.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/GuiModel.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"
#include "sys/linux/glimp.h"

// The single state shared by the functions below; renderSystem points at it once
// R_InstallRenderSystem has run.
koRenderSystemLocal tr;

void R_InstallRenderSystem() {
    renderSystem = &tr;
    // every world the session plays a demo into is one of ours
    R_ProcessDemoCommand = [](koRenderWorld* world, koDemoFile* demo, renderView_s* view, int* timeOffset) {
        // The cast is unchecked, so a world passed here must be one made by AllocRenderWorld.
        return static_cast<koRenderWorldLocal*>(world)->ProcessDemoCommand(demo, view, timeOffset);
    };
}

// Added up during a frame, printed on request by EndFrame and then zeroed there.
frontEndCounters_t frontEndCounters = {};

// ---------------------------------------------------------------------------
// The command chain

static backEndExecutor_t backEndExecutor = RB_ExecuteBackEndCommands;

// Replaces the function that runs the chain and returns the one before it, so a caller can put
// that back afterwards. Null selects RB_ExecuteBackEndCommands, so backEndExecutor is never null.
backEndExecutor_t R_SetBackEndExecutor(backEndExecutor_t executor) {
    const backEndExecutor_t previous = backEndExecutor;
    backEndExecutor = executor ? executor : RB_ExecuteBackEndCommands;
    return previous;
}

// The command is linked in before the caller fills it, so the caller must set commandId and its
// other fields before the chain is issued. Command structures have to begin with the members of
// emptyCommand_t, since the chain is walked through that type. R_ClearCommandChain must have run
// once before, or there is no tail to link to.
void* R_GetCommandBuffer(int bytes) {
    emptyCommand_t* cmd = static_cast<emptyCommand_t*>(R_FrameAlloc(bytes));
    cmd->next = nullptr;
    frameData->cmdTail->next = cmd;
    frameData->cmdTail = cmd;
    return cmd;
}

// A chain starts with a CMD_NOP head, so appending needs no special case for an empty chain. The
// commands of the old chain are dropped here without being freed one by one.
void R_ClearCommandChain() {
    frameData->cmdHead = frameData->cmdTail =
        static_cast<emptyCommand_t*>(R_FrameAlloc(sizeof(emptyCommand_t)));
    frameData->cmdHead->commandId = CMD_NOP;
    frameData->cmdHead->next = nullptr;
}

void R_AddDrawViewCmd(viewDef_s* parms) {
    drawViewCommand_t* cmd = static_cast<drawViewCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_DRAW_VIEW;
    cmd->viewDef = parms;
    if (parms->viewEntitys) {
        // a scene view, kept for the locked-surface debugging
        tr.lockSurfacesCmd = *cmd;
    }
    frontEndCounters.views++;
    if (r_showSurfaces.GetBool()) {
        common->Printf("view:%p surfs:%i\n", static_cast<void*>(parms), parms->numDrawSurfs);
    }
}

// Draws the last kept scene view again, seen from the viewpoint of parms. The entities stay those
// found for the kept view and just their matrices are worked out anew, which lets one fly around a
// frozen set of surfaces. Nothing is queued before a first scene view has been kept.
void R_LockSurfaceScene(viewDef_s* parms) {
    R_SetViewMatrix(parms);
    viewDef_s* locked = tr.lockSurfacesCmd.viewDef;
    if (!locked) {
        return;
    }
    // Must come before the loop, which multiplies each entity's model matrix by this new world
    // matrix.
    locked->worldSpace = parms->worldSpace;
    for (viewEntity_s* vModel = locked->viewEntitys; vModel; vModel = vModel->next) {
        myGlMultMatrix(vModel->modelMatrix, locked->worldSpace.modelViewMatrix, vModel->modelViewMatrix);
    }
    drawViewCommand_t* cmd = static_cast<drawViewCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    *cmd = tr.lockSurfacesCmd;
    cmd->commandId = CMD_DRAW_VIEW;
    // The structure copy above also overwrote the link set by R_GetCommandBuffer; this command is
    // the tail, so it has to end the chain.
    cmd->next = nullptr;
}

// Runs what the chain holds and starts an empty one.
static void R_IssueRenderCommands() {
    const emptyCommand_t* head = frameData->cmdHead;
    // A lone CMD_NOP head means nothing was queued since the last issue.
    if (head->commandId == CMD_NOP && !head->next) {
        return;
    }
    // With r_skipBackEnd set the commands are dropped unexecuted, but the chain is still restarted
    // below so that they do not pile up.
    if (!r_skipBackEnd.GetBool()) {
        backEndExecutor(head);
    }
    R_ClearCommandChain();
}

// ---------------------------------------------------------------------------
// Construction and the simple operations

koRenderSystemLocal::koRenderSystemLocal() {
    worlds.SetGranularity(16);
    pendingRenderTextureDeletes.SetGranularity(16);
    guiModel = nullptr;
    demoGuiModel = nullptr;
    Clear();
}

koRenderSystemLocal::~koRenderSystemLocal() {}

// Puts the state back to its starting values. Pointers are dropped, not deleted, so worlds, GUI
// models and queued render textures must be released beforehand by whoever tears the renderer
// down. guiModel ends up null, and the drawing calls use it unchecked once glConfig.isInitialized
// is set, so it has to be created again before then.
void koRenderSystemLocal::Clear() {
    takingScreenshot = false;
    frameNumber = 0;
    viewNumber = 0;
    sortOffset = 0.0f;
    videoRestartCount = 0;
    staticAllocBytes = 0;
    frameTimeSeconds = 0.0f;
    tileOffset[0] = tileOffset[1] = 0;
    tileTargetSize[0] = tileTargetSize[1] = 0;
    tileWindowSize[0] = tileWindowSize[1] = 0;
    // the rectangle kept from before covered its window whole
    uiViewportWindow[0] = glConfig.uiViewport[2];
    uiViewportWindow[1] = glConfig.uiViewport[3];
    backEndRenderer = 1;
    vertexProgramsInBackEnd = false;
    backEndMaxLightScale = 1.0f;
    ambientNormalVector[0] = ambientNormalVector[1] = ambientNormalVector[2] = ambientNormalVector[3] = 0.0f;
    worlds.Clear();
    primaryWorld = nullptr;
    std::memset(&primaryRenderView, 0, sizeof(primaryRenderView));
    primaryView = nullptr;
    defaultMaterial = nullptr;
    testImage = nullptr;
    testVideo = nullptr;
    videoTestStart = 0.0f;
    viewDef = nullptr;
    frontEndCounters = {};
    std::memset(&lockSurfacesCmd, 0, sizeof(lockSurfacesCmd));
    std::memset(&identitySpace, 0, sizeof(identitySpace));
    logFile = nullptr;
    stencilIncr = 0;
    stencilDecr = 0;
    std::memset(renderCrops, 0, sizeof(renderCrops));
    currentRenderCrop = 0;
    guiRecursionLevel = 0;
    guiModel = nullptr;
    demoGuiModel = nullptr;
    pendingRenderTextureDeletes.Clear();
    useUIViewportFor2D = true;
    scopeView = false;
    spiritWalkView = false;
    shuttleView = false;
    boundRenderTexture = nullptr;
    std::memset(gammaTable, 0, sizeof(gammaTable));
}

bool koRenderSystemLocal::IsOpenGLRunning() const {
    return glConfig.isInitialized;
}
bool koRenderSystemLocal::IsFullScreen() const {
    return glConfig.isFullscreen;
}
int koRenderSystemLocal::GetScreenWidth() const {
    return glConfig.vidWidth;
}
int koRenderSystemLocal::GetScreenHeight() const {
    return glConfig.vidHeight;
}
void koRenderSystemLocal::GetGLSettings(int& width, int& height) {
    width = glConfig.vidWidth;
    height = glConfig.vidHeight;
}
void koRenderSystemLocal::GetCardCaps(bool& lessOptimalCard, bool& normalCompressionCard) {
    lessOptimalCard = false;
    normalCompressionCard = false;
}

// Works only when r_renderer was modified, and clears that mark at the end so that later frames
// skip it. The value of the cvar makes no difference: the ARB2 settings are chosen in any case,
// and r_lightDetailLevel is forced to 0 along with them.
void koRenderSystemLocal::SetBackEndRenderer() {
    if (!r_renderer.IsModified()) {
        return;
    }
    backEndRenderer = 0;
    vertexProgramsInBackEnd = false;
    backEndMaxLightScale = 1.0f;
    common->Printf("using ARB2 renderSystem\n");
    vertexProgramsInBackEnd = true;
    backEndMaxLightScale = 999.0f;
    r_lightDetailLevel.SetFloat(0.0f);
    r_renderer.ClearModified();
}

// The world is owned by the worlds list from here on, and FreeRenderWorld deletes only what it
// finds in that list.
koRenderWorld* koRenderSystemLocal::AllocRenderWorld() {
    koRenderWorldLocal* rw = new koRenderWorldLocal;
    worlds.Append(rw);
    return rw;
}

void koRenderSystemLocal::FreeRenderWorld(koRenderWorld* rw) {
    if (rw == nullptr) {
        return;
    }
    // Done before the delete, so primaryWorld does not keep pointing at a freed world.
    if (primaryWorld && static_cast<koRenderWorld*>(primaryWorld) == rw) {
        primaryWorld = nullptr;
    }
    // Mends a fault: freeing a world twice, or one this system did not make, deleted it again.
    if (worlds.Remove(rw)) {
        delete rw;
    }
}

void koRenderSystemLocal::BeginLevelLoad() {
    // Mends a fault: commands and 2D drawing queued before a map change (the
    // capture of a wipe that had already ended) name materials, images and
    // models the change purges, and the next frame drew them after the purge.
    // The wipe they belonged to is over, so nothing visible is lost.
    if (glConfig.isInitialized) {
        guiModel->Clear();
        R_ClearCommandChain();
    }
    renderModelManager->BeginLevelLoad();
    globalImages->BeginLevelLoad();
}

// Loads models first, then images, each between a begin and an end call that tell the session how
// many items to expect. Each count must be taken before its own EndLevelLoad. Images are counted
// after the models are in, so image requests made while loading models can be part of that count.
void koRenderSystemLocal::EndLevelLoad() {
    session->BeginLoadingAssetQueue(renderModelManager->CountPendingLevelLoads());
    renderModelManager->EndLevelLoad();
    session->EndLoadingAssetQueue();
    session->BeginLoadingAssetQueue(globalImages->CountPendingLevelLoads());
    globalImages->EndLevelLoad();
    session->EndLoadingAssetQueue();
    if (r_forceLoadImages.GetBool()) {
        RB_ShowImages();
    }
}

void koRenderSystemLocal::GlobalToNormalizedDeviceCoordinates(const koVec3& global, koVec3& ndc) {
    R_GlobalToNormalizedDeviceCoordinates(global, ndc);
}

// ---------------------------------------------------------------------------
// 2D drawing

void koRenderSystemLocal::SetColor(const koVec4& rgba) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->SetColor(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void koRenderSystemLocal::SetColor4(float r, float g, float b, float a) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->SetColor(r, g, b, a);
}

void koRenderSystemLocal::DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount,
                                         int indexCount, const koMaterial* material, bool clip, float minX,
                                         float minY, float maxX, float maxY) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->DrawStretchPic(verts, indexes, vertCount, indexCount, material, clip, minX, minY, maxX, maxY);
}

void koRenderSystemLocal::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2,
                                         float t2, const koMaterial* material) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->DrawStretchPic(x, y, w, h, s1, t1, s2, t2, material);
}

void koRenderSystemLocal::DrawStretchTri(const koVec2& p1, const koVec2& p2, const koVec2& p3,
                                         const koVec2& t1, const koVec2& t2, const koVec2& t3,
                                         const koMaterial* material) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->DrawStretchTri(p1, p2, p3, t1, t2, t3, material);
}

// Draws one cell of a font image laid out as 16 by 16 character cells. A cell is drawn 16 units
// high, and width, 8 or 16, decides whether it is squeezed.
static void DrawFontCell(koRenderSystem* rs, int x, int y, int ch, int width, const koMaterial* material) {
    // Callers pass plain chars, which can be negative; the mask brings -28 to 228, for example,
    // and keeps the row and column below 16.
    ch &= 255;
    if (ch == ' ') {
        return;
    }
    // A cell is 16 high, so one that starts above -16 lies wholly beyond the top edge.
    if (y < -16) {
        return;
    }
    // The high four bits pick the row and the low four the column, each 1/16 of the image. 'A' is
    // 65, so row 4 and column 1: frow is 0.25 and fcol is 0.0625.
    const float frow = (ch >> 4) * 0.0625f;
    const float fcol = (ch & 15) * 0.0625f;
    rs->DrawStretchPic(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), 16.0f, fcol,
                       frow, fcol + 0.0625f, frow + 0.0625f, material);
}

void koRenderSystemLocal::DrawSmallChar(int x, int y, int ch, const koMaterial* material) {
    DrawFontCell(this, x, y, ch, 8, material);
}

void koRenderSystemLocal::DrawBigChar(int x, int y, int ch, const koMaterial* material) {
    DrawFontCell(this, x, y, ch, 16, material);
}

// A string with colour escapes, drawn cell by cell through the interface.
static void DrawStringExt(koRenderSystem* rs, int x, int y, const char* string, const koVec4& setColor,
                          bool forceColor, const koMaterial* material, bool big) {
    rs->SetColor(setColor);
    int xx = x;
    // A null string draws nothing, though the colour is still set before the loop and reset after
    // it.
    for (const char* s = string; s && *s;) {
        if (koStr::IsColor(s)) {
            if (!forceColor) {
                // '0' returns to the caller's colour. Other codes take red, green and blue from
                // the table but keep the caller's alpha, so a fading string fades as a whole.
                if (s[1] == '0') {
                    rs->SetColor(setColor);
                } else {
                    koVec4 color = koStr::ColorForIndex(s[1]);
                    color[3] = setColor[3];
                    rs->SetColor(color);
                }
            }
            // An escape is two characters long and takes no room on screen. With forceColor it is
            // skipped in the same way but changes nothing. A big string at x 10 made of an escape
            // and then "AB" draws its letters at 10 and 26.
            s += 2;
            continue;
        }
        if (big) {
            rs->DrawBigChar(xx, y, *s, material);
            xx += 16;
        } else {
            rs->DrawSmallChar(xx, y, *s, material);
            xx += 8;
        }
        s++;
    }
    // Leaves white behind, so later 2D drawing does not inherit the string's last colour.
    rs->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
}

void koRenderSystemLocal::DrawSmallStringExt(int x, int y, const char* string, const koVec4& setColor,
                                             bool forceColor, const koMaterial* material) {
    DrawStringExt(this, x, y, string, setColor, forceColor, material, false);
}

void koRenderSystemLocal::DrawBigStringExt(int x, int y, const char* string, const koVec4& setColor,
                                           bool forceColor, const koMaterial* material) {
    DrawStringExt(this, x, y, string, setColor, forceColor, material, true);
}

// Records the gathered 2D in the demo without emitting or clearing it. DC_RENDERVIEW goes before
// the actual command code, as in the other demo writes here.
void koRenderSystemLocal::WriteDemoPics() {
    koDemoFile* demo = R_RenderDemoBeingWritten();
    if (!demo) {
        return;
    }
    demo->WriteInt(DC_RENDERVIEW);
    demo->WriteInt(DC_GUI_MODEL);
    guiModel->WriteToDemo(demo);
}

void koRenderSystemLocal::DrawDemoPics() {
    demoGuiModel->EmitFullScreen();
}

// What was gathered so far is emitted before the flag changes, so it goes out under the setting it
// was drawn with. An unchanged value costs nothing, and BeginFrame sets the flag back to true.
void koRenderSystemLocal::SetUseUIViewportFor2D(bool use) {
    if (use != useUIViewportFor2D && glConfig.isInitialized) {
        guiModel->EmitFullScreen();
        guiModel->Clear();
    }
    useUIViewportFor2D = use;
}

// ---------------------------------------------------------------------------
// Images and render textures

bool koRenderSystemLocal::UploadImage(const char* imageName, const unsigned char* data, int width,
                                      int height) {
    // Only an image that is already known is filled; an unknown name returns false and creates
    // nothing.
    koImage* image = globalImages->GetImage(imageName);
    if (!image) {
        return false;
    }
    image->UploadScratch(data, width, height);
    return true;
}

koImage* koRenderSystemLocal::CreateImage(const char* name, koImageOpts* opts, textureFilter_t filter) {
    koImage* image = globalImages->GetImage(name);
    // A known image gets new storage in the same object, so pointers already held to it stay good.
    // opts is dereferenced on this path and must not be null.
    if (image) {
        image->AllocImage(*opts, filter, REPEAT_CLAMP);
        return image;
    }
    return globalImages->ScratchImage(name, opts, filter, REPEAT_CLAMP, USAGE_DEFAULT);
}

koImage* koRenderSystemLocal::FindImage(const char* name) {
    return globalImages->ImageFromFile(name, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT, CUBE_NONE);
}

koRenderTexture* koRenderSystemLocal::CreateRenderTexture(koImage* colorImage, koImage* depthImage,
                                                          koImage* colorImage2, koImage* colorImage3) {
    return R_NewRenderTexture(colorImage, depthImage, colorImage2, colorImage3);
}

// With GL running the texture is only queued, since commands already in the chain may still name
// it. EndFrame deletes it once the chain has run. Without GL the chain is not in use by these
// calls, so it is deleted at once.
void koRenderSystemLocal::DestroyRenderTexture(koRenderTexture* renderTexture) {
    if (!renderTexture) {
        return;
    }
    if (!glConfig.isInitialized) {
        R_DeleteRenderTexture(renderTexture);
        return;
    }
    // A second request in the same frame would otherwise queue the texture twice and delete it
    // twice.
    if (pendingRenderTextureDeletes.FindIndex(renderTexture) >= 0) {
        return;
    }
    // Both the back end's target and the front end's record are cleared now, so neither still
    // holds the pointer after the delete.
    if (backEnd.renderTarget == renderTexture) {
        backEnd.renderTarget = nullptr;
    }
    if (boundRenderTexture == renderTexture) {
        boundRenderTexture = nullptr;
    }
    pendingRenderTextureDeletes.Append(renderTexture);
}

// Must run after the chain has been issued, because the queued commands may refer to these
// textures.
void koRenderSystemLocal::ProcessPendingRenderTextureDeletes() {
    for (int i = 0; i < pendingRenderTextureDeletes.Num(); i++) {
        R_DeleteRenderTexture(pendingRenderTextureDeletes[i]);
    }
    pendingRenderTextureDeletes.Clear();
}

void koRenderSystemLocal::ResizeImage(koImage* image, int width, int height) {
    if (!image) {
        return;
    }
    image->Resize(width, height);
}

void koRenderSystemLocal::ResizeRenderTexture(koRenderTexture* renderTexture, int width, int height) {
    if (renderTexture) {
        R_ResizeRenderTexture(renderTexture, width, height);
    }
}

// The gathered 2D is emitted first, so it lands in the target that was bound when it was drawn.
// The switch itself happens when the back end reaches the command, while boundRenderTexture
// records it for the front end right away. BeginFrame resets that record to null.
void koRenderSystemLocal::BindRenderTexture(koRenderTexture* renderTexture, koRenderTexture* renderTexture2) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->EmitFullScreen();
    guiModel->Clear();
    bindRenderTextureCommand_t* cmd =
        static_cast<bindRenderTextureCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_BIND_RENDER_TEXTURE;
    cmd->renderTexture = renderTexture;
    cmd->renderTexture2 = renderTexture2;
    boundRenderTexture = renderTexture;
}

void koRenderSystemLocal::ResolveMSAA(koRenderTexture* source, koRenderTexture* dest, bool resolveDepth) {
    if (!glConfig.isInitialized) {
        return;
    }
    resolveMsaaCommand_t* cmd = static_cast<resolveMsaaCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_RESOLVE_MSAA;
    cmd->src = source;
    cmd->dest = dest;
    cmd->resolveDepth = resolveDepth;
}

void koRenderSystemLocal::ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b,
                                            float a) {
    if (!glConfig.isInitialized) {
        return;
    }
    clearRenderTargetCommand_t* cmd =
        static_cast<clearRenderTargetCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_CLEAR_RENDER_TARGET;
    cmd->clearColor = clearColor;
    cmd->clearDepth = clearDepth;
    cmd->r = r;
    cmd->g = g;
    cmd->b = b;
    cmd->a = a;
    // Callers cannot choose the depth; 1 is the far end of GL's default depth range.
    cmd->depth = 1.0f;
}

void koRenderSystemLocal::GetImageSize(koImage* image, int& width, int& height) {
    width = image ? image->GetUploadWidth() : 0;
    height = image ? image->GetUploadHeight() : 0;
}

void koRenderSystemLocal::PrintMemInfo(MemInfo_t* mi) {
    globalImages->PrintMemInfo(mi);
}

// ---------------------------------------------------------------------------
// Frames

void koRenderSystemLocal::BeginFrame(int windowWidth, int windowHeight) {
    if (!glConfig.isInitialized) {
        return;
    }

    if (r_renderer.IsModified()) {
        SetBackEndRenderer();
    }

    // 2D left over from outside a frame is thrown away here, not drawn.
    guiModel->Clear();
    useUIViewportFor2D = true;
    boundRenderTexture = nullptr;

    // A tile size, when set, stands in for the window size in everything below, including the
    // viewport and the first crop.
    if (tileTargetSize[0]) {
        windowWidth = tileTargetSize[0];
        windowHeight = tileTargetSize[1];
    }

    glConfig.vidWidth = windowWidth;
    glConfig.vidHeight = windowHeight;

    int* ui = glConfig.uiViewport;
    // Mends a fault: the rectangle, set once to the whole window, was only
    // ever cut down, so after the window grew the menus, HUD and console
    // stayed in its old corner. The whole window stays the whole window.
    if (ui[0] == 0 && ui[1] == 0 && ui[2] == uiViewportWindow[0] && ui[3] == uiViewportWindow[1]) {
        ui[2] = windowWidth;
        ui[3] = windowHeight;
    }
    // uiViewport holds x, y, width and height. An empty rectangle is taken to mean the whole
    // window.
    if (ui[2] <= 0 || ui[3] <= 0) {
        ui[0] = 0;
        ui[1] = 0;
        ui[2] = windowWidth;
        ui[3] = windowHeight;
    } else {
        // The part left of the window is cut off while the right edge stays put: x -20 with width
        // 100 becomes x 0 with width 80. The same is done for y below.
        if (ui[0] < 0) {
            ui[2] += ui[0];
            ui[0] = 0;
        }
        if (ui[1] < 0) {
            ui[3] += ui[1];
            ui[1] = 0;
        }
        // After the cut nothing may be left, or the rectangle may start beyond the window. It then
        // falls back to the whole window, so the 2D never disappears.
        if (ui[0] >= windowWidth || ui[1] >= windowHeight || ui[2] <= 0 || ui[3] <= 0) {
            ui[0] = 0;
            ui[1] = 0;
            ui[2] = windowWidth;
            ui[3] = windowHeight;
        } else {
            // Trims the far edges: in a window 800 wide, x 700 with width 200 is left with width
            // 100.
            if (ui[0] + ui[2] > windowWidth) {
                ui[2] = windowWidth - ui[0];
            }
            if (ui[1] + ui[3] > windowHeight) {
                ui[3] = windowHeight - ui[1];
            }
        }
    }
    // Kept for the comparison at the next frame. If the rectangle is 0, 0, 800, 600 and so was the
    // window, a resize to 1024 by 768 makes it 0, 0, 1024, 768.
    uiViewportWindow[0] = windowWidth;
    uiViewportWindow[1] = windowHeight;

    // Crop 0 is the whole window and the bottom of the crop stack; UnCrop refuses to remove it.
    renderCrops[0].x = 0;
    renderCrops[0].y = 0;
    renderCrops[0].width = windowWidth;
    renderCrops[0].height = windowHeight;
    currentRenderCrop = 0;

    // The fraction is a percentage of the virtual 640 by 480 screen, which CropRenderSize then
    // scales to the window. At 50 it asks for 320 by 240, which in a 1024 by 768 window gives 512
    // by 384 pixels. Crop 0 has to be set by now, since it is the base of that scaling. The next
    // BeginFrame drops this crop by resetting the stack.
    if (r_screenFraction.GetInteger() != 100) {
        const int w = static_cast<int>(r_screenFraction.GetInteger() * 640 / 100.0f);
        const int h = static_cast<int>(r_screenFraction.GetInteger() * 480 / 100.0f);
        CropRenderSize(w, h);
    }

    frameNumber++;
    guiRecursionLevel = 0;
    frameTimeSeconds = eventLoop->Milliseconds() * 0.001f;

    setBufferCommand_t* cmd = static_cast<setBufferCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_SET_BUFFER;
    cmd->frameCount = frameNumber;
    cmd->buffer = r_frontBuffer.GetBool() ? GL_FRONT_BUFFER : GL_BACK_BUFFER;
}

void koRenderSystemLocal::EndFrame(int* frontEndMsec, int* backEndMsec) {
    if (!glConfig.isInitialized) {
        return;
    }

    // The last 2D has to enter the chain before the swap command queued below, or it would miss
    // this frame.
    guiModel->EmitFullScreen();
    guiModel->Clear();

    if (frontEndMsec) {
        *frontEndMsec = frontEndCounters.frontEndMsec;
    }
    // This frame's chain has not run yet, so the back end's figures come from what was issued
    // before this call, usually the previous frame. The front end's figures above are those of the
    // current one.
    if (backEndMsec) {
        *backEndMsec = backEnd.stats.msec;
    }

    const frontEndCounters_t& pc = frontEndCounters;
    if (r_showDynamic.GetBool()) {
        common->Printf("callback:%i md5:%i dfrmVerts:%i dfrmTris:%i tangTris:%i guis:%i\n",
                       pc.entityCallbacks, pc.md5Instantiations, pc.deformedVerts, pc.deformedIndexes / 3,
                       pc.tangentIndexes / 3, pc.guiSurfaces);
    }
    if (r_showCull.GetBool()) {
        common->Printf("%i sin %i sclip  %i sout %i bin %i bout\n", pc.sphereCullIn, pc.sphereCullClip,
                       pc.sphereCullOut, pc.boxCullIn, pc.boxCullOut);
    }
    if (r_showAlloc.GetBool()) {
        common->Printf("alloc:%i free:%i\n", pc.staticAllocs, pc.staticFrees);
    }
    if (r_showInteractions.GetBool()) {
        common->Printf("createInteractions:%i createLightTris:%i createShadowVolumes:%i\n",
                       pc.createInteractions, pc.createLightTris, pc.createShadowVolumes);
    }
    if (r_showDefs.GetBool()) {
        common->Printf("viewEntities:%i  shadowEntities:%i  viewLights:%i\n", pc.viewEntities,
                       pc.shadowEntities, pc.viewLights);
    }
    if (r_showUpdates.GetBool()) {
        common->Printf("entityUpdates:%i  entityRefs:%i  lightUpdates:%i  lightRefs:%i\n", pc.entityUpdates,
                       pc.entityRefs, pc.lightUpdates, pc.lightRefs);
    }
    if (r_showMemory.GetBool()) {
        const int m1 = R_CountFrameData();
        common->Printf("frameData: %i (%i)\n", m1, frameData ? frameData->memoryHighwater : 0);
    }
    if (r_showLightScale.GetBool()) {
        common->Printf("lightScale: %f\n", backEnd.stats.peakLightValue);
    }

    // Zeroed after the printing and before the chain is issued, so the back end's figures from
    // this frame's chain survive until the next EndFrame.
    std::memset(&backEnd.stats, 0, sizeof(backEnd.stats));
    std::memset(&frontEndCounters, 0, sizeof(frontEndCounters));

    if (r_gamma.IsModified() || r_brightness.IsModified()) {
        r_gamma.ClearModified();
        r_brightness.ClearModified();
        R_SetColorMappings();
    }
    // a changed anisotropy reaches the loaded textures (see R_TextureAnisotropy)
    if (image_anisotropy.IsModified()) {
        image_anisotropy.ClearModified();
        globalImages->ChangeTextureAnisotropy();
    }

    GLimp_EnableLogging(r_logFile.GetInteger() != 0);

    GL_CheckErrors();

    // The swap is the last command of the chain; anything queued after it would belong to the next
    // picture.
    emptyCommand_t* cmd = static_cast<emptyCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_SWAP_BUFFERS;

    R_IssueRenderCommands();

    ProcessPendingRenderTextureDeletes();

    // The chain lives in frame memory, so that memory may move on only now that the commands have
    // run.
    R_ToggleSmpFrame();
    vertexCache.EndFrame();

    if (koDemoFile* demo = R_RenderDemoBeingWritten()) {
        demo->WriteInt(DC_RENDERVIEW);
        demo->WriteInt(DC_END_FRAME);
        if (r_showDemo.GetBool()) {
            common->Printf("write DC_END_FRAME\n");
        }
    }
}

// Rounds down, leaving values too large to carry a fraction as they are.
static float FloorFast(float f) {
    // 8388608 is 2 to the 23rd. From there on neighbouring floats are at least 1 apart, so there
    // is no fraction to remove.
    if (std::fabs(f) >= 8388608.0f) {
        return f;
    }
    return std::floor(f);
}

// Maps a view in 640 by 480 units, y downwards, to pixels of the current crop, y upwards as in GL.
// Both ends of the result are inclusive, hence the -1. With a crop of 1280 by 960 at 0, 0, a view
// of 0, 0, 320, 240 gives x 0 to 639 and y 480 to 959, the upper left quarter. Top and bottom use
// the same rounding, so views stacked one above the other neither overlap nor leave a gap.
void koRenderSystemLocal::RenderViewToViewport(const renderView_s* renderView, koScreenRect* viewport) {
    const renderCrop_t* rc = &renderCrops[currentRenderCrop];
    const float wRatio = static_cast<float>(rc->width) / 640.0f;
    const float hRatio = static_cast<float>(rc->height) / 480.0f;

    viewport->x1 = static_cast<short>(static_cast<int>(rc->x + renderView->x * wRatio));
    viewport->x2 = static_cast<short>(
        static_cast<int>(rc->x + FloorFast((renderView->x + renderView->width) * wRatio + 0.5f) - 1));
    viewport->y1 = static_cast<short>(static_cast<int>(
        (rc->y + rc->height) - FloorFast((renderView->y + renderView->height) * hRatio + 0.5f)));
    viewport->y2 = static_cast<short>(
        static_cast<int>((rc->y + rc->height) - FloorFast(renderView->y * hRatio + 0.5f) - 1));
}

// The largest power of two not above v; 2^20 for anything above 2^19.
static int RoundDownToPowerOfTwo(int v) {
    // Mends a fault: a crop asked for before the first frame has set the
    // window's size maps to no pixels, and rounding that shifted by -1.
    if (v < 1) {
        return 1;
    }
    int i;
    // Stops at the first power that reaches v: for 100 it passes 64, finds 128 too large at i = 7
    // and returns 64. Since v is at least 1, the second test cannot succeed at i = 0.
    for (i = 0; i < 20; i++) {
        if ((1 << i) == v) {
            return v;
        }
        if ((1 << i) > v) {
            return 1 << (i - 1);
        }
    }
    return 1 << i;
}

// Pushes a smaller drawing area that holds until the matching UnCrop. The size is in 640 by 480
// units relative to the current crop, so nested crops scale with the one around them; with
// forceDimensions it is taken as pixels.
void koRenderSystemLocal::CropRenderSize(int width, int height, bool makePowerOfTwo, bool forceDimensions) {
    if (!glConfig.isInitialized) {
        return;
    }

    guiModel->EmitFullScreen();
    guiModel->Clear();

    if (width < 1 || height < 1) {
        common->Error("CropRenderSize: bad sizes");
    }

    // The demo gets the size as asked for, before it is scaled to the present window.
    if (koDemoFile* demo = R_RenderDemoBeingWritten()) {
        demo->WriteInt(DC_RENDERVIEW);
        demo->WriteInt(DC_CROP_RENDER);
        demo->WriteInt(width);
        demo->WriteInt(height);
        demo->WriteInt(makePowerOfTwo);
        if (r_showDemo.GetBool()) {
            common->Printf("write DC_CROP_RENDER\n");
        }
    }

    renderView_s renderView = {};
    renderView.x = 0;
    renderView.y = 0;
    renderView.width = width;
    renderView.height = height;

    koScreenRect r;
    RenderViewToViewport(&renderView, &r);

    if (!forceDimensions) {
        // The edges are inclusive, so 0 to 511 is a width of 512.
        width = r.x2 - r.x1 + 1;
        height = r.y2 - r.y1 + 1;
    }

    // 640 by 480 pixels becomes 512 by 256.
    if (makePowerOfTwo) {
        width = RoundDownToPowerOfTwo(width);
        height = RoundDownToPowerOfTwo(height);
    }

    // a crop larger than the window would draw outside the framebuffer
    while (width > glConfig.vidWidth && width > 1) {
        // Halving, unlike clamping to the window, keeps a power of two a power of two: 1024 in a
        // window 800 wide becomes 512.
        width >>= 1;
    }
    while (height > glConfig.vidHeight && height > 1) {
        height >>= 1;
    }

    // Tested before the increment, so the index never passes the last element of renderCrops.
    if (currentRenderCrop == MAX_RENDER_CROPS - 1) {
        common->Error("koRenderSystemLocal::CropRenderSize: currentRenderCrop == MAX_RENDER_CROPS");
    }

    currentRenderCrop++;
    renderCrop_t* rc = &renderCrops[currentRenderCrop];
    rc->x = 0;
    rc->y = 0;
    rc->width = width;
    rc->height = height;
}

void koRenderSystemLocal::UnCrop() {
    if (!glConfig.isInitialized) {
        return;
    }
    if (currentRenderCrop < 1) {
        common->Error("koRenderSystemLocal::UnCrop: currentRenderCrop < 1");
    }

    // Emitted before the index drops, so 2D drawn inside the crop still goes out with that crop in
    // force.
    guiModel->EmitFullScreen();
    guiModel->Clear();

    currentRenderCrop--;

    if (koDemoFile* demo = R_RenderDemoBeingWritten()) {
        demo->WriteInt(DC_RENDERVIEW);
        demo->WriteInt(DC_UNCROP_RENDER);
        if (r_showDemo.GetBool()) {
            common->Printf("write DC_UNCROP\n");
        }
    }
}

void koRenderSystemLocal::CaptureRenderToImage(const char* imageName) {
    if (!glConfig.isInitialized) {
        return;
    }
    guiModel->EmitFullScreen();
    guiModel->Clear();

    if (koDemoFile* demo = R_RenderDemoBeingWritten()) {
        demo->WriteInt(DC_RENDERVIEW);
        demo->WriteInt(DC_CAPTURE_RENDER);
        demo->WriteHashString(imageName);
        if (r_showDemo.GetBool()) {
            common->Printf("write DC_CAPTURE_RENDER: %s\n", imageName);
        }
    }

    koImage* image =
        globalImages->ImageFromFile(imageName, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT, CUBE_NONE);

    // The rectangle is copied into the command, so an UnCrop that follows does not change what is
    // captured. The pixels themselves are copied when the back end reaches the command.
    const renderCrop_t* rc = &renderCrops[currentRenderCrop];
    copyRenderCommand_t* cmd = static_cast<copyRenderCommand_t*>(R_GetCommandBuffer(sizeof(*cmd)));
    cmd->commandId = CMD_COPY_RENDER;
    cmd->x = rc->x;
    cmd->y = rc->y;
    cmd->imageWidth = rc->width;
    cmd->imageHeight = rc->height;
    cmd->image = image;

    guiModel->Clear();
}

// Unlike the capture to an image, this one cannot wait for the end of the frame: the pixels are
// needed here, so everything queued so far is run at once. The second argument is ignored.
void koRenderSystemLocal::CaptureRenderToFile(const char* fileName, bool) {
    if (!glConfig.isInitialized) {
        return;
    }

    const renderCrop_t rc = renderCrops[currentRenderCrop];

    guiModel->EmitFullScreen();
    guiModel->Clear();
    // Must come before the read, or the back buffer would lack what is still waiting in the chain.
    // Drawing asked for afterwards goes into a fresh chain.
    R_IssueRenderCommands();

    glReadBuffer(GL_BACK);

    // GL pads each row to a multiple of four bytes
    const int pitch = (rc.width * 3 + 3) & ~3;
    // A width of 5 needs 15 bytes a row, which the pitch rounds up to 16; a buffer without the
    // padding would be too small for glReadPixels.
    unsigned char* data = static_cast<unsigned char*>(R_StaticAlloc(pitch * rc.height));
    glReadPixels(rc.x, rc.y, rc.width, rc.height, GL_RGB, GL_UNSIGNED_BYTE, data);

    // Repacked as four bytes a pixel with no row padding, so the source steps by pitch and the
    // target by width. Alpha is set to opaque because the read took colour alone.
    unsigned char* data2 = static_cast<unsigned char*>(R_StaticAlloc(rc.width * rc.height * 4));
    for (int y = 0; y < rc.height; y++) {
        for (int x = 0; x < rc.width; x++) {
            const unsigned char* src = data + y * pitch + x * 3;
            unsigned char* dst = data2 + (y * rc.width + x) * 4;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 0xff;
        }
    }

    R_WriteTGA(fileName, data2, rc.width, rc.height, true, "fs_savepath");

    R_StaticFree(data);
    R_StaticFree(data2);
}
