#include <string>
#include <vector>

#include "framework/CmdSystemLocal.h"
#include "framework/KeyInput.h"
#include "framework/UsercmdGen.h"
#include "library/LangDict.h"
#include "support/TestServices.h"
#include "sys/linux/glimp.h"

// Key input over the real command system, with cvars, printing and the
// language table from the test stand-ins.
class KeyInputTest : public koServicesTest {
protected:
    // The command system comes up before the key input, whose commands the tests then run through
    // it. The final Clear drops whatever start-up printed, because several tests compare the whole
    // printed text.
    void SetUp() override {
        cmdSystemLocal.Init();
        koKeyInput::Init();
        lang.AddKeyVal("#str_07028", "Ctrl");
        lang.AddKeyVal("#str_07054", "Mouse 1");
        lang.AddKeyVal("#str_07065", "Joystick 4");
        lang.AddKeyVal("#str_07183", " or ");
        lang.AddKeyVal("#str_07133", "UNBOUND");
        services.common.languageDict = &lang;
        services.common.Clear();
    }
    // Works in the reverse order of SetUp. The loop runs until the buffer is empty, so text that a
    // test left queued does not stay behind in the global command system for the next test.
    void TearDown() override {
        koKeyInput::Shutdown();
        while (cmdSystemLocal.GetBufferLength() != 0) {
            cmdSystemLocal.ExecuteCommandBuffer();
        }
        cmdSystemLocal.Shutdown();
    }
    // Returns only what this one command printed: older output is cleared first, and EXEC_APPEND
    // merely queues the text, so the buffer has to be executed before the result is read.
    std::string Run(const char* text) {
        services.common.Clear();
        cmdSystemLocal.BufferCommandText(EXEC_APPEND, text);
        cmdSystemLocal.ExecuteCommandBuffer();
        return services.common.printed;
    }
    // services.common keeps a pointer to this table from SetUp on, so it is a member and not a
    // local of SetUp.
    koLangDict lang;
};

TEST_F(KeyInputTest, KeyNamesBothWays) {
    // A hex name needs two digits, so "0x4" gives -1. Only lower-case letters count as hex digits:
    // "0xaB" is 10 * 16 + 0 = 160 and "0xAB" is 0. A single character is its own code and keeps
    // its case (q 113, Q 81), while longer names match in either case.
    const struct {
        const char* text;
        int key;
    } names[] = {
        {"0x41", 65}, {"0xaB", 160}, {"0xAB", 0}, {"0x4", -1},       {"ctrl", 141},     {"LeftCtrl", 141},
        {"q", 113},   {"Q", 81},     {"", -1},    {"RIGHTALT", 253}, {"mwheelup", 196}, {"nosuchkey", -1},
    };
    for (const auto& n : names) {
        EXPECT_EQ(koKeyInput::StringToKeyNum(n.text), n.key) << n.text;
    }
    EXPECT_EQ(koKeyInput::StringToKeyNum(nullptr), -1);

    // Keys without a name that are not shown as themselves come out as two lower-case hex digits:
    // 231 is 14 * 16 + 7, hence 0xe7. The number -1 has a text of its own, apart from the one for
    // other numbers outside the range.
    const struct {
        int key;
        bool localized;
        const char* text;
    } shown[] = {
        {140, false, "ALT"},
        {34, false, "0x22"},
        {59, false, "SEMICOLON"},
        {1, false, "0x01"},
        {200, true, "Joystick 4"},
        {231, false, "0xe7"},
        {141, true, "Ctrl"},
        {-1, false, "<KEY NOT FOUND>"},
        {256, false, "<OUT OF RANGE>"},
        {-5, false, "<OUT OF RANGE>"},
        {97, false, "a"},
        {253, false, "RIGHTALT"},
    };
    for (const auto& s : shown) {
        EXPECT_EQ(std::string(koKeyInput::KeyNumToString(s.key, s.localized)), s.text) << s.key;
    }
    // The same key that reads 0xe7 above becomes the raw character when a localized name is asked
    // for.
    EXPECT_EQ(std::string(koKeyInput::KeyNumToString(231, true)), std::string(1, static_cast<char>(231)));
}

TEST_F(KeyInputTest, ActionBindingsDriveTheGeneratorAndOthersRunAsCommands) {
    // An exact action name is left to the generator: the key reports UB_FORWARD, ExecKeyBinding
    // returns false and nothing enters the command buffer.
    koKeyInput::SetBinding('w', "_forward");
    EXPECT_EQ(koKeyInput::GetUsercmdAction('w'), UB_FORWARD);
    EXPECT_FALSE(koKeyInput::ExecKeyBinding('w'));
    EXPECT_EQ(cmdSystemLocal.GetBufferLength(), 0);

    // One extra word and the text is no longer an action, so the lookup gives 0 instead of
    // UB_FORWARD.
    koKeyInput::SetBinding('w', "_forward extra");
    EXPECT_EQ(koKeyInput::GetUsercmdAction('w'), 0);
    koKeyInput::SetBinding('x', "echo pressed");
    EXPECT_TRUE(koKeyInput::ExecKeyBinding('x'));
    EXPECT_TRUE(koKeyInput::ExecKeyBinding('y'));  // unbound keys count as handled
    // ExecKeyBinding only queued the echo; it prints here. The space before the line end comes
    // from echo, not from the binding.
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(services.common.printed, "pressed \n");
}

TEST_F(KeyInputTest, EveryBindingChangeMarksTheConfigurationForWriting) {
    const char* commands[] = {"bind k \"\"", "unbind k", "unbindall", "bind k _attack"};
    for (const char* command : commands) {
        // Cleared before each command, or the flag raised by the previous one would make the check
        // pass.
        services.cvars.ClearModifiedFlags(CVF_ARCHIVE);
        Run(command);
        EXPECT_NE(services.cvars.GetModifiedFlags() & CVF_ARCHIVE, 0) << command;
    }
}

TEST_F(KeyInputTest, BindCommandMessages) {
    EXPECT_EQ(Run("bind"), "bind <key> [command] : attach a command to a key\n");
    EXPECT_EQ(Run("bind nosuchkey echo"), "\"nosuchkey\" isn't a valid key\n");
    EXPECT_EQ(Run("bind mouse1"), "\"mouse1\" is not bound\n");
    // The words after the key are joined with single spaces into one binding, which the next line
    // reads back. It also remains the only binding, so listBinds at the end prints exactly one
    // line.
    Run("bind mouse1 _attack now");
    EXPECT_EQ(Run("bind mouse1"), "\"mouse1\" = \"_attack now\"\n");
    EXPECT_EQ(Run("unbind"), "unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Run("unbind neither"), "\"neither\" isn't a valid key\n");
    EXPECT_EQ(Run("bindunbindtwo 5"), "bindunbindtwo <keynum> [command]\n");
    EXPECT_EQ(Run("listBinds"), "MOUSE1 \"_attack now\"\n");
}

TEST_F(KeyInputTest, BindKeepsLongCommandTextsWhole) {
    // Longer than the 1023 characters a fixed join buffer would hold.
    std::string words;
    // Sixty words of 30 letters with 59 spaces between them make 1859 characters.
    for (int i = 0; i < 60; i++) {
        words += (i ? " " : "") + std::string(30, static_cast<char>('a' + i % 26));
    }
    Run(("bind k " + words).c_str());
    EXPECT_EQ(std::string(koKeyInput::GetBinding('k')), words);
}

TEST_F(KeyInputTest, UnbindByBindingText) {
    // The two bindings differ only in case and still count as the same text. Since "_forward"
    // names no key, unbind takes it as binding text and frees both keys.
    koKeyInput::SetBinding('w', "_forward");
    koKeyInput::SetBinding(K_UPARROW, "_FORWARD");
    EXPECT_EQ(koKeyInput::NumBinds("_forward"), 2);
    EXPECT_EQ(Run("unbind _forward"), "");
    EXPECT_EQ(koKeyInput::NumBinds("_forward"), 0);
    EXPECT_FALSE(koKeyInput::UnbindBinding(""));
}

TEST_F(KeyInputTest, BindUnbindTwoKeepsAtMostTwoKeysAndIgnoresBadKeyNumbers) {
    koKeyInput::SetBinding(101, "_attack");
    koKeyInput::SetBinding(102, "_attack");
    // Two keys already hold the action, so both lose it before key 100 gets it: the count goes
    // from 2 to 1, not to 3. Key 101 then fits in as the second.
    Run("bindunbindtwo 100 _attack");
    EXPECT_EQ(koKeyInput::NumBinds("_attack"), 1);
    EXPECT_TRUE(koKeyInput::KeyIsBoundTo(100, "_attack"));

    Run("bindunbindtwo 101 _attack");
    EXPECT_EQ(koKeyInput::NumBinds("_attack"), 2);

    // Had a bad number been noticed only after the clearing step, the two existing keys would be
    // gone and the count would not stay at 2.
    Run("bindunbindtwo 300 _attack");
    Run("bindunbindtwo -4 _attack");
    EXPECT_EQ(koKeyInput::NumBinds("_attack"), 2);
    EXPECT_FALSE(koKeyInput::KeyIsBoundTo(300, "_attack"));
    // "0xzz" still reads as a key number, whose binding is empty; an unknown name is no key at all
    // and gives null.
    EXPECT_STREQ(koKeyInput::BindingFromKey("0xzz"), "");
    EXPECT_EQ(koKeyInput::BindingFromKey("nosuchkey"), nullptr);
}

TEST_F(KeyInputTest, KeysFromBindingListsLocalisedNamesInKeyOrder) {
    // Mouse 1 is bound first but listed second, so the order comes from the keys and not from the
    // time of binding. The result is lower case although the table holds "Ctrl" and "UNBOUND".
    koKeyInput::SetBinding(K_MOUSE1, "_attack");
    koKeyInput::SetBinding(K_CTRL, "_attack");
    EXPECT_EQ(std::string(koKeyInput::KeysFromBinding("_ATTACK")), "ctrl or mouse 1");
    EXPECT_EQ(std::string(koKeyInput::KeysFromBinding("_zoom")), "unbound");
    EXPECT_EQ(std::string(koKeyInput::KeysFromBinding(nullptr)), "unbound");
}

TEST_F(KeyInputTest, WrittenBindingsCannotCarryCommandsOutOfTheirQuotes) {
    // Double quotes are written as single ones and a line break as a space, so each binding stays
    // one quoted argument on one line. The semicolon may stay, being inside the quotes.
    koKeyInput::SetBinding('k', "say \"hi\";quit");
    koKeyInput::SetBinding(K_MOUSE1, "_attack");
    koKeyInput::SetBinding('n', "echo a\nquit");
    koTestFile file("out.cfg", "", true);
    koKeyInput::WriteBindings(&file);
    EXPECT_EQ(file.data,
              "unbindall\r\n"
              "bind \"k\" \"say 'hi';quit\"\r\n"
              "bind \"n\" \"echo a quit\"\r\n"
              "bind \"MOUSE1\" \"_attack\"\r\n");
}

TEST_F(KeyInputTest, CompletionOffersUnnamedKeysThenNames) {
    // Static so that the callback can reach it without a capture. It outlives the test body, hence
    // the clear.
    static std::vector<std::string> offered;
    offered.clear();
    koKeyInput::ArgCompletion_KeyName(koCmdArgs("bind", false), [](const char* s) { offered.push_back(s); });
    // An assertion that ends the test, because offered[45] below needs the entries to exist.
    // Indices 0 to 44 are the unnamed keys, so 45 is the first name.
    ASSERT_EQ(offered.size(), 45u + 122u);
    EXPECT_EQ(offered.front(), "bind *");
    EXPECT_EQ(offered[45], "bind TAB");
    EXPECT_EQ(offered.back(), "bind APOSTROPHE");
}

TEST_F(KeyInputTest, KeyStateAndHiddenSequences) {
    koKeyInput::PreliminaryKeyEvent('a', true);
    EXPECT_TRUE(koKeyInput::IsDown('a'));
    EXPECT_FALSE(koKeyInput::IsDown(-1));
    koKeyInput::ClearStates();
    EXPECT_FALSE(koKeyInput::IsDown('a'));

    // the platform's command reaches the same states through what Init handed it
    koKeyInput::PreliminaryKeyEvent('a', true);
    koKeyInput::PreliminaryKeyEvent(K_CTRL, true);
    Sys_InitInput();
    Run("in_clear");
    EXPECT_FALSE(koKeyInput::IsDown('a'));
    EXPECT_FALSE(koKeyInput::IsDown(K_CTRL));

    services.common.Clear();
    // The two leading letters show that the sequence is found at the end of what was typed, and
    // the releases between the presses do not break it.
    for (const char* c = "xxTARNWICK"; *c; c++) {
        koKeyInput::PreliminaryKeyEvent(*c, true);
        koKeyInput::PreliminaryKeyEvent(*c, false);
    }
    EXPECT_EQ(services.common.printed, "your memory serves you well!\n");
}
