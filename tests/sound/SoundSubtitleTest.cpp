// Subtitle lines of playing sounds: queued while due, expired, and handed to
// the session.

#include <memory>

#include "SoundWorldFixture.h"
#include "framework/CommonLocal.h"
#include "framework/SessionLocal.h"
#include "support/SessionStandIns.h"

namespace {

// Plays sounds with subtitle lines and follows each line from the sound system's runtime queue to
// the session that shows it. SetUp writes a five second sample and builds a world, an emitter and
// a shader with one line due at once and one due after two seconds. A test starts the sound and
// then calls Render, which sets the clock and runs one sound frame; the queue is checked in
// soundSystemLocal, the presented lines and the hide count in fakeSession. The last test puts a
// real koSessionLocal in its place.
class SoundSubtitleTest : public koSoundWorldTest {
protected:
    const koSoundShader* speech = nullptr;
    koSoundEmitterLocal* speaker = nullptr;

    void SetUp() override {
        koSoundWorldTest::SetUp();
        Put("sound/speech.wav", SineWav(44100, 300, 5000));
        MakeWorld();
        speech =
            Shader("t/speech", "{ global subtitle 0 \"first\" subtitle2 2 \"second\" sound/speech.wav }");
        speaker = Emitter();
    }
    // One frame at `time`.
    void Render(int time) {
        At(time);
        soundSystemLocal.Render();
    }
    static std::string LastShownOn(const koRecordingUserInterface& gui, int row) {
        // The fallback "<unset>" tells a row that was never written from one that was cleared to
        // an empty text.
        return gui.state.GetText(va("subtitleText%d", row), "<unset>");
    }
    std::vector<std::string> LastShown() const {
        // Calling back() on an empty vector is undefined, so "nothing shown yet" comes out as an
        // empty list.
        return fakeSession.shown.empty() ? std::vector<std::string>{} : fakeSession.shown.back();
    }
};

}  // namespace

TEST_F(SoundSubtitleTest, LinesAreShownWhileDueAndExpire) {
    ASSERT_GT(speaker->StartSound(speech, 1, 0.0f, 0, false), 0);
    Render(1000);  // a line at delay 0 is due at the very first frame
    ASSERT_EQ(fakeSession.shown.size(), 1u);
    EXPECT_EQ(LastShown(), std::vector<std::string>{"first"});
    ASSERT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 1);
    // The first line lasts until the second is due: start 1000 plus a delay of 2 seconds gives
    // 3000.
    EXPECT_EQ(soundSystemLocal.subtitleRuntimeQueue[0].expiryTime, 3000);
    Render(2000);
    EXPECT_EQ(fakeSession.shown.size(), 1u);  // nothing changed: nothing presented
    Render(3000);
    EXPECT_EQ(LastShown(), std::vector<std::string>{"second"});
    ASSERT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 1);
    // No line follows the second, so it stays until the sample ends: 1000 + 5000 = 6000.
    EXPECT_EQ(soundSystemLocal.subtitleRuntimeQueue[0].expiryTime, 6000);
    // Only the difference is checked, as hides may have been counted before this point.
    const int hidden = fakeSession.hidden;
    Render(6000);
    EXPECT_EQ(fakeSession.hidden, hidden + 1);
    EXPECT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 0);
}

TEST_F(SoundSubtitleTest, SwitchedOffLoopingOrChangedWorldsHide) {
    speaker->StartSound(speech, 1, 0.0f, 0, false);
    Render(1000);
    ASSERT_EQ(fakeSession.shown.size(), 1u);
    Set("g_subtitles", "0");
    int hidden = fakeSession.hidden;
    Render(1100);
    EXPECT_EQ(fakeSession.hidden, hidden + 1);
    EXPECT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 0);
    Set("g_subtitles", "1");
    // The sound kept playing while subtitles were off, and its first line is due until 3000, so it
    // is queued and presented a second time.
    Render(1200);
    EXPECT_EQ(fakeSession.shown.size(), 2u);
    hidden = fakeSession.hidden;
    koSoundWorld* other = soundSystemLocal.AllocSoundWorld(nullptr);
    // Changing the world hides and empties the queue within the call itself; no Render runs before
    // the checks.
    soundSystemLocal.SetPlayingSoundWorld(other);
    EXPECT_EQ(fakeSession.hidden, hidden + 1);
    EXPECT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 0);
    soundSystemLocal.SetPlayingSoundWorld(other);  // the same world again: nothing
    EXPECT_EQ(fakeSession.hidden, hidden + 1);

    soundSystemLocal.SetPlayingSoundWorld(world);
    const koSoundShader* loop = Shader("t/loop", "{ global looping subtitle 0 \"never\" sound/speech.wav }");
    koSoundEmitterLocal* e = Emitter();
    // The clock is set before the start, so the line's delay of 0 is already due in the frame
    // rendered at 1300. Its absence then comes from the looping flag and not from the timing.
    At(1300);
    e->StartSound(loop, 1, 0.0f, 0, false);
    Render(1300);
    for (const auto& lines : fakeSession.shown) {
        for (const auto& line : lines) {
            EXPECT_NE(line, "never");
        }
    }
}

TEST_F(SoundSubtitleTest, QueuedLinesSurviveListsGrowing) {
    speaker->StartSound(speech, 1, 0.0f, 0, false);
    Render(1000);
    ASSERT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 1);
    // Many more lists and lines: the storage moves under the queued entry.
    const int list = soundSystemLocal.GetSubtitleIndex("t/speech");
    for (int i = 0; i < 100; i++) {
        // Numbers from 10 up leave entries 1 and 2 of the list alone, and delays of 10 seconds or
        // more lie past the end of the five second sample, so none of these lines comes due.
        soundSystemLocal.SetSubtitleData(list, 10 + i, "more", 10.0f + float(i), 10 + i);
        soundSystemLocal.GetSubtitleIndex(va("other/%d", i));
    }
    // A second line makes the queue present again, reading the first line where it is now.
    const koSoundShader* other = Shader("t/other", "{ global subtitle 0 \"other line\" sound/speech.wav }");
    At(1100);
    Emitter()->StartSound(other, 1, 0.0f, 0, false);
    Render(1100);
    // The first line's text must still be read correctly after its list has grown by 100 entries
    // and 100 more lists were added.
    EXPECT_EQ(LastShown(), (std::vector<std::string>{"first", "other line"}));
    soundSystemLocal.StopAllSounds();  // empties the queue and hides
    EXPECT_EQ(soundSystemLocal.subtitleRuntimeQueue.Num(), 0);
    EXPECT_EQ(soundSystemLocal.subtitlePresentQueue.Num(), 0);
}

TEST_F(SoundSubtitleTest, ListSubtitles) {
    EXPECT_EQ(Run("listSubtitles nothing"),
              "    0 current total sounds with subtitles\n    0 current total subtitle entries\n");
    // The filter ignores case: T/SPEECH finds t/speech. The totals count only what matched, hence
    // the zeros above.
    EXPECT_EQ(Run("listSubtitles T/SPEECH"),
              "    1: t/speech\n\t  1:   1  0.000 first\n\t  2:   2  2.000 second\n"
              "    1 current total sounds with subtitles\n    2 current total subtitle entries\n");
}

// The engine's own session: what the sound system presents lands in its
// subtitles GUI, and the worlds it names are the session's.
TEST_F(SoundSubtitleTest, TheSessionsSubtitlesGuiShowsWhatIsPresented) {
    koCallLog log;
    koRecordingUserInterface gui("guis/subtitles.gui", &log);
    std::unique_ptr<koSessionLocal> sess(new koSessionLocal);
    sess->subtitlesGui = &gui;
    sess->gameSoundWorld = world;
    sess->menuSoundWorld = soundSystemLocal.AllocSoundWorld(nullptr);
    // From here the sound system presents to this session instead of fakeSession, so it must be
    // set before the first Render.
    soundSession = sess.get();
    EXPECT_EQ(soundSystemLocal.GetSoundWorldFromId(0), world);
    EXPECT_EQ(soundSystemLocal.GetSoundWorldFromId(2), sess->menuSoundWorld);

    const koSoundShader* other = Shader("t/other", "{ global subtitle 0 \"other line\" sound/speech.wav }");
    speaker->StartSound(speech, 1, 0.0f, 0, false);
    Emitter()->StartSound(other, 1, 0.0f, 0, false);
    Render(1000);
    // The lines fill the bottom rows in the order presented; the row above
    // them is empty and clear.
    const std::vector<std::string> shown = {LastShownOn(gui, 2), LastShownOn(gui, 3)};
    // Both sounds start in the same frame, and either order of their lines is accepted.
    EXPECT_TRUE(shown == (std::vector<std::string>{"first", "other line"}) ||
                shown == (std::vector<std::string>{"other line", "first"}))
        << shown[0] << " / " << shown[1];
    EXPECT_EQ(gui.state.GetFloat("subtitleAlpha3"), 1.0f);
    EXPECT_EQ(gui.state.GetFloat("subtitleAlpha2"), 1.0f);
    EXPECT_EQ(LastShownOn(gui, 1), "");
    EXPECT_EQ(gui.state.GetFloat("subtitleAlpha1"), 0.0f);
    EXPECT_EQ(gui.lastStateChange, com_frameTime);

    // This has to run while the session is still installed, or the hide would not reach the GUI
    // checked below.
    soundSystemLocal.StopAllSounds();
    for (int n = 1; n <= 5; n++) {
        EXPECT_EQ(gui.state.GetFloat(va("subtitleAlpha%d", n)), 0.0f) << n;
    }
    // Put back before sess and gui go out of scope; otherwise the global would point at a
    // destroyed session.
    soundSession = &fakeSession;
}
