/*
 * Runs the engine's configuration writer against the real cvar and command systems, with files
 * landing in a map in memory. Tests set cvars and key bindings, call the writer, and compare the
 * complete file text, so order, quoting and line ends all count. The same fixture checks which
 * image and key name a binding's tip shows, and when a change causes the file to be rewritten.
 * Cvars, keys and the common object are global, so the fixture starts and stops them around each
 * test.
 */
#include <string>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/KeyInput.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

// The configuration writer over the real cvar and command systems, writing
// into the test file system.
class ConfigWriterTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    // The cvars start before key input and stop after it. The key names added here are what the
    // tip test expects to see in its output.
    void SetUp() override {
        realCVars.Start();
        koKeyInput::Init();
        lang.AddKeyVal("#str_07133", "No Key");
        lang.AddKeyVal("#str_07054", "Mouse 1");
        lang.AddKeyVal("#str_07036", "F1");
        lang.AddKeyVal("#str_07021", "Space");
        lang.AddKeyVal("#str_07114", "Keypad 5");
        // Only a pointer is handed over, so the dictionary is a member and lasts as long as the
        // test.
        services.common.languageDict = &lang;
    }
    void TearDown() override {
        koKeyInput::Shutdown();
        realCVars.Stop();
    }
    koLangDict lang;
};

TEST_F(ConfigWriterTest, WritesBindingsThenArchivedCvarsInCreationOrder) {
    // The names are created against alphabetical order, so the expected text tells the two orders
    // apart. The cvar without the archive flag must not appear. Bindings do not follow creation
    // order: e is bound last but written first.
    localCVarSystem.SetCVarString("t_second", "2", CVF_ARCHIVE);
    localCVarSystem.SetCVarString("t_plain", "x");
    localCVarSystem.SetCVarString("t_first", "one two", CVF_ARCHIVE);
    koKeyInput::SetBinding(K_MOUSE1, "_attack");
    koKeyInput::SetBinding('e', "_use");
    commonLocal.WriteConfigToFile("TarnwickConfig.cfg");
    EXPECT_EQ(services.files.files["TarnwickConfig.cfg"],
              "unbindall\r\n"
              "bind \"e\" \"_use\"\r\n"
              "bind \"MOUSE1\" \"_attack\"\r\n"
              "seta t_second \"2\"\r\n"
              "seta t_first \"one two\"\r\n");

    // This writer uses the caller's flag and command word, and adds neither unbindall nor
    // bindings.
    commonLocal.WriteFlaggedCVarsToFile("flagged.cfg", CVF_ARCHIVE, "set");
    EXPECT_EQ(services.files.files["flagged.cfg"], "set t_second \"2\"\r\nset t_first \"one two\"\r\n");
}

TEST_F(ConfigWriterTest, WrittenValuesAndNamesCannotRunCommandsAtTheNextStart) {
    // The file is executed as commands when it is loaded, so a double quote inside a value would
    // end the value early; it is written as a single quote. A line break becomes two spaces, and a
    // cvar with a semicolon in its name is left out. Inside quotes a semicolon is plain text and
    // stays.
    localCVarSystem.SetCVarString("ui_name", "a\";quit;\"", CVF_ARCHIVE);
    localCVarSystem.SetCVarString("t_lines", "one\ntwo", CVF_ARCHIVE);
    localCVarSystem.SetCVarString("bad;quit", "1", CVF_ARCHIVE);
    localCVarSystem.SetCVarString("t_semi", "a;b", CVF_ARCHIVE);
    commonLocal.WriteConfigToFile("TarnwickConfig.cfg");
    EXPECT_EQ(services.files.files["TarnwickConfig.cfg"],
              "unbindall\r\n"
              "seta ui_name \"a';quit;'\"\r\n"
              "seta t_lines \"one  two\"\r\n"
              "seta t_semi \"a;b\"\r\n");
}

TEST_F(ConfigWriterTest, WriteConfigCommandNamesTheFile) {
    // A name without an extension gets .cfg, and one that has an extension keeps it. Any argument
    // count other than one prints the usage line and writes no file.
    const struct {
        const char* line;
        const char* file;
        const char* printed;
    } cases[] = {
        {"writeConfig mine", "mine.cfg", "Writing mine.cfg.\n"},
        {"writeConfig mine.txt", "mine.txt", "Writing mine.txt.\n"},
        {"writeConfig", nullptr, "Usage: writeconfig <filename>\n"},
        {"writeConfig a b", nullptr, "Usage: writeconfig <filename>\n"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        services.files.files.clear();
        Com_WriteConfig_f(koCmdArgs(c.line, false));
        EXPECT_EQ(services.common.printed, c.printed) << c.line;
        if (c.file != nullptr) {
            EXPECT_EQ(services.files.files[c.file], "unbindall\r\n") << c.line;
        } else {
            EXPECT_TRUE(services.files.files.empty()) << c.line;
        }
    }
}

TEST_F(ConfigWriterTest, TipImagesForBindings) {
    koKeyInput::SetBinding('k', "_attack");
    koKeyInput::SetBinding(K_MOUSE1, "_attack");
    // Rebinding the mouse button takes it away from _attack, which leaves k as that command's only
    // key.
    koKeyInput::SetBinding(K_MOUSE1, "_zoom");
    koKeyInput::SetBinding(K_F1, "_impulse1");
    koKeyInput::SetBinding(K_SPACE, "_moveUp");
    koKeyInput::SetBinding(K_KP_5, "_impulse2");
    const struct {
        const char* binding;
        const char* tip;
        const char* key;
        bool wide;
    } cases[] = {
        {"_attack", "textures/interface/tips/key", "k", false},
        {"_zoom", "textures/interface/tips/mouse1", "", false},
        {"_impulse1", "textures/interface/tips/key", "F1", false},
        {"_moveUp", "textures/interface/tips/keywide", "Space", true},
        {"_impulse2", "textures/interface/tips/keywide", "Keypad 5", true},
        {"_back", "textures/interface/tips/keywide", "no key", true},
        {"", "textures/interface/tips/keywide", "no key", true},
    };
    for (const auto& c : cases) {
        char tip[256];
        char key[256];
        // Starts at the opposite of the expected value, so a call that leaves the flag alone
        // fails.
        bool wide = !c.wide;
        commonLocal.MaterialKeyForBinding(c.binding, tip, key, wide);
        EXPECT_STREQ(tip, c.tip) << c.binding;
        EXPECT_STREQ(key, c.key) << c.binding;
        EXPECT_EQ(wide, c.wide) << c.binding;
    }
    char key[256] = "x";
    bool wide = true;
    // Without a buffer for the tip the call gives up: the key text is emptied and the flag
    // cleared, although _attack is bound.
    commonLocal.MaterialKeyForBinding("_attack", nullptr, key, wide);
    EXPECT_STREQ(key, "");
    EXPECT_FALSE(wide);
}

TEST_F(ConfigWriterTest, FrameWritesTheFileOnceAfterAnArchivedChange) {
    localCVarSystem.SetCVarString("developer", "1");
    localCVarSystem.SetCVarString("t_kept", "0", CVF_ARCHIVE);
    localCVarSystem.SetCVarString("t_other", "2");
    // Creating cvars marks them as modified, so the flags are cleared to make the next change to
    // t_kept the only one pending.
    localCVarSystem.ClearModifiedFlags(CVF_ALL);
    localCVarSystem.SetCVarString("t_kept", "1");

    commonLocal.SetStartupComplete(false);
    commonLocal.WriteConfiguration();
    // Uses count because indexing the map would create the entry, and the later check for an empty
    // map relies on the same care.
    EXPECT_EQ(services.files.files.count("TarnwickConfig.cfg"), 0u);  // not before start-up

    commonLocal.SetStartupComplete(true);
    commonLocal.WriteConfiguration();
    EXPECT_EQ(services.files.files["TarnwickConfig.cfg"], "unbindall\r\nseta t_kept \"1\"\r\n");
    EXPECT_EQ(localCVarSystem.GetCVarString("developer"), std::string("1"));

    // The previous write consumed the pending change. Neither a second call nor a change to a cvar
    // that is not archived may bring the file back, while a new binding does.
    services.files.files.clear();
    commonLocal.WriteConfiguration();
    localCVarSystem.SetCVarString("t_other", "3");
    commonLocal.WriteConfiguration();
    EXPECT_TRUE(services.files.files.empty());

    koKeyInput::SetBinding('u', "_use");
    commonLocal.WriteConfiguration();
    EXPECT_EQ(services.files.files["TarnwickConfig.cfg"], "unbindall\r\nbind \"u\" \"_use\"\r\nseta t_kept \"1\"\r\n");
    // commonLocal outlives the test, so the start-up flag is put back for the tests that follow.
    commonLocal.SetStartupComplete(false);
}
