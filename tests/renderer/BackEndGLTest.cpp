// The back end on a real GL under the private X server: clears read back,
// a multisample resolve copies pixels, and the project's own programs load.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/CmdArgs.h"
#include "renderer/GLTestContext.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/images/RenderTexture.h"

namespace {

// Sends hand-made command records through the real executor and reads the pixels back, so it needs
// the GL context that the base fixture opens. The commands live on the test's stack and are linked
// only for the length of one Execute call.
class BackEndGLTest : public koGLImageTest {
protected:
    void SetUp() override {
        koGLImageTest::SetUp();
        // A failure or skip inside the base SetUp returns from that function alone. Without this
        // check the code below would go on without a usable context.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // The clear derives its stencil value from glConfig.stencilBits, so this comes before any
        // command runs.
        UseWindowStencilBits();
    }
    // Runs a list of the given commands after its opening no-op.
    static void Execute(std::vector<emptyCommand_t*> cmds) {
        // The executor expects a list that starts with a no-op, so one is supplied here. The next
        // links of the passed records are overwritten, whatever they held.
        emptyCommand_t head = {CMD_NOP, nullptr};
        emptyCommand_t* prev = &head;
        for (emptyCommand_t* cmd : cmds) {
            prev->next = cmd;
            prev = cmd;
        }
        // The executor stops at a null link; with no commands given this leaves the lone no-op.
        prev->next = nullptr;
        RB_ExecuteBackEndCommands(&head);
    }
    // Returns four bytes, red first. It reads from the buffer last chosen with glReadBuffer, so a
    // test sets that beforehand.
    static std::vector<byte> Pixel(int x, int y) { return ReadWindowRGBA(x, y, 1, 1); }
};

TEST_F(BackEndGLTest, ACustomClearColourAndTheStencilClearReadBack) {
    // Three numbers are taken as red, green and blue. The set-buffer command reads them when it
    // runs, so they must be set before Execute.
    r_clear.SetString("1 0 0");
    setBufferCommand_t set = {CMD_SET_BUFFER, nullptr, GL_BACK, 1};
    // clearColor stays false, so the second command wipes depth and stencil and leaves the red of
    // the first one standing.
    clearRenderTargetCommand_t clear = {};
    clear.commandId = CMD_CLEAR_RENDER_TARGET;
    clear.clearDepth = true;
    clear.depth = 1.0f;
    // The casts work because these records begin with the command id and the next link, just like
    // emptyCommand_t.
    Execute({reinterpret_cast<emptyCommand_t*>(&set), reinterpret_cast<emptyCommand_t*>(&clear)});

    glReadBuffer(GL_BACK);
    EXPECT_EQ(Pixel(32, 32), std::vector<byte>({255, 0, 0, 255}));
    ASSERT_EQ(glConfig.stencilBits, 8);
    // The stencil is cleared to the middle of its range: with 8 bits, 1 << 7 = 128.
    EXPECT_EQ(ReadWindowStencil(5, 5), 128);
    GL_CheckErrors();
    // GL_CheckErrors prints under its own name when it finds something, so the absence of that
    // name means no GL error was pending.
    EXPECT_EQ(services.common.printed.find("GL_CheckErrors"), std::string::npos) << services.common.printed;
}

TEST_F(BackEndGLTest, AMultisampleResolveCopiesPixels) {
    koImageOpts opts;
    opts.textureType = TYPE_2D;
    opts.format = FORMAT_RGBA8;
    opts.width = 16;
    opts.height = 16;
    opts.numLevels = 1;
    opts.persistent = true;
    // The two images share all their options except the sample count. A multisample blit needs
    // matching sizes, so the other values should stay common to both.
    opts.numSamples = 4;
    koImage* msColor = manager.ScratchImage("_msColor", &opts, FILTER_NEAREST, REPEAT_CLAMP, USAGE_DEFAULT);
    opts.numSamples = 0;
    koImage* color = manager.ScratchImage("_resolved", &opts, FILTER_NEAREST, REPEAT_CLAMP, USAGE_DEFAULT);
    koRenderTexture source(msColor, nullptr);
    koRenderTexture dest(color, nullptr);
    // Both must be initialised before either is made current or resolved.
    source.InitRenderTexture();
    dest.InitRenderTexture();

    source.MakeCurrent();
    // glClear obeys the scissor box, so a leftover one could leave part of the source uncleared;
    // the viewport does not limit a clear.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, 16, 16);
    // One flat colour makes the result exact: four green samples average to the same green.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    resolveMsaaCommand_t resolve = {CMD_RESOLVE_MSAA, nullptr, &source, &dest, false};
    {
        koDriverBlitScope blit;
        Execute({reinterpret_cast<emptyCommand_t*>(&resolve)});
    }
    const std::vector<byte> texels = Read(color);
    // Guards the iterator arithmetic below: 16 x 16 texels of 4 bytes are 1024.
    ASSERT_EQ(texels.size(), 16u * 16u * 4u);
    EXPECT_EQ(std::vector<byte>(texels.begin(), texels.begin() + 4), std::vector<byte>({0, 255, 0, 255}));
    // The first and last texels are opposite corners, so a copy that covered only part of the
    // image would show here.
    EXPECT_EQ(std::vector<byte>(texels.end() - 4, texels.end()), std::vector<byte>({0, 255, 0, 255}));
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // After the list the window's own framebuffer is bound again, so later drawing does not land
    // in the resolved image.
    EXPECT_EQ(bound, 0);
}

TEST_F(BackEndGLTest, TheProjectsOwnProgramsLoadWithoutErrors) {
    const char* files[] = {"interaction.vfp",      "shadow.vp",        "environment.vfp",
                           "bumpyEnvironment.vfp", "ambientLight.vfp", "test.vfp"};
    for (const char* name : files) {
        // The programs come from the source tree and are handed to the fake file system, from
        // which the loader then reads them by their usual names.
        std::ifstream in(std::string(TW_SOURCE_DIR) + "/base/glprogs/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::stringstream text;
        text << in.rdbuf();
        services.files.files[std::string("glprogs/") + name] = text.str();
    }
    // glGetString can return null, and strstr must not be given that, so each flag tests the
    // pointer first.
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    glConfig.vertexProgramAvailable = extensions && strstr(extensions, "GL_ARB_vertex_program");
    glConfig.fragmentProgramAvailable = extensions && strstr(extensions, "GL_ARB_fragment_program");
    // The loader would refuse rows whose extension is missing, so the test has something to say
    // only when the driver offers both.
    if (!glConfig.vertexProgramAvailable || !glConfig.fragmentProgramAvailable) {
        GTEST_SKIP() << "the driver offers no ARB programs";
    }
    R_ReloadARBPrograms_f(koCmdArgs());
    const std::string& printed = services.common.printed;
    // The search is case-sensitive: this finds messages such as "error at", and the next check
    // covers the upper-case name of the driver's error string.
    EXPECT_EQ(printed.find("error"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("GL_PROGRAM_ERROR"), std::string::npos) << printed;
    // The path is printed before the outcome is known, so this shows that each file was tried; the
    // checks above rule out reported errors.
    for (const char* name : files) {
        EXPECT_NE(printed.find(std::string("glprogs/") + name), std::string::npos) << name;
    }
    EXPECT_NE(printed.find("interaction color mode = packed env16.xy (auto=packed env16.xy, override=auto)"),
              std::string::npos);
    // the interaction fragment program reads the light's falloff and projection
    EXPECT_TRUE(progs[3].usesInteractionInputs);
}

}  // namespace
