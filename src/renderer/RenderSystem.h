#ifndef TW_RENDERER_RENDERSYSTEM_H
#define TW_RENDERER_RENDERSYSTEM_H

class koVec2;
class koVec3;
class koVec4;
class koMaterial;
class koRenderWorld;
class koImage;
struct koImageOpts;
class koRenderTexture;
class koDrawVert;
struct fontInfoEx_t;
struct renderView_s;
struct MemInfo_t;
enum textureFilter_t : int;

// The render system's interface, shared with the game module: the slot order
// is a binary interface.
class koRenderSystem {
public:
    virtual ~koRenderSystem() {}
    // Does nothing; start-up happens in Init and InitOpenGL.
    virtual void DeferredInit() {}
    // Starts the render system (commands, images, materials, models, GUI models) without opening a window.
    virtual void Init() = 0;
    // Stops the render system and frees its models, images and GUI models; the GL context is left to
    // ShutdownOpenGL.
    virtual void Shutdown() = 0;
    // Opens the window, creates the GL context and loads GL state, programs and images; nothing when GL
    // already runs; a window that cannot be opened at all is a fatal error.
    virtual void InitOpenGL() = 0;
    // Frees the GL objects and closes the window and context; images and models stay loaded for the next
    // InitOpenGL.
    virtual void ShutdownOpenGL() = 0;
    // True between InitOpenGL and ShutdownOpenGL.
    virtual bool IsOpenGLRunning() const = 0;
    // True when the window covers the screen; false before it exists.
    virtual bool IsFullScreen() const = 0;
    // Width of the window in pixels; 0 before the window exists.
    virtual int GetScreenWidth() const = 0;
    // Height of the window in pixels; 0 before the window exists.
    virtual int GetScreenHeight() const = 0;
    // How many times the video was restarted (wrapping from the largest int to 1); 0 before the first
    // restart.
    virtual int GetVideoRestartCount() const = 0;
    // A new empty render world, owned by the caller until FreeRenderWorld; never null.
    virtual koRenderWorld* AllocRenderWorld() = 0;
    // Deletes a world AllocRenderWorld made; null and foreign worlds are left alone.
    virtual void FreeRenderWorld(koRenderWorld* rw) = 0;
    // Marks every model and image unused, so that the level load that follows decides what stays.
    virtual void BeginLevelLoad() = 0;
    // Frees the models and images the level did not touch and loads what it asked for, counting them on the
    // loading screen.
    virtual void EndLevelLoad() = 0;
    // Fills font with the 12, 24 and 48 point glyphs of the named font (from its .dat files, else its
    // images); false when a size cannot be loaded or the name is null.
    virtual bool RegisterFont(const char* fontName, fontInfoEx_t& font) = 0;
    // The colour (red, green, blue, alpha, 0 to 1) of the following 2D draws; nothing while GL is not
    // running.
    virtual void SetColor(const koVec4& rgba) = 0;
    // The colour (0 to 1 each) of the following 2D draws; nothing while GL is not running.
    virtual void SetColor4(float r, float g, float b, float a) = 0;
    // A textured rectangle at (x, y), w x h in the 640 x 480 virtual screen, texture coordinates s1, t1 to
    // s2, t2; nothing while GL is not running.
    virtual void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                const koMaterial* material) = 0;
    // One textured 2D triangle of the virtual screen; nothing while GL is not running.
    virtual void DrawStretchTri(const koVec2& p1, const koVec2& p2, const koVec2& p3, const koVec2& t1,
                                const koVec2& t2, const koVec2& t3, const koMaterial* material) = 0;
    // Projects a world point through the current view into normalised device coordinates (-1 to 1); ndc is
    // left as it was while GL is not running.
    virtual void GlobalToNormalizedDeviceCoordinates(const koVec3& global, koVec3& ndc) = 0;
    // The window size in pixels (0 and 0 before it exists).
    virtual void GetGLSettings(int& width, int& height) = 0;
    // One 8 x 16 character of the 16 x 16 cell font sheet at (x, y) of the 640 x 480 virtual screen; blanks
    // and characters above the screen draw nothing.
    virtual void DrawSmallChar(int x, int y, int ch, const koMaterial* material) = 0;
    // Text in 8 x 16 characters from (x, y) of the virtual screen; colour escapes change the colour unless
    // forceColor; leaves setColor in force.
    virtual void DrawSmallStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                                    const koMaterial* material) = 0;
    // One 16 x 16 character of the font sheet at (x, y) of the virtual screen; as DrawSmallChar otherwise.
    virtual void DrawBigChar(int x, int y, int ch, const koMaterial* material) = 0;
    // Text in 16 x 16 characters from (x, y) of the virtual screen; as DrawSmallStringExt otherwise.
    virtual void DrawBigStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                                  const koMaterial* material) = 0;
    // Does nothing.
    virtual void SetEntireSceneMaterial(koMaterial*) {}
    // Whether the game asked for its scope view (SetScopeView); false until asked.
    virtual bool IsScopeView() { return false; }
    // Records the game's scope view flag; the renderer itself draws no differently.
    virtual void SetScopeView(bool view) = 0;
    // Whether the game asked for its spirit-walk view; false until asked.
    virtual bool IsSpiritWalkView() { return false; }
    // Records the game's spirit-walk view flag; the renderer itself draws no differently.
    virtual void SetSpiritWalkView(bool view) = 0;
    // Whether the game asked for its shuttle view; false until asked.
    virtual bool IsShuttleView() { return false; }
    // Records the game's shuttle view flag; the renderer itself draws no differently.
    virtual void SetShuttleView(bool view) = 0;
    // Always true.
    virtual bool SupportsFragmentPrograms() { return true; }
    // Always 0.
    virtual int VideoCardNumber() { return 0; }
    // Does nothing.
    virtual void LogViewRender(const renderView_s*) {}
    // Writes the frame's 2D drawing into the render demo being recorded; nothing when none is.
    virtual void WriteDemoPics() = 0;
    // Draws the 2D drawing read from the render demo being played.
    virtual void DrawDemoPics() = 0;
    // Starts a frame for a window of the given pixel size (the tiled screenshot size instead while one is
    // taken); nothing while GL is not running.
    virtual void BeginFrame(int windowWidth, int windowHeight) = 0;
    // Runs the frame's render commands and swaps buffers; the front- and back-end times in milliseconds go to
    // the outputs that are not null; nothing while GL is not running.
    virtual void EndFrame(int* frontEndMsec, int* backEndMsec) = 0;
    // Renders the following views into a width x height rectangle (pixels, optionally rounded up to powers of
    // two) of the window, until UnCrop; at most 8 deep; a size below 1 is an engine error.
    virtual void CropRenderSize(int width, int height, bool makePowerOfTwo = false,
                                bool forceDimensions = false) = 0;
    // Copies the current crop's pixels into the named image once the frame's commands run; nothing while GL
    // is not running.
    virtual void CaptureRenderToImage(const char* imageName) = 0;
    // Runs the pending commands and writes the current crop's pixels as a 32-bit TGA file under the save
    // path; nothing while GL is not running.
    virtual void CaptureRenderToFile(const char* fileName, bool fixAlpha = false) = 0;
    // Returns to the rectangle before the last CropRenderSize; an engine error when none is pushed.
    virtual void UnCrop() = 0;
    // Both card classes the machine settings ask about: always false.
    virtual void GetCardCaps(bool& lessOptimalCard, bool& normalCompressionCard) = 0;
    // Replaces the pixels of the named image with width x height RGBA bytes; false when no image has the
    // name.
    virtual bool UploadImage(const char* imageName, const unsigned char* data, int width, int height) = 0;
    // The named image (re)allocated with opts and filter, made when missing; never null.
    virtual koImage* CreateImage(const char* name, koImageOpts* opts, textureFilter_t filter) = 0;
    // The named image, loaded from its file when first drawn (a file that is missing then draws as the
    // default image); never null.
    virtual koImage* FindImage(const char* name) = 0;
    // A framebuffer object drawing into the given images (color and depth; the two extra colours may be
    // null); owned by the caller until DestroyRenderTexture.
    virtual koRenderTexture* CreateRenderTexture(koImage* colorImage, koImage* depthImage,
                                                 koImage* colorImage2 = nullptr,
                                                 koImage* colorImage3 = nullptr) = 0;
    // Frees a render texture once the frame no longer uses it (at once while GL is not running); null is
    // ignored.
    virtual void DestroyRenderTexture(koRenderTexture* renderTexture) = 0;
    // Reallocates the image at width x height pixels with its other options kept; null is ignored.
    virtual void ResizeImage(koImage* image, int width, int height) = 0;
    // Resizes every image of the render texture to width x height pixels; null is ignored.
    virtual void ResizeRenderTexture(koRenderTexture* renderTexture, int width, int height) = 0;
    // Directs the following draws into the render texture(s) (null: the window); nothing while GL is not
    // running.
    virtual void BindRenderTexture(koRenderTexture* renderTexture, koRenderTexture* renderTexture2) = 0;
    // Resolves a multisampled render texture into dest (its depth too when asked); nothing while GL is not
    // running.
    virtual void ResolveMSAA(koRenderTexture* source, koRenderTexture* dest, bool resolveDepth) = 0;
    // Clears the bound target's colour to (r, g, b, 1) and/or its depth to 1; nothing while GL is not
    // running.
    virtual void ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b, float a) = 0;
    // Whether 2D draws go to the UI viewport rather than the whole window; BeginFrame sets it again.
    virtual void SetUseUIViewportFor2D(bool use) = 0;
    // Whether 2D draws go to the UI viewport.
    virtual bool GetUseUIViewportFor2D() const = 0;
    // The image's uploaded size in pixels; 0 and 0 for null.
    virtual void GetImageSize(koImage* image, int& width, int& height) = 0;
    // 2D triangles (vertCount vertices, indexCount indexes) with material, clipped to the current clip when
    // clip is set; the four bounds are not used; nothing while GL is not running.
    virtual void DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount, int indexCount,
                                const koMaterial* material, bool clip, float minX, float minY, float maxX,
                                float maxY) = 0;
    // Prints the images' memory use and adds it to mi.
    virtual void PrintMemInfo(MemInfo_t* mi) = 0;
    // Renders ref (null: the current frame) at width x height pixels (1 to 4096), blending blends renders (1
    // to 256), into a TGA file; prints why and writes nothing for a bad size or a name that is not relative.
    virtual void TakeScreenshot(int width, int height, const char* fileName, int blends,
                                renderView_s* ref) = 0;
};

// The render system, filled at start-up by R_InstallRenderSystem (null before).
extern koRenderSystem* renderSystem;
void R_InstallRenderSystem();

// The renderer brackets each redraw of a GUI onto a surface of the world with
// true and false; GUIs redrawn inside never correct the aspect. A false
// without its true is ignored. The GUI system's depth count lives with the
// renderer, its only caller, since the renderer sits below the GUI system.
void UI_SetInWorldGuiRendering(bool inWorld);
// How deeply nested in such redraws the renderer is.
int UI_InWorldGuiRedrawDepth();

#endif
