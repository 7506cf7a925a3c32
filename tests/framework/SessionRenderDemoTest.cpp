// Render demos, frame captures and demo compression.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/DemoFile.h"
#include "framework/SessionFixture.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "sys/posix/posix_public.h"

namespace {

class SessionRenderDemoTest : public koSessionTest {
protected:
    void SetUp() override {
        koSessionTest::SetUp();
        Start();
        // Demos are written with scheme 0 unless a test chooses another.
        cvarSystem->SetCVarInteger("com_compressDemos", 0);
    }

    // Builds the arguments a command function receives. The first word is the command's own name,
    // so its parameters start at index 1.
    static koCmdArgs Args(std::initializer_list<const char*> words) {
        koCmdArgs args;
        for (const char* w : words) {
            args.AppendArg(w);
        }
        return args;
    }

    // A demo of the given tokens; a frame token (1) is followed by its view width.
    void WriteDemo(const char* path, std::initializer_list<int> ints) {
        koDemoFile demo;
        // A failed ASSERT returns from this helper alone, and the calling test goes on. The macro
        // also requires the helper to return void.
        ASSERT_TRUE(demo.OpenForWriting(path));
        for (int v : ints) {
            demo.WriteInt(v);
        }
        demo.Close();
    }
    // Searches all output since the last Clear, so a text printed by an earlier step also counts.
    bool Printed(const std::string& text) const { return hookCommon.printed.find(text) != std::string::npos; }
};

TEST_F(SessionRenderDemoTest, RecordingTogglesAndTakesTheFirstFreeName) {
    StartMap("t");
    // Takes numbers 000 to 004 with files that are not empty, which makes 005 the first free one.
    for (int i = 0; i < 5; i++) {
        fs.Put(va("demos/demo%03i.demo", i), "x");
    }
    Session_RecordDemo_f(Args({"recordDemo"}));
    ASSERT_NE(sess->recordingDemo, nullptr);
    EXPECT_TRUE(Printed("recording to demos/demo005.demo\n")) << hookCommon.printed;
    EXPECT_EQ(Count("world StartWritingDemo"), 1);

    // A second "recordDemo" stops the first instead of starting another.
    Session_RecordDemo_f(Args({"recordDemo", "other"}));
    // The name "other" is ignored, because the command stops the running recording; no file of
    // that name is made.
    EXPECT_EQ(sess->recordingDemo, nullptr);
    EXPECT_EQ(Count("world StopWritingDemo"), 1);
    EXPECT_TRUE(Printed("stopped recording demos/demo005.demo.\n"));
    EXPECT_EQ(fs.files.count("demos/other.demo"), 0u);

    // An empty file of a lower number is taken again.
    fs.Put("demos/demo002.demo", "");
    Session_RecordDemo_f(Args({"recordDemo"}));
    EXPECT_TRUE(Printed("recording to demos/demo002.demo\n"));
    Session_StopRecording_f(Args({"stopRecording"}));
    // The second stop finds nothing to stop and just says so.
    Session_StopRecording_f(Args({"stopRecording"}));
    EXPECT_TRUE(Printed("koSessionLocal::StopRecordingRenderDemo: not recording\n"));
}

TEST_F(SessionRenderDemoTest, PlaybackShowsEachFrameAndEndsAtTheEndToken) {
    // Three frames with widths 320, 640 and 800, then the end token.
    WriteDemo("demos/three.demo", {3, 1, 1, 320, 1, 640, 1, 800, 0});
    Session_PlayDemo_f(Args({"playDemo", "three"}));
    ASSERT_NE(sess->playbackDemo, nullptr);
    EXPECT_TRUE(Printed("reading a v1 render demo\n"));
    EXPECT_EQ(sess->GetSaveGameVersion(), 114);
    // Starting playback already reads the first frame, so the count is 1 before any advance.
    EXPECT_EQ(sess->demoFrameCount, 1);
    EXPECT_EQ(sess->demoRenderView.width, 320);

    sess->AdvanceRenderDemo(true);
    EXPECT_EQ(sess->demoRenderView.width, 640);
    // Moves on to the third frame, 800 wide. The next call then meets the end token, which stops
    // playback and brings up the main menu.
    sess->AdvanceRenderDemo(true);
    sess->AdvanceRenderDemo(true);  // the end token
    EXPECT_EQ(sess->playbackDemo, nullptr);
    EXPECT_TRUE(Printed("stopped playing demos/three.demo.\n"));
    EXPECT_EQ(sess->activeGui, Gui("guis/mainmenu.gui"));
}

TEST_F(SessionRenderDemoTest, RecordsThatEndNoFrameDoNotEndPlayback) {
    // The two records with width 0 end no frame. One advance from 320 reads past both and stops at
    // 640.
    WriteDemo("demos/mixed.demo", {3, 1, 1, 320, 1, 0, 1, 0, 1, 640, 0});
    Session_PlayDemo_f(Args({"playDemo", "mixed"}));
    sess->AdvanceRenderDemo(true);
    ASSERT_NE(sess->playbackDemo, nullptr);
    EXPECT_EQ(sess->demoRenderView.width, 640);
    // Two, not four: records that end no frame are not counted.
    EXPECT_EQ(sess->demoFrameCount, 2);
}

TEST_F(SessionRenderDemoTest, AOneFrameDemoKeepsShowingItsFrame) {
    StartMap("t");
    // Records a demo of a single frame and closes it within the same command, so the file exists
    // and no recording is left running.
    Session_DemoShot_f(Args({"demoShot", "here"}));
    ASSERT_EQ(fs.files.count("demos/shot_here.demo"), 1u);
    EXPECT_EQ(sess->recordingDemo, nullptr);

    // A shot taken while a recording runs only ends that recording.
    Session_RecordDemo_f(Args({"recordDemo", "long"}));
    // Empties the output, so that the two messages checked below come from the next command.
    hookCommon.Clear();
    Session_DemoShot_f(Args({"demoShot", "there"}));
    // The shot's start toggles the running recording off, and its stop then finds none, which
    // gives the two messages in this order and no shot file.
    EXPECT_EQ(sess->recordingDemo, nullptr);
    EXPECT_TRUE(Printed(
        "stopped recording demos/long.demo.\nkoSessionLocal::StopRecordingRenderDemo: not recording\n"))
        << hookCommon.printed;
    EXPECT_EQ(fs.files.count("demos/shot_there.demo"), 0u);

    WriteDemo("demos/one.demo", {3, 1, 1, 512, 0});
    Session_PlayDemo_f(Args({"playDemo", "one"}));
    // The end token follows the first frame. In ordinary playback a one-frame demo stays on that
    // frame however often it is advanced.
    for (int i = 0; i < 3; i++) {
        sess->AdvanceRenderDemo(true);
    }
    EXPECT_NE(sess->playbackDemo, nullptr);
    EXPECT_EQ(sess->demoRenderView.width, 512);
}

TEST_F(SessionRenderDemoTest, DamagedDemosEndCleanlyOrDrop) {
    WriteDemo("demos/cut.demo", {3, 1, 1, 320, 1, 640, 1});  // the last frame has no record
    Session_PlayDemo_f(Args({"playDemo", "cut"}));
    // The first advance shows the 640 frame. The second finds a frame token with nothing behind it
    // and ends playback without an exception.
    sess->AdvanceRenderDemo(true);
    sess->AdvanceRenderDemo(true);
    EXPECT_EQ(sess->playbackDemo, nullptr);

    WriteDemo("demos/bad.demo", {3, 1, 7});
    // The unknown token stands where the first frame should be, so the error already comes from
    // the play command.
    EXPECT_THROW(Session_PlayDemo_f(Args({"playDemo", "bad"})), koException);
    EXPECT_EQ(hookCommon.errors.back(), "Bad render demo token");
    // The exception cut the command short, so the session is stopped before the next demo is
    // tried.
    sess->Stop();

    hookCommon.Clear();
    Session_PlayDemo_f(Args({"playDemo", "../escape"}));
    // A name that climbs out of the demos folder starts no playback.
    EXPECT_EQ(sess->playbackDemo, nullptr);
    Session_PlayDemo_f(Args({"playDemo", "missing"}));
    EXPECT_TRUE(Printed("couldn't open demos/missing.demo\n"));
    EXPECT_EQ(sess->activeGui, Gui("guis/mainmenu.gui"));
}

TEST_F(SessionRenderDemoTest, TimeDemosReportTheirRateAndQuitWhenAsked) {
    WriteDemo("demos/two.demo", {3, 1, 1, 320, 1, 640, 0});
    // The results appear in a box that waits for a button; closing it from the hook lets the
    // command finish.
    hookCommon.onGUIFrame = [&]() { sess->msgBoxOpen = false; };
    Session_TimeDemo_f(Args({"timeDemo", "two"}));
    EXPECT_EQ(sess->timeDemoMode, 1);
    // The limit of three steps keeps a demo that fails to end from looping here for ever.
    for (int i = 0; i < 3 && sess->playbackDemo != nullptr; i++) {
        sess->AdvanceRenderDemo(false);
    }
    EXPECT_EQ(sess->playbackDemo, nullptr);
    EXPECT_TRUE(Printed("2 frames rendered in ")) << hookCommon.printed;
    EXPECT_EQ(Gui("guis/msg.gui")->state.GetText("title"), std::string("Time Demo Results"));
    // Finishing the run resets the mode, so a later demo is not timed by accident.
    EXPECT_EQ(sess->timeDemoMode, 0);

    // The first pass of "timeDemo name 1" runs the demo through once, also a one-frame demo.
    standIns->ui.present.push_back("guis/loading/generic.gui");
    WriteDemo("demos/one.demo", {3, 1, 1, 512, 0});
    Session_TimeDemo_f(Args({"timeDemo", "one", "1"}));
    EXPECT_EQ(sess->timeDemoMode, 1);
    sess->Stop();

    hookCommon.Clear();
    Session_TimeDemoQuit_f(Args({"timeDemoQuit", "two"}));
    // Mode 2 marks a run that quits afterwards, where plain "timeDemo" uses 1.
    EXPECT_EQ(sess->timeDemoMode, 2);
    while (sess->playbackDemo != nullptr) {
        sess->AdvanceRenderDemo(false);
    }
    EXPECT_TRUE(Printed("frames rendered in "));
    hookCommon.onGUIFrame = nullptr;
}

// A command function cannot capture, so the count is kept outside the test and reset before each
// case.
int quitsRun = 0;
void CountQuit_f(const koCmdArgs&) {
    quitsRun++;
}

// A time demo that cannot be played says why. "timeDemoQuit" of a missing
// demo or one without frames leaves the program at the main menu, as "timeDemo"
// does; a damaged one still quits (with a failure status), and a one-frame
// demo being timed ends.
TEST_F(SessionRenderDemoTest, DemosThatCannotBeTimedSaySoAndOnlyDamagedOnesQuit) {
    // Stands in for the real "quit", so that a time demo that quits is counted and does not end
    // the test program.
    cmdSystem->AddCommand("quit", CountQuit_f, CMDF_SYSTEM, "counts");
    // The demos break off at different points: no bytes, no tokens, a version without frames, a
    // bad token in place of the first frame, and a bad token after two good frames.
    fs.Put("demos/empty.demo", "");
    WriteDemo("demos/header.demo", {});
    WriteDemo("demos/version.demo", {3, 1});
    WriteDemo("demos/bad.demo", {3, 1, 7});
    WriteDemo("demos/badlater.demo", {3, 1, 1, 320, 1, 640, 9});
    // A demo without frames says nothing of its own; a damaged one drops
    // with the error that names a bad token.
    const struct {
        // A null "said" means that no text is checked. A non-null "error" marks the demo as
        // damaged, and the expected message and quit follow from that.
        const char* name;
        const char* said;
        const char* error;
    } cases[] = {
        {"missing", "couldn't open demos/missing.demo\n", nullptr},
        {"empty", nullptr, nullptr},
        {"header", nullptr, nullptr},
        {"version", nullptr, nullptr},
        {"bad", nullptr, "Bad render demo token"},
        {"badlater", nullptr, "Bad render demo token"},
    };
    for (const auto& c : cases) {
        hookCommon.Clear();
        quitsRun = 0;
        // Takes down the menu that the previous case left up, so the check for the main menu below
        // speaks for this case.
        sess->SetGUI(nullptr, nullptr);
        const koStr name = va("demos/%s.demo", c.name);
        // "bad" fails while the command runs and "badlater" during the advances, so both steps lie
        // inside the try.
        try {
            Session_TimeDemoQuit_f(Args({"timeDemoQuit", c.name}));
            while (sess->playbackDemo != nullptr) {
                sess->AdvanceRenderDemo(false);
            }
        } catch (koException&) {
            // The engine's error stops the session as it drops.
            sess->Stop();
        }
        // The quit is put into the command buffer, so the count is not final until the buffer has
        // run.
        cmdSystem->ExecuteCommandBuffer();
        if (c.said != nullptr) {
            EXPECT_TRUE(Printed(c.said)) << c.name << ": " << hookCommon.printed;
        }
        // Compares the whole list: a damaged demo raises exactly one error and the others raise
        // none.
        EXPECT_EQ(hookCommon.errors,
                  c.error != nullptr ? std::vector<std::string>{c.error} : std::vector<std::string>{})
            << c.name;
        EXPECT_FALSE(Printed("holds no frames")) << c.name;
        EXPECT_FALSE(Printed("unknown token")) << c.name;
        const bool damaged = c.error != nullptr;
        EXPECT_EQ(Printed(va("timeDemoQuit: %s could not be played\n", name.c_str())), damaged)
            << hookCommon.printed;
        EXPECT_FALSE(Printed("frames rendered in")) << c.name;
        EXPECT_EQ(quitsRun, damaged ? 1 : 0) << c.name;
        if (!damaged) {
            EXPECT_EQ(sess->activeGui, Gui("guis/mainmenu.gui")) << c.name;
        }
        EXPECT_EQ(sess->playbackDemo, nullptr);
        EXPECT_EQ(sess->timeDemoMode, 0);
    }

    // A demo shot being timed ends at its end token instead of showing its
    // frame for ever.
    hookCommon.Clear();
    quitsRun = 0;
    // The same demo shape that stays on its frame in ordinary playback must come to an end when it
    // is timed.
    WriteDemo("demos/one.demo", {3, 1, 1, 512, 0});
    Session_TimeDemoQuit_f(Args({"timeDemoQuit", "one"}));
    for (int i = 0; i < 3 && sess->playbackDemo != nullptr; i++) {
        sess->AdvanceRenderDemo(false);
    }
    cmdSystem->ExecuteCommandBuffer();
    EXPECT_EQ(sess->playbackDemo, nullptr);
    EXPECT_TRUE(Printed("1 frames rendered in ")) << hookCommon.printed;
    EXPECT_EQ(quitsRun, 1);
    // Removes the counting command so that it does not stay registered for other tests.
    cmdSystem->RemoveCommand("quit");
    // The damaged demos set a failing exit status for the process, which must not become the
    // result of the test program.
    Posix_SetExit(0);
}

TEST_F(SessionRenderDemoTest, CaptureWritesEveryFrameAndTheEncoderParameters) {
    sess->BeginAVICapture("demos/foo.demo");
    // Folder and extension are dropped, and the short name is then used for the capture's folder
    // and its files.
    EXPECT_STREQ(sess->aviShortName.c_str(), "foo");
    cvarSystem->SetCVarInteger("com_aviDemoTics", 2);
    // Three steps of 0.96 make 2.88 frames, and two images have been written by then, numbered
    // 00000 and 00001.
    for (int i = 0; i < 3; i++) {
        sess->AdvanceAVICapture();  // 0.96 frames each
    }
    EXPECT_EQ(CountPrefix("render TakeScreenshot 256x256 demos/foo/foo_0000"), 2);
    EXPECT_EQ(Count("render TakeScreenshot 256x256 demos/foo/foo_00001.tga"), 1);

    // Sets the clock by hand: 90.5 counts as 90 whole frames, so the last image number in the
    // parameter file is 89.
    sess->aviFrameClock = 90.5f;
    sess->EndAVICapture();
    EXPECT_FALSE(sess->aviCapturing);
    EXPECT_EQ(fs.files["demos/foo/foo.roqParam"],
              "INPUT_DIR demos/foo\r\nFILENAME demos/foo/foo.RoQ\r\n\r\nINPUT\r\nfoo_*.tga [00000-00089]\r\n"
              "END_INPUT\r\n");
    EXPECT_TRUE(Printed("captured 90 frames for foo.\n"));
}

TEST_F(SessionRenderDemoTest, GameCapturesTakeNumberedPlaceholders) {
    // No map is running. The command says so but still begins a capture.
    Session_AVIGame_f(Args({"aviGame"}));
    EXPECT_TRUE(Printed("No map spawned.\n"));
    // The small file reserves the number, so the next capture moves on to game001.
    EXPECT_EQ(fs.files["demos/game000.game"], "d");
    EXPECT_TRUE(sess->aviCapturing);
    Session_AVIGame_f(Args({"aviGame"}));  // ends it
    EXPECT_FALSE(sess->aviCapturing);
    Session_AVIGame_f(Args({"aviGame"}));
    EXPECT_STREQ(sess->aviShortName.c_str(), "game001");
}

TEST_F(SessionRenderDemoTest, CompressionRewritesWithTheSchemeAndRestoresTheSettings) {
    WriteDemo("demos/foo.demo", {3, 1, 1, 320, 0});
    // The scheme asked for below is 0, so this 1 shows afterwards whether the old setting came
    // back.
    cvarSystem->SetCVarInteger("com_compressDemos", 1);
    cvarSystem->SetCVarBool("com_preloadDemos", true);
    Session_CompressDemo_f(Args({"compressDemo", "foo", "0"}));
    ASSERT_EQ(fs.files.count("demos/foo_compressed.demo"), 1u);
    EXPECT_TRUE(Printed("Compressing demos/foo.demo to demos/foo_compressed.demo...\n"));
    EXPECT_TRUE(Printed("Done\n"));
    EXPECT_EQ(cvarSystem->GetCVarInteger("com_compressDemos"), 1);
    EXPECT_TRUE(cvarSystem->GetCVarBool("com_preloadDemos"));

    // The copy reads back as the same demo.
    koDemoFile copy;
    ASSERT_TRUE(copy.OpenForReading("demos/foo_compressed.demo"));
    // The five integers are 3, 1, 1, 320 and 0, so index 3 holds the frame's width.
    int values[5] = {};
    for (int& v : values) {
        copy.ReadInt(v);
    }
    EXPECT_EQ(values[3], 320);

    // The settings have to be restored when the input cannot be opened, too.
    Session_CompressDemo_f(Args({"compressDemo", "nothere", "0"}));
    EXPECT_TRUE(Printed("Could not open demos/nothere.demo for reading\n"));
    EXPECT_EQ(cvarSystem->GetCVarInteger("com_compressDemos"), 1);
    // Without a file name the command prints its usage.
    Session_CompressDemo_f(Args({"compressDemo"}));
    EXPECT_TRUE(
        Printed("use: CompressDemo <file> [scheme]\nscheme is the same as com_compressDemo, defaults to 2"));
}

}  // namespace
