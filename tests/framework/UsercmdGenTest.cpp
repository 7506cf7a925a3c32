/*
 * Feeds key and mouse events to the user command generator and checks the commands, angles and
 * button counts that come out. A test binds keys, queues events and then asks for a command, which
 * is when the events take effect. Held keys, view angles, the mouse total and the last impulse
 * carry over from one command to the next, so the order of calls within a test matters. The
 * generator is a global object, and the fixture starts it after the cvars and key bindings and
 * shuts everything down in reverse.
 */
#include <string>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/KeyInput.h"
#include "framework/UsercmdGenLocal.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

// The generator over real key bindings and cvars; input arrives through the
// generator's own event queue, taken at the next poll like platform input.
class UsercmdGenTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override {
        realCVars.Start(true);
        koKeyInput::Init();
        gen.Init();
        gen.InitForNewMap();
    }
    void TearDown() override {
        gen.Shutdown();
        koKeyInput::Shutdown();
        realCVars.Stop();
    }
    void Bind(int key, const char* action) { koKeyInput::SetBinding(key, action); }
    // Each call queues one event and polls at once, so it yields one command per event. Events
    // that must act in the same command are queued directly instead.
    usercmd_t Press(int key, bool down = true) {
        gen.QueueKeyEvent(key, down);
        return gen.GetDirectUsercmd();
    }
    void Set(const char* name, const char* value) { localCVarSystem.SetCVarString(name, value); }

    koUsercmdGenLocal& gen = localUsercmdGen;
};

TEST_F(UsercmdGenTest, HeldKeysAreCountedPerAction) {
    Bind('w', "_forward");
    Bind(K_UPARROW, "_forward");
    Press('w');
    EXPECT_EQ(Press(K_UPARROW).forwardMove, 127);
    EXPECT_EQ(Press('w', false).forwardMove, 127);
    EXPECT_EQ(Press(K_UPARROW, false).forwardMove, 0);
    // A second release of a key already up must not take the count to -1, or the press of 'w'
    // below would bring it to 0 instead of 1.
    EXPECT_EQ(Press(K_UPARROW, false).forwardMove, 0);
    EXPECT_EQ(gen.ButtonState(UB_FORWARD), 0);
    Press('w');
    EXPECT_EQ(gen.ButtonState(UB_FORWARD), 1);
}

// Opposite moves sum to 0. With _strafe held, _right adds to _moveRight: 127 + 127 = 254 is cut to
// 127, while the left pair's -254 is cut to -128. A single _moveDown is not cut and stays at -127.
TEST_F(UsercmdGenTest, MovesCancelAndClamp) {
    const struct {
        const char* actions[3];
        int forward, right, up;
    } cases[] = {
        {{"_forward", "_back", nullptr}, 0, 0, 0},       {{"_strafe", "_right", "_moveRight"}, 0, 127, 0},
        {{"_strafe", "_left", "_moveLeft"}, 0, -128, 0}, {{"_moveUp", nullptr, nullptr}, 0, 0, 127},
        {{"_moveDown", nullptr, nullptr}, 0, 0, -127},
    };
    for (const auto& c : cases) {
        // Lets go of the keys the last case left held; without it their counts would run into this
        // one.
        gen.InitForNewMap();
        int key = 'a';
        for (const char* action : c.actions) {
            if (action != nullptr) {
                Bind(key, action);
                gen.QueueKeyEvent(key++, true);
            }
        }
        usercmd_t cmd = gen.GetDirectUsercmd();
        EXPECT_EQ(cmd.forwardMove, c.forward) << c.actions[0];
        EXPECT_EQ(cmd.rightMove, c.right) << c.actions[0];
        EXPECT_EQ(cmd.upMove, c.up) << c.actions[0];
    }
}

// An impulse number stays in later commands, so a new press shows by the flipped toggle bit.
// Releasing the key flips nothing, and _impulse62 neither replaces the 5 nor touches the bit.
TEST_F(UsercmdGenTest, ImpulsesFlipTheToggleBitAndCarryOver) {
    Bind('5', "_impulse5");
    Bind('6', "_impulse62");
    Bind(K_MWHEELDOWN, "_impulse10");
    usercmd_t cmd = Press('5');
    EXPECT_EQ(cmd.impulse, 5);
    EXPECT_EQ(cmd.flags, UCMD_FLAG_IMPULSE_TOGGLE);
    cmd = Press('5', false);
    EXPECT_EQ(cmd.impulse, 5);
    EXPECT_EQ(cmd.flags, UCMD_FLAG_IMPULSE_TOGGLE);
    cmd = Press('6');
    EXPECT_EQ(cmd.impulse, 5);
    EXPECT_EQ(cmd.flags, UCMD_FLAG_IMPULSE_TOGGLE);

    // The value -3 counts as three presses of K_MWHEELDOWN. An odd number of flips leaves the bit,
    // set until now, clear.
    gen.QueueMouseEvent(10, -3);
    cmd = gen.GetDirectUsercmd();
    EXPECT_EQ(cmd.impulse, 10);
    EXPECT_EQ(cmd.flags, 0);  // flipped three more times
    int x, y, button;
    bool down;
    gen.MouseState(&x, &y, &button, &down);
    EXPECT_EQ(button, K_MWHEELDOWN);
    EXPECT_TRUE(down);
}

// The key is pressed only once, while commands are inhibited. Its count is kept, so the move
// appears as soon as the inhibit is lifted.
TEST_F(UsercmdGenTest, InhibitedCommandsStillCountKeys) {
    Bind('w', "_forward");
    gen.InhibitUsercmd(INHIBIT_BY_SESSION, true);
    EXPECT_EQ(Press('w').forwardMove, 0);
    EXPECT_EQ(gen.ButtonState(UB_FORWARD), 1);
    gen.InhibitUsercmd(INHIBIT_BY_SESSION, false);
    EXPECT_EQ(gen.GetDirectUsercmd().forwardMove, 127);
}

TEST_F(UsercmdGenTest, MouseTurnsWithSmoothingAndDropsAbsurdDeltas) {
    Set("m_smooth", "0");  // taken as 1
    gen.QueueMouseEvent(8, -100);
    usercmd_t cmd = gen.GetDirectUsercmd();
    // 100 counts * sensitivity 5 * 0.022 = 11 degrees of yaw.
    EXPECT_NEAR(gen.ViewAngles()[1], 11.0f, 1e-4f);
    EXPECT_EQ(cmd.mouseDx, -100);

    // Puts the yaw back to 0, so that it still being 0 afterwards shows the large delta was
    // dropped. The running total is not reset: -100 + 5000 = 4900.
    gen.ClearAngles();
    services.sys.debugPrinted.clear();
    gen.QueueMouseEvent(8, 5000);
    cmd = gen.GetDirectUsercmd();
    EXPECT_EQ(gen.ViewAngles()[1], 0.0f);
    EXPECT_EQ(cmd.mouseDx, 4900);  // the running total still moves
}

TEST_F(UsercmdGenTest, PitchMovesAtMostNinetyDegreesPerTic) {
    Set("m_smooth", "1");
    Set("sensitivity", "20");
    // 273 counts * sensitivity 20 * 0.022 = 120.12 degrees, cut to 90.
    gen.QueueMouseEvent(9, 273);  // worth 120 degrees
    gen.GetDirectUsercmd();
    EXPECT_EQ(gen.ViewAngles()[0], 90.0f);
}

// A number out of range gives -1, which differs from the 0 of a key that is merely up. The 90
// commands include entry 89, whose name is null, so a loop over them all must allow for that.
// Lookup by name ignores case but needs the whole string to match.
TEST_F(UsercmdGenTest, RangesAndNamesOfTheQueries) {
    EXPECT_EQ(gen.ButtonState(89), -1);
    EXPECT_EQ(gen.ButtonState(-1), -1);
    EXPECT_EQ(gen.KeyState(254), -1);
    EXPECT_EQ(gen.KeyState(253), 0);
    EXPECT_EQ(gen.GetNumUserCommands(), 90);
    EXPECT_STREQ(gen.GetUserCommandName(0), "_moveUp");
    EXPECT_STREQ(gen.GetUserCommandName(88), "_impulse63");
    EXPECT_EQ(gen.GetUserCommandName(89), nullptr);
    EXPECT_STREQ(gen.GetUserCommandName(90), "");
    EXPECT_EQ(gen.CommandStringUsercmdData("_ATTACKALT"), UB_BUTTON0 + 3);
    EXPECT_EQ(gen.CommandStringUsercmdData("_attack now"), UB_NONE);
}

// A full turn is 65536 units, so 90 degrees is 16384. 359.99 gives 65534.18, cut to 65534, which
// is 0xFFFE or -2 as a signed value; 360 wraps to 0.
TEST_F(UsercmdGenTest, AngleUnits) {
    const struct {
        float degrees;
        int16_t units;
    } cases[] = {{90.0f, 16384}, {-90.0f, -16384}, {359.99f, static_cast<int16_t>(0xFFFE)}, {360.0f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ANGLE2SHORT(c.degrees), c.units) << c.degrees;
    }
}

TEST_F(UsercmdGenTest, RingHoldsTheCommandOfTheNextTic) {
    Bind('w', "_forward");
    gen.QueueKeyEvent('w', true);
    gen.UsercmdInterrupt();
    // The interrupt fills the slot one tic ahead of com_ticNumber. That one may be read; two ahead
    // raises the error.
    int tic = com_ticNumber.load() + 1;
    usercmd_t cmd = gen.TicCmd(tic);
    EXPECT_EQ(cmd.sequence, tic);
    EXPECT_EQ(cmd.forwardMove, 127);
    EXPECT_THROW(gen.TicCmd(tic + 1), koException);
    EXPECT_EQ(services.common.errors.back(), "koUsercmdGenLocal::TicCmd ticNumber > com_ticNumber");
}

// The same input sent in another tic must compare equal, while a single differing flag bit is
// enough to make two commands differ.
TEST_F(UsercmdGenTest, EqualityIgnoresTimingFields) {
    usercmd_t a = {};
    usercmd_t b = {};
    b.gameFrame = 3;
    b.sequence = 9;
    b.duplicateCount = 1;
    EXPECT_TRUE(a == b);
    b.flags = 1;
    EXPECT_FALSE(a == b);
}
