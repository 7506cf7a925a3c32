// The renderer's console commands for developers and testers.

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/Session.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Str.h"
#include "renderer/Cinematic.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/RenderSystem_shots.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"
#include "sound/SoundSession.h"
#include "sound/SoundWorld.h"
#include "sys/Sys.h"

// Console handlers that inspect, time and adjust the running renderer, together with the function
// that registers them. R_InitCommands ties each console name to a handler, some defined here and
// some declared in the included headers, and gives it flags and a help text. The handlers keep no
// state of their own: they read and write the shared tr and glConfig objects and set cvars that
// later frames pick up. The benchmark drives whole frames itself through BeginFrame, RenderScene
// and EndFrame, while the test image and test video handlers just leave pointers in tr. The
// benchmark and the surface reload depend on a view having been rendered, and return early when
// there is none.
extern koCVar r_fullscreenDesktop;
extern koCVar r_finish;
extern koCVar r_useTwoSidedStencil;
extern koCVar r_singleTriangle;
extern koCVar r_skipRenderContext;

namespace {

// A reinterpret_cast leaves the address unchanged, so this relies on the koRenderWorld part lying
// at the very start of the world object. Null stays null, which is why R_RenderingFPS tests
// tr.primaryWorld before calling through the result.
koRenderWorld* PrimaryWorld() {
    return reinterpret_cast<koRenderWorld*>(tr.primaryWorld);
}

void R_SizeUp_f(const koCmdArgs&) {
    const int fraction = r_screenFraction.GetInteger();
    // Stops at 100: a fraction of 95 would become 105 and is stored as 100.
    r_screenFraction.SetInteger(fraction + 10 > 100 ? 100 : fraction + 10);
}

void R_SizeDown_f(const koCmdArgs&) {
    const int fraction = r_screenFraction.GetInteger();
    // Stops at 10, so the view never shrinks to nothing through this command: 15 would become 5
    // and is stored as 10.
    r_screenFraction.SetInteger(fraction - 10 < 10 ? 10 : fraction - 10);
}

void R_TouchGui_f(const koCmdArgs& args) {
    const char* gui = args.GetArg(1);
    if (gui[0] == '\0') {
        common->Printf("USAGE: touchGui <guiName>\n");
        return;
    }
    common->Printf("touchGui %s\n", gui);
    // The screen is refreshed before the gui is touched, so the name just printed can be seen even
    // if the touch takes a while.
    session->UpdateScreen();
    uiManager->Touch(gui);
}

// Renders the same view over and over for a little more than one second and returns the mean
// frames per second. The first glFinish drains work queued earlier, so that it isn't charged to
// this run; the one after each frame makes the clock include the time the GL needs, not just the
// time to queue commands. Without a primary world, empty frames are timed.
float R_RenderingFPS(const renderView_s* renderView) {
    glFinish();
    const int start = Sys_Milliseconds();
    const int minimumMs = 1000;
    int count = 0;
    int end;
    for (;;) {
        tr.BeginFrame(glConfig.vidWidth, glConfig.vidHeight);
        if (tr.primaryWorld) {
            PrimaryWorld()->RenderScene(renderView);
        }
        tr.EndFrame(nullptr, nullptr);
        glFinish();
        count++;
        end = Sys_Milliseconds();
        if (end - start > minimumMs) {
            break;
        }
    }
    // The loop ends once more than 1000 ms have passed, so the divisor is at least 1001. For
    // example, 121 frames in 1008 ms give 121 * 1000 / 1008, about 120.0 fps.
    return count * 1000.0f / static_cast<float>(end - start);
}

void R_Benchmark_f(const koCmdArgs&) {
    if (!tr.primaryView) {
        common->Printf("No primaryView for benchmarking\n");
        return;
    }
    // A copy, so that all the timed runs draw the same view whatever the frames do to
    // tr.primaryRenderView.
    const renderView_s view = tr.primaryRenderView;

    for (int size = 100; size >= 10; size -= 10) {
        r_screenFraction.SetInteger(size);
        const float fps = R_RenderingFPS(&view);
        // The fraction applies to both width and height, so it counts twice. At 1920 x 1080 and
        // size 50 this is 2073600 * 0.5 * 0.5 * 0.001 = 518.4, printed as 518.
        const int kpix = static_cast<int>(glConfig.vidWidth * glConfig.vidHeight * (size * 0.01f) *
                                          (size * 0.01f) * 0.001f);
        const float msec = 1000.0f / fps;
        common->Printf("kpix: %4i  msec:%5.1f fps:%5.1f\n", kpix, msec, fps);
    }

    // Still at the last loop size of 10 percent, this run cuts each primitive to one triangle,
    // which leaves mostly the cost of issuing the draws.
    r_singleTriangle.SetBool(true);
    float fps = R_RenderingFPS(&view);
    common->Printf("single tri  msec:%5.1f fps:%5.1f\n", 1000.0f / fps, fps);
    r_singleTriangle.SetBool(false);

    // Back to full size for the last run, since the loop left the fraction at 10; it also stays at
    // 100 once the command is done.
    r_screenFraction.SetInteger(100);
    r_skipRenderContext.SetBool(true);
    fps = R_RenderingFPS(&view);
    common->Printf("no context  msec:%5.1f fps:%5.1f\n", 1000.0f / fps, fps);
    r_skipRenderContext.SetBool(false);
}

const char* Text(const char* s) {
    return s ? s : "";
}

void R_GfxInfo_f(const koCmdArgs&) {
    common->Printf("\nGL_VENDOR: %s\n", Text(glConfig.vendorString));
    common->Printf("GL_RENDERER: %s\n", Text(glConfig.rendererString));
    common->Printf("GL_VERSION: %s\n", Text(glConfig.versionString));
    // A driver's list may be longer than one print holds: it goes out in
    // pieces, one line still.
    common->Printf("GL_EXTENSIONS: ");
    // Walks the list in steps of at most 1024 characters: 2500 characters go out as 1024, 1024 and
    // 452. Text() turns a null list into an empty one, and then the loop body doesn't run.
    for (const char* p = Text(glConfig.extensionsString); *p != '\0';) {
        const int piece = static_cast<int>(strnlen(p, 1024));
        common->Printf("%.*s", piece, p);
        p += piece;
    }
    common->Printf("\n");
    common->Printf("GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTextureSize);
    common->Printf("GL_MAX_TEXTURE_UNITS_ARB: %d\n", glConfig.maxTextureUnits);
    common->Printf("GL_MAX_TEXTURE_COORDS_ARB: %d\n", glConfig.maxTextureCoords);
    common->Printf("GL_MAX_TEXTURE_IMAGE_UNITS_ARB: %d\n", glConfig.maxTextureImageUnits);
    common->Printf("\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.colorBits,
                   glConfig.depthBits, glConfig.stencilBits);

    const bool fullscreen = r_fullscreen.GetBool();
    const char* kind = fullscreen ? "fullscreen" : (r_borderless.GetBool() ? "borderless" : "windowed");
    common->Printf("MODE: %d, %d x %d %s", r_mode.GetInteger(), glConfig.vidWidth, glConfig.vidHeight, kind);
    if (fullscreen) {
        common->Printf(" policy=%s", r_fullscreenDesktop.GetBool() ? "desktop" : "exclusive");
    }
    // A frequency of 0 is taken as unknown. Both branches finish the MODE line begun above, so
    // they must keep their newline.
    if (glConfig.displayFrequency) {
        common->Printf(" hz:%d\n", glConfig.displayFrequency);
    } else {
        common->Printf(" hz:N/A\n");
    }
    common->Printf("CPU: %s\n", Sys_GetProcessorString());

    if (glConfig.allowARB2Path) {
        common->Printf("ARB2 path ENABLED%s\n", tr.backEndRenderer == 0 ? " (ACTIVE)" : "");
    } else {
        common->Printf("ARB2 path disabled\n");
    }
    common->Printf("-------\n");

    if (r_finish.GetBool()) {
        common->Printf("Forcing glFinish\n");
    } else {
        common->Printf("glFinish not forced\n");
    }
    if (glConfig.twoSidedStencilAvailable || glConfig.atiSeparateStencilAvailable) {
        if (r_useTwoSidedStencil.GetBool()) {
            common->Printf("Using two sided stencil\n");
        } else {
            common->Printf("Two sided stencil available but disabled\n");
        }
    } else {
        common->Printf("Two sided stencil not available\n");
    }

    if (vertexCache.IsFast()) {
        common->Printf("Vertex cache is fast\n");
    } else {
        common->Printf("Vertex cache is SLOW\n");
    }
}

// Ends the current test display. The cinematic was allocated by R_TestVideo_f and is deleted here;
// the image is merely let go of, since it is looked up rather than created for the test. Both test
// commands call this first, so a new test replaces the old one.
void DropTestVideo() {
    if (tr.testVideo) {
        delete tr.testVideo;
        tr.testVideo = nullptr;
    }
    tr.testImage = nullptr;
}

// Called without exactly one argument, this just switches the test display off.
void R_TestImage_f(const koCmdArgs& args) {
    DropTestVideo();
    if (args.ArgCount() != 2) {
        return;
    }
    const char* name = args.GetArg(1);
    if (koStr::IsNumeric(name)) {
        const int index = std::atoi(name);
        // An index outside the image list leaves tr.testImage null, as DropTestVideo set it, so
        // nothing is chosen.
        if (index >= 0 && index < globalImages->images.Num()) {
            tr.testImage = globalImages->images[index];
        }
    } else {
        tr.testImage = tr.FindImage(name);
    }
}

void R_TestVideo_f(const koCmdArgs& args) {
    DropTestVideo();
    if (args.ArgCount() < 2) {
        return;
    }
    tr.testImage = tr.FindImage("_scratch");
    tr.testVideo = koCinematic::Alloc();
    tr.testVideo->InitFromFile(args.GetArg(1), true);

    // The frame at time 0 doubles as a check that the file could be opened and decoded. Without
    // pixels the command undoes its own set-up, so tr never keeps a cinematic that failed here.
    const cinematicFrame_t frame = tr.testVideo->ImageForTime(0);
    if (!frame.pixels) {
        delete tr.testVideo;
        tr.testVideo = nullptr;
        tr.testImage = nullptr;
        return;
    }
    common->Printf("%i x %i images\n", frame.width, frame.height);
    common->Printf("%5.1f seconds of video\n", tr.testVideo->AnimationLength() * 0.001f);
    // Kept in seconds while the view time is in milliseconds: a view time of 12500 is stored as
    // 12.5.
    tr.videoTestStart = tr.primaryRenderView.time * 0.001f;

    // The sound is the second argument if given, otherwise the video's own name, with its
    // extension replaced: "intro.roq" leads to "intro.wav".
    koStr wavString = args.GetArg(args.ArgCount() > 2 ? 2 : 1);
    wavString.StripFileExtension();
    wavString += ".wav";
    if (koSoundWorld* sw = soundSession ? soundSession->GameSoundWorld() : nullptr) {
        sw->PlayShaderDirectly(wavString.c_str(), -1);
    }
}

// ascending by whole surface area (never referenced counts as 0), then by name
bool SurfaceAreaLess(const koMaterial* a, const koMaterial* b) {
    // Areas are cut to whole numbers before comparing, so 10.2 and 10.9 count as equal and the
    // name decides.
    const int areaA = a->EverReferenced() ? static_cast<int>(a->GetSurfaceArea()) : 0;
    const int areaB = b->EverReferenced() ? static_cast<int>(b->GetSurfaceArea()) : 0;
    if (areaA != areaB) {
        return areaA < areaB;
    }
    return koStr::Icmp(a->GetName(), b->GetName()) < 0;
}

void R_ReportSurfaceAreas_f(const koCmdArgs&) {
    const int count = declManager->GetNumDecls(DECL_MATERIAL);
    koList<const koMaterial*> list;
    for (int i = 0; i < count; i++) {
        list.Append(static_cast<const koMaterial*>(declManager->DeclByIndex(DECL_MATERIAL, i, false)));
    }
    std::stable_sort(list.Ptr(), list.Ptr() + list.Num(), SurfaceAreaLess);

    int first = 0;
    // Skips the leading materials that were never used or have no area. In ascending order these
    // come first, so a single starting index is enough.
    while (first < list.Num() && !(list[first]->EverReferenced() && list[first]->GetSurfaceArea() > 0.0f)) {
        first++;
    }
    for (int i = first; i < list.Num(); i++) {
        // The reference test is repeated because an area between 0 and 1 sorts as 0, and unused
        // materials may therefore follow it by name.
        const float area = list[i]->EverReferenced() ? list[i]->GetSurfaceArea() : 0.0f;
        // The division is for display: an area of 40960 prints as 10, and anything under 4096
        // prints as 0.
        common->Printf("%7i %s\n", static_cast<int>(area / 4096.0f), list[i]->GetName());
    }
}

void R_ReportImageDuplication_f(const koCmdArgs&) {}

void R_ReloadSurface_f(const koCmdArgs&) {
    if (!tr.primaryView || !tr.primaryWorld) {
        return;
    }
    const renderView_s& view = tr.primaryView->renderView;
    // The trace starts 16 units ahead of the eye and ends 1000 units ahead, along the first view
    // axis, so nearer or farther surfaces aren't picked.
    const koVec3 start = view.viewOrigin + view.viewAxis[0] * 16.0f;
    const koVec3 end = view.viewOrigin + view.viewAxis[0] * 1000.0f;
    modelTrace_s trace;
    if (!tr.primaryWorld->Trace(trace, start, end, 0.0f, false, false) || trace.material == nullptr) {
        return;
    }
    common->Printf("Reloading %s\n", trace.material->GetName());
    // The material itself is reloaded before its images, so the image reload works from the
    // material as it now stands.
    trace.material->Reload();
    trace.material->ReloadImages(false);
}

void R_ImageNameCompletion(const koCmdArgs& args, void (*callback)(const char* s)) {
    // The extension list has variable length, so the closing nullptr is what marks its end.
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "/", false, ".tga", ".dds", ".jpg", ".pcx",
                                             nullptr);
}

void R_VideoNameCompletion(const koCmdArgs& args, void (*callback)(const char* s)) {
    cmdSystem->ArgCompletion_FolderExtension(args, callback, "video/", false, ".roq", nullptr);
}

}  // namespace

void R_InitCommands() {
    // Two flag sets for the table below: both mark a renderer command, and the second also marks
    // it as a cheat. The completion function is an optional last argument.
    const int R = CMDF_RENDERER;
    const int RC = CMDF_RENDERER | CMDF_CHEAT;
    cmdSystem->AddCommand("sizeUp", R_SizeUp_f, R, "makes the rendered view larger");
    cmdSystem->AddCommand("sizeDown", R_SizeDown_f, R, "makes the rendered view smaller");
    cmdSystem->AddCommand("reloadGuis", R_ReloadGuis_f, R, "reloads guis");
    cmdSystem->AddCommand("listGuis", R_ListGuis_f, R, "lists guis");
    cmdSystem->AddCommand("touchGui", R_TouchGui_f, R, "touches a gui");
    cmdSystem->AddCommand("screenshot", R_ScreenShot_f, R, "takes a screenshot");
    cmdSystem->AddCommand("envshot", R_EnvShot_f, R, "takes an environment shot");
    cmdSystem->AddCommand("makeAmbientMap", R_MakeAmbientMap_f, RC, "makes an ambient map");
    cmdSystem->AddCommand("benchmark", R_Benchmark_f, R, "benchmark");
    cmdSystem->AddCommand("gfxInfo", R_GfxInfo_f, R, "show graphics info");
    cmdSystem->AddCommand("modulateLights", R_ModulateLights_f, RC, "modifies shader parms on all lights");
    cmdSystem->AddCommand("testImage", R_TestImage_f, RC, "displays the given image centered on screen",
                          R_ImageNameCompletion);
    cmdSystem->AddCommand("testVideo", R_TestVideo_f, RC, "displays the given cinematic",
                          R_VideoNameCompletion);
    cmdSystem->AddCommand("reportSurfaceAreas", R_ReportSurfaceAreas_f, R,
                          "lists all used materials sorted by surface area");
    cmdSystem->AddCommand("reportImageDuplication", R_ReportImageDuplication_f, R,
                          "checks all referenced images for duplications");
    cmdSystem->AddCommand("regenerateWorld", R_RegenerateWorld_f, R, "regenerates all interactions");
    cmdSystem->AddCommand("showInteractionMemory", R_ShowInteractionMemory_f, R,
                          "shows memory used by interactions");
    cmdSystem->AddCommand("showTriSurfMemory", R_ShowTriSurfMemory_f, R,
                          "shows memory used by triangle surfaces");
    cmdSystem->AddCommand("vid_restart", R_VidRestart_f, R, "restarts renderSystem");
    cmdSystem->AddCommand("listRenderEntityDefs", R_ListRenderEntityDefs_f, R, "lists the entity defs");
    cmdSystem->AddCommand("listRenderLightDefs", R_ListRenderLightDefs_f, R, "lists the light defs");
    cmdSystem->AddCommand("listModes", R_ListModes_f, R, "lists all video modes");
    cmdSystem->AddCommand("reloadSurface", R_ReloadSurface_f, R,
                          "reloads the decl and images for selected surface");
}
