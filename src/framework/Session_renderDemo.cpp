// Render demos: what the render world and the game sound world were asked to
// do, frame by frame, replayed without the game module for viewing, timing,
// one-frame shots and frame captures; the capture's frames and its encoder
// parameter file; and rewriting a demo with another compressor.

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/Console.h"
#include "framework/DemoFile.h"
#include "framework/FileSystem.h"
#include "framework/FileSystemLocal.h"
#include "framework/SessionLocal.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"
#include "renderer/RenderSystem.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorld.h"
#include "sys/Sys.h"
#include "sys/posix/posix_public.h"

namespace {

// Each record in a demo file starts with one of these as an int. The numbers are part of the file
// format, so changing them makes existing demos unreadable.
enum renderDemoToken_t : int {
    DS_FINISHED = 0,
    DS_RENDER = 1,
    DS_SOUND = 2,
    DS_VERSION = 3,
};
constexpr int RENDER_DEMO_VERSION = 1;
// Bounds the catching up after a long stall: one AdvanceRenderDemo call reads at most these four
// frames plus the one it keeps.
constexpr int MAX_SKIPPED_FRAMES = 4;
constexpr int COPY_BLOCK_BYTES = 65535;

const char* LanguageText(const char* text) {
    const koLangDict* dict = common->GetLanguageDict();
    return dict != nullptr ? dict->GetString(text) : text;
}

// "demos/" + a name given on the console, with its extension; false when the
// name would leave the demo folder. Mends a fault: "../" in a console name
// read or wrote files outside the game's folders.
bool DemoPath(const char* name, const char* extension, koStr& path) {
    // "intro" with ".demo" becomes "demos/intro.demo". The path is filled in even when the result
    // is false, so callers can print it in their error message.
    path = "demos/";
    path += name != nullptr ? name : "";
    path.DefaultFileExtension(extension);
    return koFileSystemLocal::IsSafeRelativePath(path.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Recording

void koSessionLocal::StartRecordingRenderDemo(const char* demoName) {
    // A second call while recording ends that recording and starts no new one, so one command can
    // switch recording on and off.
    if (recordingDemo != nullptr) {
        StopRecordingRenderDemo();
        return;
    }
    if (demoName == nullptr || demoName[0] == '\0') {
        common->Printf("koSessionLocal::StartRecordingRenderDemo: no name specified\n");
        return;
    }
    console->Close();
    recordingDemo = new koDemoFile;
    // Mends a fault: a console name holding "../" wrote outside the game's folders.
    if (!koFileSystemLocal::IsSafeRelativePath(demoName) || !recordingDemo->OpenForWriting(demoName)) {
        common->Printf("error opening %s\n", demoName);
        // The pointer doubles as the "is recording" state, so a failed open must leave it null.
        delete recordingDemo;
        recordingDemo = nullptr;
        return;
    }
    common->Printf("recording to %s\n", recordingDemo->GetName());
    // The version record goes in before either world writes, so playback knows the version before
    // it meets a sound or render record.
    recordingDemo->WriteInt(DS_VERSION);
    recordingDemo->WriteInt(RENDER_DEMO_VERSION);
    if (gameSoundWorld != nullptr) {
        gameSoundWorld->StartWritingDemo(recordingDemo);
    }
    if (renderWorld != nullptr) {
        renderWorld->StartWritingDemo(recordingDemo);
    }
}

void koSessionLocal::StopRecordingRenderDemo() {
    if (recordingDemo == nullptr) {
        common->Printf("koSessionLocal::StopRecordingRenderDemo: not recording\n");
        return;
    }
    // Both worlds were given the file's pointer and must let go of it before the file is closed
    // and deleted.
    if (gameSoundWorld != nullptr) {
        gameSoundWorld->StopWritingDemo();
    }
    if (renderWorld != nullptr) {
        renderWorld->StopWritingDemo();
    }
    // Taken before Close, since the message is printed after the file is closed.
    const koStr name = recordingDemo->GetName();
    recordingDemo->Close();
    common->Printf("stopped recording %s.\n", name.c_str());
    delete recordingDemo;
    recordingDemo = nullptr;
}

// Records a single screen update between start and stop, giving a one-frame demo that
// FinishRenderDemo leaves on screen. During a screen update already in progress no nested one is
// started.
void koSessionLocal::DemoShot(const char* demoName) {
    StartRecordingRenderDemo(demoName);
    if (!inUpdateScreen) {
        UpdateScreen(true);
    }
    StopRecordingRenderDemo();
}

// ---------------------------------------------------------------------------
// Playback

void koSessionLocal::StartPlayingRenderDemo(const char* demoName) {
    // Opens a demo, loads it behind the loading GUI and reads its first frame. On failure the main
    // menu is shown and playbackDemo is null, which is what callers test for success.
    if (demoName == nullptr || demoName[0] == '\0') {
        common->Printf("koSessionLocal::StartPlayingRenderDemo: no name specified\n");
        return;
    }
    for (koSoundWorld* world : {gameSoundWorld, menuSoundWorld}) {
        if (world != nullptr) {
            world->StopAllSounds();
            world->PlayShaderDirectly("", 0);
        }
    }
    // Has to run before playbackDemo is set below: the pointer owns its file, and the assignment
    // would overwrite an earlier one without deleting it.
    Stop();
    console->Close();

    const char* fallback = Session_FindFallbackLoadingGui();
    loadingGui = fallback != nullptr ? uiManager->FindGui(fallback, true, false, true) : nullptr;
    if (loadingGui != nullptr) {
        loadingGui->SetStateString("demo", LanguageText("#str_02087"));
    }

    koStr name = demoName;
    name.DefaultFileExtension(".demo");
    playbackDemo = new koDemoFile;
    if (!koFileSystemLocal::IsSafeRelativePath(name.c_str()) || !playbackDemo->OpenForReading(name.c_str())) {
        common->Printf("couldn't open %s\n", name.c_str());
        // Cleared before Stop, so the teardown finds no half-opened demo. The sound is switched
        // back on because TimeRenderDemo mutes it before calling here.
        delete playbackDemo;
        playbackDemo = nullptr;
        Stop();
        StartMenu(false);
        soundSystem->SetMute(false);
        return;
    }

    // Set just around this one update, so the loading GUI is drawn before the first frame is read.
    loadingMap = true;
    if (!inUpdateScreen) {
        UpdateScreen(true);
    }
    loadingMap = false;
    if (loadingGui != nullptr) {
        loadingGui->SetStateString("demo", "");
    }

    // Defaults for a demo without a version record. They are set for each playback, so values from
    // the previous demo do not carry over; a DS_VERSION record replaces both.
    renderDemoVersion = 1;
    saveVersion = 16;
    demoFrameCount = 0;
    // The first frame is read regardless of the clock.
    AdvanceRenderDemo(true);
    demoFrameCount = 1;
    // Makes the next AdvanceRenderDemo call start its clock from the present tic, so time spent
    // loading is not counted as frames to skip.
    lastDemoTic = -1;
    // Started after the first frame has been read, which keeps loading time out of a time demo's
    // result.
    timeDemoStartTime = Sys_Milliseconds();
}

// Ends the demo where it stands: the end of the file, a damaged record or a
// record cut short.
void koSessionLocal::FinishRenderDemo() {
    // A one-frame demo keeps showing its frame, unless it is being timed.
    if (demoFrameCount == 1 && timeDemoMode == 0) {
        return;
    }
    // A demo that ends before its first frame has a count of 0 and so is stopped here as well, not
    // left on an empty screen.
    Stop();
    StartMenu(false);
}

// Reads records until the frames due have gone by. In normal playback a frame is due for two tics;
// while capturing, timing or reading a single frame, each call reads exactly one, whatever the
// clock says.
void koSessionLocal::AdvanceRenderDemo(bool singleFrameOnly) {
    if (lastDemoTic == -1) {
        lastDemoTic = latchedTic - 1;
    }
    int skipFrames = 0;
    if (aviCapturing || timeDemoMode != 0 || singleFrameOnly) {
        lastDemoTic = latchedTic;
    } else {
        const int elapsed = latchedTic - lastDemoTic;
        // One frame covers two tics, and the newest one due is kept. Six tics behind gives 6 / 2 -
        // 1 = 2 frames dropped and a third shown; twenty gives 9, cut to 4, and the rest of the
        // lag is forgotten.
        skipFrames = elapsed / 2 - 1;
        if (skipFrames > MAX_SKIPPED_FRAMES) {
            skipFrames = MAX_SKIPPED_FRAMES;
        }
        // Rounded down to an even tic so that an odd one is not lost. At tic 101 after 100 nothing
        // is read and the mark stays at 100; at 102 the difference is 2 and a frame is due.
        lastDemoTic = latchedTic - (latchedTic % 2);
        if (elapsed <= 1) {
            ShowDemoStatus(skipFrames);
            return;
        }
    }

    // Frames the clock fell behind by are read and dropped, then one is kept.
    int framesLeft = skipFrames + 1;
    // Stays set while records are being read. If an error leaves this function early,
    // StopPlayingRenderDemo finds it still set and treats the playback as failed.
    readingRenderDemo = true;
    while (playbackDemo != nullptr && framesLeft > 0) {
        int token = DS_FINISHED;
        // A short read counts as the end token, so a file cut off between records ends like a
        // complete one.
        if (playbackDemo->ReadInt(token) != static_cast<int>(sizeof(token))) {
            token = DS_FINISHED;
        }
        switch (token) {
            case DS_FINISHED:
                // Cleared before finishing; otherwise StopPlayingRenderDemo would take a normal
                // end for a failure and drop the timing result.
                readingRenderDemo = false;
                FinishRenderDemo();
                ShowDemoStatus(skipFrames);
                return;
            case DS_RENDER: {
                int timeOffset = 0;
                renderView_s view;
                std::memset(&view, 0, sizeof(view));
                if (renderWorld == nullptr) {
                    readingRenderDemo = false;
                    FinishRenderDemo();
                    ShowDemoStatus(skipFrames);
                    return;
                }
                // The view arrives in a record of its own before the one
                // that ends the frame; most records only change the world,
                // and a missing or cut record shows as the end token after it.
                const bool endsFrame = R_ProcessDemoCommand(renderWorld, playbackDemo, &view, &timeOffset);
                // A record that carries no view leaves the zeroed one untouched, and copying that
                // would wipe the view of the current frame.
                if (view.width > 0 || view.height > 0) {
                    demoRenderView = view;
                    demoViewValid = true;
                }
                if (!endsFrame) {
                    // Leaves just the switch: the loop goes on to the next record, as a frame
                    // usually spans several.
                    break;
                }
                demoFrameCount++;
                framesLeft--;
                break;
            }
            case DS_SOUND:
                if (gameSoundWorld != nullptr) {
                    gameSoundWorld->ProcessDemoCommand(playbackDemo);
                }
                break;
            case DS_VERSION:
                playbackDemo->ReadInt(renderDemoVersion);
                common->Printf("reading a v%d render demo\n", renderDemoVersion);
                saveVersion = 114;
                break;
            default:
                common->Error("Bad render demo token");
        }
    }
    readingRenderDemo = false;
    ShowDemoStatus(skipFrames);
}

// The skip value printed can be -1: a call that is 0 or 1 tics on computes 0 - 1 and reads no
// frame.
void koSessionLocal::ShowDemoStatus(int skipFrames) {
    if (com_showDemo.GetBool()) {
        common->Printf("frame:%i DemoTic:%i latched:%i skip:%i\n", demoFrameCount, lastDemoTic, latchedTic,
                       skipFrames);
    }
}

// Closes the demo and settles what depended on it: a running capture is finished and a time demo
// reports its result. With no demo open it just resets the timing and reading state, so repeated
// calls do no harm.
void koSessionLocal::StopPlayingRenderDemo() {
    if (playbackDemo == nullptr) {
        timeDemoMode = 0;
        readingRenderDemo = false;
        return;
    }
    // Taken first, so that writing out a capture and closing the file do not count towards the
    // time demo.
    const int now = Sys_Milliseconds();
    if (aviCapturing) {
        EndAVICapture();
    }
    const koStr name = playbackDemo->GetName();
    // An error while reading the demo ends this playback: nothing was timed.
    const bool failed = readingRenderDemo;
    readingRenderDemo = false;
    playbackDemo->Close();
    if (gameSoundWorld != nullptr) {
        gameSoundWorld->StopAllSounds();
    }
    soundSystem->SetPlayingSoundWorld(menuSoundWorld);
    common->Printf("stopped playing %s.\n", name.c_str());
    delete playbackDemo;
    // Must be null before the results box below: the box runs whole frames, which would otherwise
    // find a deleted demo. demoViewValid goes with it, so that a later capture does not use this
    // demo's last view.
    playbackDemo = nullptr;
    demoViewValid = false;

    if (timeDemoMode != 0 && failed) {
        // The error is the result; a time demo run to quit still quits.
        const bool quit = timeDemoMode == 2;
        // Reset without reporting, since a frame rate for a partly read demo would mean nothing.
        // Mode 2 was meant to end the program and still does, through the failing exit.
        timeDemoMode = 0;
        if (quit) {
            QuitAfterUnplayableDemo(name.c_str());
        }
    } else if (timeDemoMode != 0) {
        // For example, 1200 frames in 20,000 ms are 20 seconds and 60.0 fps. Zero elapsed time
        // gives 0 instead of a division by zero.
        const float seconds = static_cast<float>(now - timeDemoStartTime) * 0.001f;
        const float fps = seconds > 0.0f ? static_cast<float>(demoFrameCount) / seconds : 0.0f;
        const koStr result =
            va("%i frames rendered in %3.1f seconds = %3.1f fps\n", demoFrameCount, seconds, fps);
        common->Printf("%s", result.c_str());
        if (timeDemoMode == 2) {
            cmdSystem->BufferCommandText(EXEC_APPEND, "quit\n");
        } else {
            soundSystem->SetMute(true);
            // Waits here until the box is closed, with the sound muted meanwhile.
            MessageBox(MSGBOX_OK, result.c_str(), "Time Demo Results", true);
            soundSystem->SetMute(false);
        }
        timeDemoMode = 0;
    }
}

// Plays the demo as fast as frames can be read and reports the rate. With twice set, an untimed
// pass runs first behind the loading GUI, so that loading data does not count in the timed one.
void koSessionLocal::TimeRenderDemo(const char* demoName, bool twice) {
    soundSystem->SetMute(true);
    StartPlayingRenderDemo(demoName);
    if (twice && playbackDemo != nullptr) {
        // The first pass draws through the loading GUI. Without one it is left out and the
        // playback just started is timed directly.
        if (loadingGui == nullptr) {
            timeDemoMode = 1;
            return;
        }
        loadingGui->SetStateString("demo", LanguageText("#str_04852"));
        loadingGui->StateChanged(com_frameTime);
        // The first pass loads what the demo uses. A one-frame demo never
        // ends by itself, so the pass stops at its end token too.
        int lastFrameCount = -1;
        // timeDemoMode is still 0 during this pass, so reaching the end prints no result. A longer
        // demo ends the loop by clearing playbackDemo, a one-frame demo by a frame count that no
        // longer grows.
        while (playbackDemo != nullptr && demoFrameCount != lastFrameCount) {
            lastFrameCount = demoFrameCount;
            loadingMap = true;
            UpdateScreen(true);
            loadingMap = false;
            AdvanceRenderDemo(true);
        }
        loadingGui->SetStateString("demo", "");
        // Opens the demo from the start again, which also resets the frame count and the start
        // time.
        StartPlayingRenderDemo(demoName);
    }
    // The mode is set just when the demo is open; a failed start must not leave timing switched on
    // for the next playback.
    if (playbackDemo != nullptr) {
        timeDemoMode = 1;
    }
}

// Sets exit status 1, so a script running the program sees the failure. The quit command is
// appended to the buffer and not run on the spot, which lets the error handling in progress finish
// first.
void koSessionLocal::QuitAfterUnplayableDemo(const char* demoName) {
    common->Printf("timeDemoQuit: %s could not be played\n", demoName);
    Posix_SetExit(1);
    cmdSystem->BufferCommandText(EXEC_APPEND, "quit\n");
}

// ---------------------------------------------------------------------------
// Frame capture

void koSessionLocal::BeginAVICapture(const char* demoName) {
    // The bare name serves as both folder and file prefix: "demos/intro.demo" becomes "intro", and
    // the pictures go to demos/intro/intro_00000.tga and up.
    koStr shortName = demoName != nullptr ? demoName : "";
    shortName.StripPath();
    shortName.StripFileExtension();
    aviShortName = shortName;
    aviCapturing = true;
    aviFrameClock = 0.0f;
    aviFrameNumber = 0;
    if (gameSoundWorld != nullptr) {
        gameSoundWorld->AVIOpen(va("demos/%s/", aviShortName.c_str()), aviShortName.c_str());
    }
}

// Writes the pictures due since the last call. The clock counts in pictures and keeps its fraction
// between calls, so rounding does not build up over a long capture.
void koSessionLocal::AdvanceAVICapture() {
    // With com_aviDemoTics at 2 a call adds 30 / 31.25 = 0.96. The first call reaches 0.96 and
    // writes nothing, the second 1.92 and writes picture 0. At 4 a call adds 1.92, so some calls
    // write the same view twice under consecutive numbers.
    aviFrameClock += 30.0f / (62.5f / static_cast<float>(com_aviDemoTics.GetInteger()));
    const int target = static_cast<int>(aviFrameClock);
    // Every frame the clock owes gets its picture, so the encoder's input
    // list names only files that exist.
    while (aviFrameNumber < target) {
        const koStr frame =
            va("demos/%s/%s_%05i.tga", aviShortName.c_str(), aviShortName.c_str(), aviFrameNumber);
        // The saved demo view is passed while a demo has supplied one; a capture of a live game
        // passes null.
        renderSystem->TakeScreenshot(com_aviDemoWidth.GetInteger(), com_aviDemoHeight.GetInteger(),
                                     frame.c_str(), com_aviDemoSamples.GetInteger(),
                                     demoViewValid ? &demoRenderView : nullptr);
        aviFrameNumber++;
    }
    console->ClearNotifyLines();
}

// Closes the sound capture and writes the encoder's parameter file next to the pictures. Returns
// at once when nothing is being captured, so callers need not check.
void koSessionLocal::EndAVICapture() {
    if (!aviCapturing) {
        return;
    }
    if (gameSoundWorld != nullptr) {
        gameSoundWorld->AVIClose();
    }
    const char* s = aviShortName.c_str();
    const int frames = static_cast<int>(aviFrameClock);
    const koStr path = va("demos/%s/%s.roqParam", s, s);
    koReplacingFile out(path.c_str(), "fs_savepath");
    if (koFile* file = out.File()) {
        file->Printf("INPUT_DIR demos/%s\n", s);
        file->Printf("FILENAME demos/%s/%s.RoQ\n", s, s);
        file->Printf("\nINPUT\n");
        // Numbering starts at 0, so the last picture is one below the count: a clock of 24.6 means
        // 24 pictures, listed as 00000 to 00023.
        file->Printf("%s_*.tga [00000-%05i]\n", s, static_cast<int>(aviFrameClock - 1));
        file->Printf("END_INPUT\n");
    }
    // Called even when the file could not be opened, so that this failure gets its warning too.
    out.CommitOrWarn();
    common->Printf("captured %i frames for %s.\n", frames, s);
    aviCapturing = false;
}

// The capture begins after the demo has opened. From then on aviCapturing makes AdvanceRenderDemo
// read one frame a call, so slow picture writing drops no frames.
void koSessionLocal::AVIRenderDemo(const char* demoName) {
    StartPlayingRenderDemo(demoName);
    if (playbackDemo == nullptr) {
        return;
    }
    BeginAVICapture(demoName);
    if (!inUpdateScreen) {
        UpdateScreen(true);
    }
}

void koSessionLocal::AVIGame(const char* demoName) {
    // Works as a switch: a second call ends the running capture and ignores the name it was given.
    if (aviCapturing) {
        EndAVICapture();
        return;
    }
    if (!mapLoaded) {
        common->Printf("No map spawned.\n");
    }
    koStr name = demoName != nullptr ? demoName : "";
    if (name.IsEmpty()) {
        name = Session_FindUnusedFileName("demos/game%03i.game");
        // A one-byte file holds the number until the capture has its frames.
        fileSystem->WriteFile(name.c_str(), name.c_str(), 1);
    }
    BeginAVICapture(name.c_str());
}

// ---------------------------------------------------------------------------
// Compression

void koSessionLocal::CompressDemoFile(const char* scheme, const char* demoName) {
    // Copies a demo block by block into a new file beside it, "demos/a.demo" becoming
    // "demos/a_compressed.demo". The scheme reaches the copy through com_compressDemos, as the
    // file calls take no such argument; text that is not a number gives 0.
    koStr inPath;
    if (!DemoPath(demoName, ".demo", inPath)) {
        common->Printf("Could not open %s for reading\n", inPath.c_str());
        return;
    }
    koStr outPath = inPath;
    outPath.StripFileExtension();
    outPath += "_compressed.demo";

    // Both settings are changed for the copy alone. The values are saved before the first change,
    // and each return from here on must call restore first, or the user's settings stay altered.
    const koStr savedCompress = cvarSystem->GetCVarString("com_compressDemos");
    const bool savedPreload = cvarSystem->GetCVarBool("com_preloadDemos");
    cvarSystem->SetCVarBool("com_preloadDemos", false);
    cvarSystem->SetCVarInteger("com_compressDemos", std::atoi(scheme));
    auto restore = [&]() {
        cvarSystem->SetCVarString("com_compressDemos", savedCompress.c_str());
        cvarSystem->SetCVarBool("com_preloadDemos", savedPreload);
    };

    koDemoFile in;
    koDemoFile out;
    if (!in.OpenForReading(inPath.c_str())) {
        common->Printf("Could not open %s for reading\n", inPath.c_str());
        restore();
        return;
    }
    if (!out.OpenForWriting(outPath.c_str())) {
        common->Printf("Could not open %s for writing\n", outPath.c_str());
        in.Close();
        restore();
        return;
    }
    common->SetRefreshOnPrint(true);
    common->Printf("Compressing %s to %s...\n", inPath.c_str(), outPath.c_str());
    std::vector<char> block(COPY_BLOCK_BYTES);
    for (;;) {
        // Zero or a negative count ends the copy. The last block may be short, so the write uses
        // the count read, not the block size.
        const int got = in.Read(block.data(), COPY_BLOCK_BYTES);
        if (got <= 0) {
            break;
        }
        out.Write(block.data(), got);
        common->Printf(".");
    }
    in.Close();
    out.Close();
    restore();
    common->Printf("Done\n");
    common->SetRefreshOnPrint(false);
}

// ---------------------------------------------------------------------------
// Commands

void Session_RecordDemo_f(const koCmdArgs& args) {
    // A given name is used as it stands, while a missing one picks the first unused numbered name
    // and so leaves earlier recordings alone.
    koStr name;
    if (args.ArgCount() > 1) {
        name = va("demos/%s.demo", args.GetArg(1));
    } else {
        name = Session_FindUnusedFileName("demos/demo%03i.demo");
    }
    Session_CommandTarget()->StartRecordingRenderDemo(name.c_str());
}

void Session_StopRecording_f(const koCmdArgs&) {
    Session_CommandTarget()->StopRecordingRenderDemo();
}

void Session_PlayDemo_f(const koCmdArgs& args) {
    if (args.ArgCount() > 1) {
        koStr path;
        // The path is checked here before the session is touched, so a refused name leaves a
        // running game or demo as it was.
        if (DemoPath(args.GetArg(1), ".demo", path)) {
            Session_CommandTarget()->StartPlayingRenderDemo(path.c_str());
        } else {
            common->Printf("couldn't open %s\n", path.c_str());
        }
    }
}

void Session_TimeDemo_f(const koCmdArgs& args) {
    if (args.ArgCount() > 1) {
        // Any second argument asks for the extra loading pass; its text is not looked at.
        Session_CommandTarget()->TimeRenderDemo(va("demos/%s", args.GetArg(1)), args.ArgCount() > 2);
    }
}

void Session_TimeDemoQuit_f(const koCmdArgs& args) {
    koSessionLocal* target = Session_CommandTarget();
    const koStr name = va("demos/%s", args.GetArg(1));
    koStr file = name;
    // Used just for the failure message, so that it names the file with the extension playback
    // would add.
    file.DefaultFileExtension(".demo");
    // Mends a fault: a program run to time a demo damaged before its first
    // frame waited at the menu for ever; it now ends, failing.
    try {
        target->TimeRenderDemo(name.c_str(), false);
    } catch (koException&) {
        // Queues the failing exit, then rethrows so the error is still handled and reported in the
        // usual way.
        target->QuitAfterUnplayableDemo(file.c_str());
        throw;
    }
    // The mode is 1 just when playback is really under way. Raising it to 2 makes
    // StopPlayingRenderDemo queue "quit" at the end in place of the results box.
    if (target->timeDemoMode == 1) {
        target->timeDemoMode = 2;
    }
}

void Session_AVIDemo_f(const koCmdArgs& args) {
    Session_CommandTarget()->AVIRenderDemo(va("demos/%s", args.GetArg(1)));
}

void Session_AVIGame_f(const koCmdArgs& args) {
    Session_CommandTarget()->AVIGame(args.GetArg(1));
}

void Session_DemoShot_f(const koCmdArgs& args) {
    koStr name;
    if (args.ArgCount() > 1) {
        // The "shot_" prefix keeps one-frame demos apart from full recordings in the same folder.
        name = va("demos/shot_%s.demo", args.GetArg(1));
    } else {
        name = Session_FindUnusedFileName("demos/shot%03i.demo");
    }
    Session_CommandTarget()->DemoShot(name.c_str());
}

void Session_CompressDemo_f(const koCmdArgs& args) {
    // The console order is file then scheme, the reverse of CompressDemoFile's parameters. Without
    // a scheme "2" is used, and other argument counts print the usage text.
    if (args.ArgCount() == 2) {
        Session_CommandTarget()->CompressDemoFile("2", args.GetArg(1));
    } else if (args.ArgCount() == 3) {
        Session_CommandTarget()->CompressDemoFile(args.GetArg(2), args.GetArg(1));
    } else {
        common->Printf(
            "use: CompressDemo <file> [scheme]\nscheme is the same as com_compressDemo, defaults to 2");
    }
}
