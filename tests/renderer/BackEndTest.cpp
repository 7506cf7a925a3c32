// The back end driven through a recording GL dispatch: the state cache, the
// command executor and the view frame and surface walkers, without a driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "library/geometry/DrawVert.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/RecordingGLDispatch.h"
#include "support/TestServices.h"

namespace {

// Runs back end functions against a dispatch that records each call, so a test can compare exact
// names and arguments. backEnd, tr and glConfig are globals, and each test starts from a zeroed
// backEnd and a made-up 640 x 480 configuration.
class BackEndTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        SetRecordedGLConfig(640, 480);
        backEnd = {};
        savedMaxLight = tr.backEndMaxLightScale;
        // Set far above any peak used here, so no overbright passes arise unless a test lowers it.
        tr.backEndMaxLightScale = 999.0f;
    }
    // Gives back the one renderer value that was borrowed and zeroes the other globals, so that
    // pointers to a test's local views do not stay in backEnd.
    void TearDown() override {
        tr.backEndMaxLightScale = savedMaxLight;
        backEnd = {};
        memset(&glConfig, 0, sizeof(glConfig));
        cvars.Stop();
    }

    // Names of the recorded calls, in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const koGLCall& call : gl.calls) {
            names.push_back(call.name);
        }
        return names;
    }

    koRealCVars cvars;
    koRecordingGLDispatch gl;
    float savedMaxLight = 0.0f;
};

// ---------------------------------------------------------------------------
// State cache

TEST_F(BackEndTest, TheSameStateTwiceIssuesNothingAndAClearedDeltaIssuesEverything) {
    // The default state also arms forceState, and its own calls are dropped so that only those of
    // GL_State are counted.
    RB_SetDefaultGLState();
    gl.Clear();
    const int bits =
        STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA | STATE_NO_DEPTH_WRITE | STATE_DEPTH_EQUAL;
    GL_State(bits);  // forced by the default state: every group
    // Six state groups give six calls here because the bits ask for no alpha test, which takes a
    // single Disable. An alpha test would take Enable and AlphaFunc instead.
    EXPECT_EQ(Names(), (std::vector<std::string>{"DepthFunc", "BlendFunc", "DepthMask", "ColorMask",
                                                 "PolygonMode", "Disable"}));
    gl.Clear();
    GL_State(bits);
    EXPECT_TRUE(gl.calls.empty()) << gl.Text();

    // Arms the forced mode again: the same bits that just produced nothing now go out in full.
    GL_ClearStateDelta();
    GL_State(bits);
    ASSERT_EQ(gl.Named("DepthFunc").size(), 1u);
    EXPECT_EQ(gl.Named("DepthFunc")[0].args[0], GL_EQUAL);
    EXPECT_EQ(gl.calls.size(), 6u);

    // with caching off every call applies every group
    r_useStateCaching.SetBool(false);
    gl.Clear();
    GL_State(bits);
    EXPECT_EQ(gl.calls.size(), 6u);
}

// GL_State compares the new bits with the cached ones and touches only the groups that differ, so
// a change in one field must produce the calls of that field alone.
TEST_F(BackEndTest, EachGroupIsAppliedAloneWhenOnlyItChanges) {
    struct Case {
        int from, to;
        std::vector<std::string> calls;
        // Arguments of the last call only; for an alpha test that is AlphaFunc, after its Enable.
        std::vector<double> lastArgs;
    };
    // With both depth bits set, equal wins over always, and with neither the test goes back to
    // less-or-equal. Masked colour channels become GL_FALSE in red, green, blue, alpha order.
    const Case cases[] = {
        {0, STATE_NO_DEPTH_WRITE, {"DepthMask"}, {GL_FALSE}},
        {0, STATE_DEPTH_ALWAYS, {"DepthFunc"}, {GL_ALWAYS}},
        {STATE_DEPTH_ALWAYS, STATE_DEPTH_ALWAYS | STATE_DEPTH_EQUAL, {"DepthFunc"}, {GL_EQUAL}},
        {STATE_DEPTH_EQUAL, 0, {"DepthFunc"}, {GL_LEQUAL}},
        {0, STATE_NO_RED | STATE_NO_ALPHA, {"ColorMask"}, {GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE}},
        {0, STATE_WIREFRAME, {"PolygonMode"}, {GL_FRONT_AND_BACK, GL_LINE}},
        {0, STATE_SRC_DST_COLOR | STATE_DST_SRC_COLOR, {"BlendFunc"}, {GL_DST_COLOR, GL_SRC_COLOR}},
        {0,
         STATE_SRC_ONE_MINUS_SRC_COLOR | STATE_DST_ONE_MINUS_DST_ALPHA,
         {"BlendFunc"},
         {GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_DST_ALPHA}},
        {0, STATE_ALPHA_GE_HALF, {"Enable", "AlphaFunc"}, {GL_GEQUAL, 0.5}},
        {0, STATE_ALPHA_EQ_ONE, {"Enable", "AlphaFunc"}, {GL_EQUAL, 1.0}},
        {STATE_ALPHA_LT_HALF, 0, {"Disable"}, {GL_ALPHA_TEST}},
        // a combination of alpha bits names no test: the one in force stays
        {STATE_ALPHA_GE_HALF, 0x30000000, {}, {}},
    };
    RB_SetDefaultGLState();
    for (const Case& c : cases) {
        // Forces the starting bits out in full, so the result does not depend on the previous
        // case; clearing the record then leaves just the calls of the change.
        GL_ClearStateDelta();
        GL_State(c.from);
        gl.Clear();
        GL_State(c.to);
        std::vector<std::string> names = Names();
        EXPECT_EQ(names, c.calls) << std::hex << c.from << " -> " << c.to;
        // The last case issues nothing, and taking the last element of an empty list is undefined.
        if (!c.lastArgs.empty() && !gl.calls.empty()) {
            EXPECT_EQ(gl.calls.back().args, c.lastArgs) << std::hex << c.to;
        }
        // The full bits are cached even when a group chose to issue nothing for them.
        EXPECT_EQ(backEnd.glState.stateBits, c.to);
    }
}

TEST_F(BackEndTest, InvalidBlendFieldsAndTextureEnvironmentsAreErrors) {
    struct Case {
        int bits;
        const char* message;
    };
    // The low four bits name the source factor and the next four the destination factor. In 0x10
    // the source field is 0, which is valid, so the error comes from the destination.
    const Case cases[] = {
        {0x2, "GL_State: invalid src blend state bits\n"},
        {0xC, "GL_State: invalid src blend state bits\n"},
        {0x10, "GL_State: invalid dst blend state bits\n"},
        {0x90, "GL_State: invalid dst blend state bits\n"},
    };
    for (const Case& c : cases) {
        services.common.errors.clear();
        // Makes GL_State decode the blend fields whatever the previous throw left in the cache.
        GL_ClearStateDelta();
        EXPECT_THROW(GL_State(c.bits), koException);
        ASSERT_EQ(services.common.errors.size(), 1u);
        EXPECT_EQ(services.common.errors[0], c.message);
    }

    RB_SetDefaultGLState();
    gl.Clear();
    GL_TexEnv(GL_MODULATE);  // the unit's cached mode
    EXPECT_TRUE(gl.calls.empty());
    GL_TexEnv(GL_ADD);
    EXPECT_EQ(Names(), std::vector<std::string>{"TexEnvi"});
    services.common.errors.clear();
    EXPECT_THROW(GL_TexEnv(0x1234), koException);
    // The message prints the value in decimal: 0x1234 is 4660.
    EXPECT_EQ(services.common.errors[0], "GL_TexEnv: invalid env '4660' passed\n");
}

// A mirror view reverses the winding of what it shows, so the face to cull swaps. The cached value
// is the mode asked for, not the GL face that came out of it.
TEST_F(BackEndTest, CullingFollowsTheModeAndTheMirror) {
    viewDef_s view = {};
    backEnd.viewDef = &view;
    struct Case {
        bool mirror;
        int from, to;
        std::vector<std::string> calls;
        double face;
    };
    // A start of -1 is no mode at all, so the first four cases cannot be answered from the cache.
    // Leaving two-sided needs an Enable as well, because entering it had disabled culling. The
    // face of the last case is not looked at, since no call is made.
    const Case cases[] = {
        {false, -1, CULL_FRONT_SIDED, {"CullFace"}, GL_FRONT},
        {true, -1, CULL_FRONT_SIDED, {"CullFace"}, GL_BACK},
        {false, -1, CULL_BACK_SIDED, {"CullFace"}, GL_BACK},
        {true, -1, CULL_BACK_SIDED, {"CullFace"}, GL_FRONT},
        {false, CULL_TWO_SIDED, CULL_BACK_SIDED, {"Enable", "CullFace"}, GL_BACK},
        {false, CULL_FRONT_SIDED, CULL_TWO_SIDED, {"Disable"}, GL_CULL_FACE},
        {false, CULL_BACK_SIDED, CULL_BACK_SIDED, {}, 0},
    };
    for (const Case& c : cases) {
        view.isMirror = c.mirror;
        backEnd.glState.cull = c.from;
        gl.Clear();
        GL_Cull(c.to);
        EXPECT_EQ(Names(), c.calls) << c.from << " -> " << c.to;
        if (!gl.calls.empty()) {
            EXPECT_EQ(gl.calls.back().args[0], c.face);
        }
        EXPECT_EQ(backEnd.glState.cull, c.to);
    }
}

// Selecting the unit already active costs nothing. A unit out of range warns and leaves both GL
// and the cached unit alone, so later texture calls still go to the unit chosen before.
TEST_F(BackEndTest, SelectingTextureUnits) {
    RB_SetDefaultGLState();
    EXPECT_EQ(backEnd.glState.currenttmu, 0);
    gl.Clear();
    GL_SelectTexture(0);
    EXPECT_TRUE(gl.calls.empty());

    GL_SelectTexture(3);
    // The server-side unit and the client-side unit for texture coordinate arrays are switched
    // together.
    EXPECT_EQ(Names(), (std::vector<std::string>{"ActiveTexture", "ClientActiveTexture"}));
    EXPECT_EQ(gl.calls[0].args[0], GL_TEXTURE0 + 3);
    EXPECT_EQ(backEnd.glState.currenttmu, 3);

    // a unit must be below the cache's eight and both of the driver's counts
    glConfig.maxTextureImageUnits = 4;
    // With the image unit count lowered to 4, unit 3 is the last valid one and 4 the first
    // refused; 8 and 100 also lie beyond the cache.
    for (int unit : {-1, 4, 8, 100}) {
        gl.Clear();
        services.common.warnings.clear();
        GL_SelectTexture(unit);
        EXPECT_TRUE(gl.calls.empty());
        ASSERT_EQ(services.common.warnings.size(), 1u);
        EXPECT_EQ(services.common.warnings[0], "GL_SelectTexture: unit = " + std::to_string(unit));
        EXPECT_EQ(backEnd.glState.currenttmu, 3);
    }
}

// The cache already claims unit 0 here, yet GL may disagree, so the default state must issue the
// select anyway. With a single unit configured, that makes exactly one ActiveTexture call.
TEST_F(BackEndTest, TheDefaultStateSelectsUnitZeroLastWhateverWasActive) {
    glConfig.maxTextureUnits = 1;
    backEnd.glState.currenttmu = 0;
    RB_SetDefaultGLState();
    const std::vector<koGLCall> selects = gl.Named("ActiveTexture");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].args[0], GL_TEXTURE0);
    // GL's real state is not known to match the zeroed cache, so the next GL_State has to send
    // each group.
    EXPECT_TRUE(backEnd.glState.forceState);
    EXPECT_EQ(backEnd.glState.tmu[0].texEnv, GL_MODULATE);
    // the whole cache starts from zero
    EXPECT_EQ(backEnd.glState.tmu[0].current2DMap, 0u);
}

// ---------------------------------------------------------------------------
// Command execution

struct CommandList {
    // Head of the list: tests pass its address to the executor, and Link hangs the records after
    // it.
    emptyCommand_t nop = {CMD_NOP, nullptr};
    // One byte buffer for each command. Growing the outer vector moves the inner ones without
    // moving their heap storage, so references returned by Add stay valid while more commands are
    // added.
    std::vector<std::vector<char>> records;

    template <typename T>
    T& Add(renderCommandId_t id) {
        // The record is all zero bytes, so fields a test does not set are null, 0 or false.
        records.emplace_back(sizeof(T), 0);
        T* cmd = reinterpret_cast<T*>(records.back().data());
        cmd->commandId = id;
        // Relinks after each addition, so the list can be run at any point.
        Link();
        return *cmd;
    }
    // Rebuilds the chain from the head in the order of adding; with no records the head is left
    // with a null link.
    void Link() {
        emptyCommand_t* prev = &nop;
        for (std::vector<char>& r : records) {
            emptyCommand_t* cmd = reinterpret_cast<emptyCommand_t*>(r.data());
            prev->next = cmd;
            prev = cmd;
        }
        prev->next = nullptr;
    }
};

// The executor returns before it sets any state or touches the timing counter, which is why the 77
// survives.
TEST_F(BackEndTest, ALoneNopDoesNothingAtAll) {
    CommandList list;
    backEnd.pc.msec = 77;
    RB_ExecuteBackEndCommands(&list.nop);
    EXPECT_TRUE(gl.calls.empty());
    EXPECT_EQ(backEnd.pc.msec, 77);
}

// An unknown id raises an error that leaves the executor as an exception, so the commands after it
// do not run.
TEST_F(BackEndTest, ABadCommandIdAbandonsTheRestOfTheList) {
    for (int bad : {8, -1, 1000}) {
        CommandList list;
        list.Add<emptyCommand_t>(static_cast<renderCommandId_t>(bad));
        list.Add<emptyCommand_t>(CMD_SWAP_BUFFERS);
        // With r_finish on, a swap issues Finish. Its absence from the record therefore shows that
        // the swap behind the bad command was not reached.
        r_finish.SetBool(true);
        services.common.errors.clear();
        gl.Clear();
        EXPECT_THROW(RB_ExecuteBackEndCommands(&list.nop), koException);
        ASSERT_EQ(services.common.errors.size(), 1u);
        EXPECT_EQ(services.common.errors[0], "RB_ExecuteBackEndCommands: bad commandId");
        EXPECT_TRUE(gl.Named("Finish").empty()) << bad;
    }
}

// The set-buffer command clears the colour only when the settings ask for it, and it also takes
// over the frame number.
TEST_F(BackEndTest, TheSetBufferClearFollowsTheClearSettings) {
    struct Case {
        const char* clear;
        int showOverDraw;
        bool cleared;
        // The float values are widened to double just as the recorded arguments are, so 0.4f
        // compares equal where 0.4 would not.
        std::vector<double> color;
    };
    // "0" means no clear, but "0.0" clears with the same colour as "1", so the numeric value alone
    // does not turn it off. Text that holds no number clears nothing. Showing overdraw forces a
    // white clear even when r_clear is "0".
    const Case cases[] = {
        {"2", 0, true, {0, 0, 0, 1}},          {"0", 0, false, {}},          {"1 0 0", 0, true, {1, 0, 0, 1}},
        {"1", 0, true, {0.4f, 0, 0.25f, 1}},   {"0", 1, true, {1, 1, 1, 1}}, {"x", 0, false, {}},
        {"0.0", 0, true, {0.4f, 0, 0.25f, 1}},
    };
    for (const Case& c : cases) {
        r_clear.SetString(c.clear);
        r_showOverDraw.SetInteger(c.showOverDraw);
        CommandList list;
        setBufferCommand_t& set = list.Add<setBufferCommand_t>(CMD_SET_BUFFER);
        set.buffer = GL_BACK;
        set.frameCount = 12;
        gl.Clear();
        RB_ExecuteBackEndCommands(&list.nop);
        // The executor copies the command's frame count into backEnd.
        EXPECT_EQ(backEnd.frameIndex, 12);
        ASSERT_EQ(gl.Named("DrawBuffer").size(), 1u);
        EXPECT_EQ(gl.Named("DrawBuffer")[0].args[0], GL_BACK);
        const std::vector<koGLCall> colors = gl.Named("ClearColor");
        EXPECT_EQ(colors.size(), c.cleared ? 1u : 0u) << c.clear;
        if (c.cleared && !colors.empty()) {
            EXPECT_EQ(colors[0].args, c.color) << c.clear;
            EXPECT_EQ(gl.Named("Clear").back().args[0], GL_COLOR_BUFFER_BIT);
        }
    }
}

// Clearing depth takes the stencil along, and the clear depth is put back to 1 at the end even
// when nothing was cleared, so that later clears do not inherit the command's value.
TEST_F(BackEndTest, ClearRenderTargetClearsWhatItIsAskedAndResetsTheDepthValue) {
    struct Case {
        bool color, depth;
        int stencilBits;
        std::vector<std::string> calls;
        double stencil;
    };
    // The stencil value is 1 << (bits - 1) with the bit count held between 8 and 30: 0 bits count
    // as 8 and give 128, and 31 count as 30 and give 1 << 29.
    const Case cases[] = {
        {false, false, 8, {"ClearDepth"}, 0},
        {false, true, 8, {"StencilMask", "ClearStencil", "ClearDepth", "Clear", "ClearDepth"}, 128},
        {false, true, 0, {"StencilMask", "ClearStencil", "ClearDepth", "Clear", "ClearDepth"}, 128},
        {false, true, 31, {"StencilMask", "ClearStencil", "ClearDepth", "Clear", "ClearDepth"}, 1 << 29},
        {true, false, 8, {"ClearColor", "Clear", "ClearDepth"}, 0},
    };
    for (const Case& c : cases) {
        glConfig.stencilBits = c.stencilBits;
        CommandList list;
        clearRenderTargetCommand_t& clear = list.Add<clearRenderTargetCommand_t>(CMD_CLEAR_RENDER_TARGET);
        clear.clearColor = c.color;
        clear.clearDepth = c.depth;
        clear.depth = 0.25f;
        clear.r = 0.5f;
        clear.a = 1.0f;
        RB_ExecuteBackEndCommands(&list.nop);
        // only what the command did, between the default state and the final unbind
        gl.Clear();
        RB_ExecuteBackEndCommands(&list.nop);
        // The last name is the final unbind, so the command's own calls end one before it. For
        // five expected calls out of n that is names n - 6 to n - 2.
        const std::vector<std::string> names = Names();
        const std::vector<koGLCall> stencils = gl.Named("ClearStencil");
        // the command's calls sit between the default state and the final unbind
        std::vector<std::string> tail(names.end() - static_cast<long>(c.calls.size()) - 1, names.end() - 1);
        EXPECT_EQ(tail, c.calls) << c.color << c.depth;
        if (c.depth) {
            ASSERT_EQ(stencils.size(), 1u);
            EXPECT_EQ(stencils[0].args[0], c.stencil);
            // The last ClearDepth is the reset, so the command's own 0.25 is the one before it;
            // 0.25 is exact in binary and can be compared directly.
            EXPECT_EQ(gl.Named("ClearDepth")[gl.Named("ClearDepth").size() - 2].args[0], 0.25);
        }
        EXPECT_EQ(gl.Named("ClearDepth").back().args[0], 1.0);
    }
}

// Runs one command of several kinds and checks the summary line together with what the executor
// leaves behind for the next list.
TEST_F(BackEndTest, CountersAndTheFinalUnbind) {
    // Turns on the summary line that the counts are read from.
    r_debugRenderToTexture.SetInteger(1);
    r_finish.SetBool(true);
    r_frontBuffer.SetBool(true);
    // A view without view entities counts as two-dimensional.
    viewDef_s view2d = {};
    CommandList list;
    list.Add<setBufferCommand_t>(CMD_SET_BUFFER).buffer = GL_BACK;
    list.Add<drawViewCommand_t>(CMD_DRAW_VIEW).viewDef = &view2d;
    list.Add<copyRenderCommand_t>(CMD_COPY_RENDER);  // no image: still counted
    list.Add<bindRenderTextureCommand_t>(CMD_BIND_RENDER_TEXTURE);
    list.Add<emptyCommand_t>(CMD_SWAP_BUFFERS);
    // The summary reports copies counted before the list ran, and the counter is then set back to
    // 0.
    backEnd.copyFrameBufferCount = 3;
    // Any non-null value will do, as the test only looks at its return to null. It points at a
    // view, so nothing may dereference it.
    backEnd.currentRenderTexture = reinterpret_cast<koRenderTexture*>(&view2d);
    RB_ExecuteBackEndCommands(&list.nop);
    EXPECT_NE(
        services.common.printed.find("3d: 0, 2d: 1, SetBuf: 1, SwpBuf: 1, CpyRenders: 1, CpyFrameBuf: 3\n"),
        std::string::npos)
        << services.common.printed;
    EXPECT_EQ(backEnd.copyFrameBufferCount, 0);
    EXPECT_EQ(backEnd.currentRenderTexture, nullptr);
    EXPECT_EQ(gl.Named("Finish").size(), 1u);
    ASSERT_FALSE(gl.calls.empty());
    EXPECT_STREQ(gl.calls.back().name, "BindTexture");
    EXPECT_EQ(gl.calls.back().args, (std::vector<double>{GL_TEXTURE_2D, 0}));
    // The cache records "unknown" and not 0 after the unbind, so the next bind cannot be skipped
    // as already done.
    EXPECT_EQ(backEnd.glState.tmu[0].current2DMap, TEXTURE_BINDING_UNKNOWN);
}

// ---------------------------------------------------------------------------
// Views and walkers

class BackEndViewTest : public BackEndTest {
protected:
    // The view has no entities yet, so it is two-dimensional until a test adds one. Projection
    // elements hold their index plus one, which makes them easy to recognise: element 0 is 1,
    // element 5 is 6 and element 14 is 15.
    void SetUp() override {
        BackEndTest::SetUp();
        for (int i = 0; i < 16; i++) {
            view.projectionMatrix[i] = static_cast<float>(i + 1);
        }
        // Rectangles include their last pixel: x runs from 10 to 169, which is 160 columns.
        view.viewport = {10, 20, 10 + 159, 20 + 89, 0, 1};  // 160 x 90
        view.scissor = {0, 0, 159, 89, 0, 1};
        backEnd.viewDef = &view;
    }
    // The last projection matrix loaded.
    std::vector<double> Projection() const {
        // Modelview loads use the same GL call, so the walk follows MatrixMode and keeps a matrix
        // only while the projection is selected. The result is empty when none was loaded.
        bool projection = false;
        std::vector<double> last;
        for (const koGLCall& call : gl.calls) {
            if (!strcmp(call.name, "MatrixMode")) {
                projection = call.args[0] == GL_PROJECTION;
            } else if (!strcmp(call.name, "LoadMatrixf") && projection) {
                last = call.args;
            }
        }
        return last;
    }
    viewDef_s view = {};
};

// The presence of view entities decides the kind of view. A flat view draws over what is there,
// without clearing or depth testing; a three-dimensional one starts with fresh depth and stencil.
TEST_F(BackEndViewTest, TwoAndThreeDimensionalViewsSetUpDifferently) {
    RB_BeginDrawingView();
    EXPECT_TRUE(gl.Named("Clear").empty());
    EXPECT_EQ(gl.Named("Disable").size(), 2u);
    EXPECT_EQ(gl.Named("Viewport")[0].args, (std::vector<double>{10, 20, 160, 90}));

    viewEntity_s entity = {};
    view.viewEntitys = &entity;
    gl.Clear();
    RB_BeginDrawingView();
    ASSERT_EQ(gl.Named("ClearStencil").size(), 1u);
    EXPECT_EQ(gl.Named("ClearStencil")[0].args[0], 128);
    // Colour is not among the cleared buffers, so what earlier views drew stays on the screen.
    EXPECT_EQ(gl.Named("Clear")[0].args[0], GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    EXPECT_EQ(gl.Named("Enable")[0].args[0], GL_DEPTH_TEST);
    EXPECT_EQ(backEnd.glState.cull, CULL_FRONT_SIDED);
}

TEST_F(BackEndViewTest, SkipRenderDropsThreeDimensionalViewsOnly) {
    srfTriangles_s tri = {};
    // The surface has empty geometry: it is there to be counted, not drawn.
    drawSurf_s surf = {};
    surf.geo = &tri;
    drawSurf_s* list[] = {&surf};
    view.drawSurfs = list;
    view.numDrawSurfs = 1;
    r_skipRender.SetBool(true);
    drawViewCommand_t cmd = {CMD_DRAW_VIEW, nullptr, &view};

    RB_DrawView(&cmd);
    EXPECT_EQ(gl.Named("Viewport").size(), 1u);
    // The flat view was processed as usual and its surface counted. The counter is still 1 at the
    // end, which shows that the skipped view returned before counting.
    EXPECT_EQ(backEnd.pc.surfaces, 1);

    viewEntity_s entity = {};
    view.viewEntitys = &entity;
    gl.Clear();
    RB_DrawView(&cmd);
    EXPECT_TRUE(gl.calls.empty());
    EXPECT_EQ(backEnd.pc.surfaces, 1);
}

// The walkers compare each surface's space and scissor with the ones in backEnd and load only what
// changed. A depth hack must also be undone after the last surface, or it would carry over into
// whatever is drawn next.
TEST_F(BackEndViewTest, WalkersLoadMatricesAndScissorsOnlyOnChangeAndLeaveDepthHacks) {
    viewEntity_s world = {}, weapon = {};
    weapon.weaponDepthHack = true;
    srfTriangles_s tri = {};
    drawSurf_s a = {}, b = {}, c = {};
    a.geo = b.geo = c.geo = &tri;
    a.space = b.space = &world;
    c.space = &weapon;
    a.scissorRect = b.scissorRect = view.scissor;
    // Scissors are relative to the viewport, whose origin is (10, 20), and include their last
    // pixel: x 5 to 14 becomes 15 with width 10, and y 6 to 25 becomes 26 with height 20.
    c.scissorRect = {5, 6, 14, 25, 0, 1};
    drawSurf_s* list[] = {&a, &b, &c};
    // Surfaces a and b already match this, so the one Scissor call belongs to c.
    backEnd.scissor = view.scissor;

    // The callback has no captures, so it can reach this list only because it is static. Being
    // static, the list also outlives the test and is emptied before use.
    static std::vector<const viewEntity_s*> spaces;
    spaces.clear();
    RB_RenderDrawSurfListWithFunction(list, 3, [](const drawSurf_s*) { spaces.push_back(backEnd.space); });
    // during a call the space is still the previous surface's
    EXPECT_EQ(spaces, (std::vector<const viewEntity_s*>{nullptr, &world, &world}));
    EXPECT_EQ(gl.Named("LoadMatrixf").size(), 2u + 2u);  // two entities, the hack and its undo
    const std::vector<koGLCall> scissors = gl.Named("Scissor");
    ASSERT_EQ(scissors.size(), 1u);
    EXPECT_EQ(scissors[0].args, (std::vector<double>{15, 26, 10, 20}));
    const std::vector<koGLCall> ranges = gl.Named("DepthRange");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].args, (std::vector<double>{0, 0.5}));
    EXPECT_EQ(ranges[1].args, (std::vector<double>{0, 1}));
    // Element 14 is the one the weapon hack scales, so its original value shows that the undo
    // reloaded the matrix.
    EXPECT_EQ(Projection()[14], 15.0);  // the view's own matrix is back

    // the chain walker follows nextOnLight
    a.nextOnLight = &c;
    spaces.clear();
    gl.Clear();
    // This callback notes the surface's own space and not the one in backEnd, so the result lists
    // the surfaces visited: a and then c, with b left out of the chain.
    RB_RenderDrawSurfChainWithFunction(&a, [](const drawSurf_s* s) { spaces.push_back(s->space); });
    EXPECT_EQ(spaces, (std::vector<const viewEntity_s*>{&world, &weapon}));
}

// The weapon gets its own field of view by way of projection elements 0 and 5, which are 1 / tan
// of half the angle. It also gets a quarter of element 14 and the near half of the depth range.
TEST_F(BackEndViewTest, WeaponDepthHackFieldOfView) {
    const float tan80 = std::tan(80.0f * 3.14159265f / 180.0f);
    struct Case {
        float gunFov;
        bool adjust;
        int width, height;
        float m0, m5;  // 0 = the view's own
    };
    // An angle of 0 keeps the view's own elements. 200 is limited to 160, half of which is 80
    // degrees. 90 gives 1 / tan 45 = 1. The viewports with an angle are square, so both elements
    // agree.
    const Case cases[] = {
        {0, true, 160, 90, 1, 6},
        {200, false, 160, 160, 1.0f / tan80, 1.0f / tan80},
        {90, false, 160, 160, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        cl_gunfov.SetFloat(c.gunFov);
        cl_gunfov_adjust.SetBool(c.adjust);
        view.viewport = {0, 0, static_cast<short>(c.width - 1), static_cast<short>(c.height - 1), 0, 1};
        gl.Clear();
        RB_EnterWeaponDepthHack();
        const std::vector<double> m = Projection();
        ASSERT_EQ(m.size(), 16u);
        EXPECT_NEAR(m[0], c.m0, 1e-4) << c.gunFov;
        EXPECT_NEAR(m[5], c.m5, 1e-4) << c.gunFov;
        EXPECT_EQ(m[14], 15.0 * 0.25);
        EXPECT_EQ(gl.Named("DepthRange")[0].args, (std::vector<double>{0, 0.5}));
    }

    // 90 degrees read as the angle of a 4:3 screen widens on a 16:9 viewport
    cl_gunfov.SetFloat(90);
    cl_gunfov_adjust.SetBool(true);
    view.viewport = {0, 0, 1599, 899, 0, 1};
    gl.Clear();
    RB_EnterWeaponDepthHack();
    // On a 4:3 screen, 90 degrees across means tan 45 x 3/4 = 0.75 vertically, so element 5 is 1 /
    // 0.75, about 1.333. Keeping that height on 1600 x 900 would give about 106 degrees across;
    // the check asks only for clearly more than 90.
    const std::vector<double> m = Projection();
    const double fovX = 2 * std::atan(1 / m[0]) * 180 / 3.14159265;
    EXPECT_GT(fovX, 90.5);
    EXPECT_NEAR(m[5], 1.0 / std::tan(std::atan(0.75)), 1e-4);  // the vertical angle of 90 on 4:3

    gl.Clear();
    // The model hack subtracts its argument from element 14, 15 - 2.5 = 12.5, and keeps the full
    // depth range, unlike the weapon hack.
    RB_EnterModelDepthHack(2.5f);
    EXPECT_EQ(Projection()[14], 15.0 - 2.5);
    EXPECT_EQ(gl.Named("DepthRange")[0].args, (std::vector<double>{0, 1}));
}

// A large scroll offset loses precision, so its whole part is dropped once it passes 40 in either
// direction. Smaller offsets go through unchanged.
TEST_F(BackEndViewTest, TextureMatrixTranslationsWrapOnlyBeyondForty) {
    float regs[8] = {1, 0, 41.25f, 0, 1, 39.5f, -41.25f, 2};
    textureStage_t stage = {};
    // The stage holds register indexes, not values. Row 0 reads registers 0, 1 and 2, giving 1, 0
    // and 41.25; row 1 reads 7, 4 and 5, giving 2, 1 and 39.5.
    stage.matrix[0][0] = 0;
    stage.matrix[0][1] = 1;
    stage.matrix[0][2] = 2;
    stage.matrix[1][0] = 7;
    stage.matrix[1][1] = 4;
    stage.matrix[1][2] = 5;
    float m[16];
    RB_GetShaderTextureMatrix(regs, &stage, m);
    // The result is in GL's column order, so the translations sit in elements 12 and 13: 41.25
    // loses 41 and becomes 0.25, while 39.5 stays.
    EXPECT_FLOAT_EQ(m[12], 0.25f);
    EXPECT_FLOAT_EQ(m[13], 39.5f);
    EXPECT_EQ(m[0], 1.0f);
    // Element 1 comes from row 1, column 0 of the stage; mixing up rows and columns would swap it
    // with element 4.
    EXPECT_EQ(m[1], 2.0f);
    EXPECT_EQ(m[5], 1.0f);
    EXPECT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    stage.matrix[1][2] = 6;
    RB_GetShaderTextureMatrix(regs, &stage, m);
    // The whole part is cut towards zero: -41.25 becomes -0.25, where rounding down would have
    // given 0.75.
    EXPECT_FLOAT_EQ(m[13], -0.25f);
}

// When the brightest light exceeds the maximum, the light scale is divided by the excess, and
// full-screen passes multiply the picture back up afterwards.
TEST_F(BackEndViewTest, LightScaleBeyondTheMaximumDrawsOverbrightPasses) {
    RB_DetermineLightScale();  // no lights: the peak is 1
    EXPECT_EQ(backEnd.pc.maxLightValue, 1.0f);
    EXPECT_EQ(backEnd.overbright, 1.0f);
    EXPECT_EQ(backEnd.lightScale, 2.0f);
    gl.Clear();
    RB_STD_LightScale();
    EXPECT_TRUE(gl.calls.empty());

    tr.backEndMaxLightScale = 0.5f;  // a peak of twice the maximum
    RB_DetermineLightScale();
    // The peak of 1 over a maximum of 0.5 gives 2, and the light scale of 2 divided by that is 1.
    EXPECT_EQ(backEnd.overbright, 2.0f);
    EXPECT_EQ(backEnd.lightScale, 1.0f);
    RB_STD_LightScale();
    // A pass multiplies by at most 2, so an overbright of 2 takes one pass at full colour, drawn
    // as a quad with four corners.
    ASSERT_EQ(gl.Named("Color3f").size(), 1u);
    EXPECT_EQ(gl.Named("Color3f")[0].args, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(gl.Named("Vertex2f").size(), 4u);

    backEnd.overbright = 3.0f;  // 2 x 1.5
    gl.Clear();
    RB_STD_LightScale();
    const std::vector<koGLCall> colors = gl.Named("Color3f");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[0].args[0], 1.0);
    // The first pass takes 2 out of 3, which leaves 1.5; a pass doubles its colour, so the colour
    // is 1.5 / 2 = 0.75.
    EXPECT_NEAR(colors[1].args[0], 0.75, 1e-6);
}

// Follows the draw counters through indexed, buffered, immediate and shadow drawing.
TEST_F(BackEndViewTest, ElementDrawingCountsAndSingleTriangles) {
    koDrawVert verts[4] = {};
    int indexes[6] = {0, 1, 2, 0, 2, 3};
    // Has the same vertex and index arrays as tri, so drawing tri counts its data as shared with
    // the source surface.
    srfTriangles_s source = {};
    source.verts = verts;
    source.indexes = indexes;
    srfTriangles_s tri = {};
    tri.numVerts = 4;
    tri.numIndexes = 6;
    tri.verts = verts;
    tri.indexes = indexes;
    tri.sourceSurface = &source;

    RB_DrawElementsWithCounters(&tri);
    EXPECT_EQ(backEnd.pc.drawCalls, 1);
    EXPECT_EQ(backEnd.pc.drawIndexes, 6);
    EXPECT_EQ(backEnd.pc.drawVertexes, 4);
    EXPECT_EQ(backEnd.pc.sharedIndexes, 6);
    EXPECT_EQ(backEnd.pc.sharedVertexes, 4);
    // The second argument of DrawElements is the number of indexes.
    EXPECT_EQ(gl.Named("DrawElements")[0].args[1], 6);

    // three indexes per call on the client-array path and on the buffer path
    vertCache_s* indexBlock = nullptr;
    vertexCache.Alloc(indexes, sizeof(indexes), &indexBlock, true);
    ASSERT_NE(indexBlock, nullptr);
    r_singleTriangle.SetBool(true);
    r_useIndexBuffers.SetInteger(1);
    // The null block takes the client-array path, and the other the index buffer, which
    // r_useIndexBuffers has to allow.
    for (vertCache_s* block : {static_cast<vertCache_s*>(nullptr), indexBlock}) {
        tri.indexBlock = block;
        gl.Clear();
        backEnd.pc.bufferedIndexes = 0;
        RB_DrawElementsWithCounters(&tri);
        ASSERT_EQ(gl.Named("DrawElements").size(), 1u);
        EXPECT_EQ(gl.Named("DrawElements")[0].args[1], 3);
        // The draw is cut to one triangle, but the counter still adds all six indexes of the
        // surface.
        EXPECT_EQ(backEnd.pc.bufferedIndexes, block ? 6 : 0);
    }

    // no cached vertices: drawn immediately, texture coordinate before position
    tri.indexBlock = nullptr;
    gl.Clear();
    RB_RenderTriangleSurface(&tri);
    // One vertex goes out for each index, six and not four. GL completes a vertex at the position
    // call, so its texture coordinate must have been set by then.
    EXPECT_EQ(gl.Named("Vertex3fv").size(), 6u);
    EXPECT_STREQ(gl.calls[1].name, "TexCoord2fv");
    EXPECT_STREQ(gl.calls.back().name, "End");

    // The count passed in is used instead of the surface's own six, and shadows have counters
    // separate from those of ordinary draws.
    RB_DrawShadowElementsWithCounters(&tri, 3);
    EXPECT_EQ(backEnd.pc.shadowDrawCalls, 1);
    EXPECT_EQ(backEnd.pc.shadowDrawIndexes, 3);
    EXPECT_EQ(backEnd.pc.shadowDrawVertexes, 4);
    // The block was allocated by the test in the shared vertex cache, so the test gives it back.
    vertexCache.Free(indexBlock);
}

}  // namespace
