/*
 * Drives the real cvar and command systems with direct calls and console lines, then compares cvar
 * text, numbers, flags and captured output with exact expected values. The fixture starts the
 * systems before a test and stops them after it; Run feeds one console line through the command
 * buffer, and Printed returns what the common object has recorded since its last Clear. Most tests
 * declare local cvars, register them, change them and read the result back through the same
 * objects. Tests that replace global state, such as the network status pointer or the library
 * settings, save it first and put it back themselves.
 */
#include <set>
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/FileSystemLocal.h"
#include "framework/NetworkStatus.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/Lib.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"

// The real cvar and command systems over the recording common object.
class CVarSystemTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override {
        realCVars.Start();
        // Cleared after the start, so that text printed while the systems come up cannot end up in
        // what a test compares.
        services.common.Clear();
    }
    void TearDown() override { realCVars.Stop(); }
    // Runs one console line to completion before returning. The newline goes in as a second append
    // because it ends the command; without it the text of the next Run could join this line.
    void Run(const char* line) {
        cmdSystemLocal.BufferCommandText(EXEC_APPEND, line);
        cmdSystemLocal.BufferCommandText(EXEC_APPEND, "\n");
        cmdSystemLocal.ExecuteCommandBuffer();
    }
    // Output adds up over several Run calls, so a test that checks more than one command clears
    // the common object in between.
    std::string Printed() { return services.common.printed; }
};

TEST_F(CVarSystemTest, InterpretsValuesByTypeRangeAndList) {
    // The list is passed without a length, so the nullptr marks its end. The position of an entry
    // is the cvar's number: low is 0 and high is 1.
    static const char* levels[] = {"low", "high", nullptr};
    koCVar boolVar("t_bool", "0", CVF_BOOL | CVF_SYSTEM, "");
    koCVar intVar("t_int", "0", CVF_INTEGER | CVF_SYSTEM, "", 0.0f, 3.0f);
    koCVar freeInt("t_freeint", "0", CVF_INTEGER | CVF_SYSTEM, "");
    koCVar floatVar("t_float", "0", CVF_FLOAT | CVF_SYSTEM, "", 0.0f, 1.0f);
    koCVar freeFloat("t_freefloat", "0", CVF_FLOAT | CVF_SYSTEM, "");
    koCVar scaleVar("t_scale", "1", CVF_FLOAT | CVF_SYSTEM, "", 0.1f, 10.0f);
    koCVar listVar("t_list", "low", CVF_SYSTEM, "", levels);
    koCVar stringVar("t_string", "", CVF_SYSTEM, "");
    koCVar* all[] = {&boolVar, &intVar, &freeInt, &floatVar, &freeFloat, &scaleVar, &listVar, &stringVar};
    for (koCVar* cvar : all) {
        localCVarSystem.Register(cvar);
    }

    // Forty sevens are about 7.8e39, beyond the largest float of about 3.4e38. A string cvar keeps
    // such text whole but reads as 0 in both number forms. The string has to outlive the table,
    // which holds pointers into it.
    const std::string longText(40, '7');
    // Each row gives an input, the text kept and both number readings. Numeric cvars may rewrite
    // the text: 7 in the range 0 to 3 is stored as "3", 2.5 as an integer becomes "2", and 1e3
    // becomes "1000", yet an integer without a range keeps "05" as typed. "true" is not a number,
    // so a bool takes it as 0. A list matches in any case but stores its own spelling, and an
    // unknown word falls back to the first entry.
    struct Case {
        koCVar* cvar;
        const char* input;
        const char* text;
        int intValue;
        float floatValue;
    } cases[] = {
        {&boolVar, "true", "0", 0, 0.0f},
        {&boolVar, "2", "1", 1, 1.0f},
        {&boolVar, "1", "1", 1, 1.0f},
        {&intVar, "7", "3", 3, 3.0f},
        {&intVar, "2.5", "2", 2, 2.0f},
        {&intVar, "abc", "0", 0, 0.0f},
        {&freeInt, "05", "05", 5, 5.0f},
        {&floatVar, "-1", "0", 0, 0.0f},
        {&floatVar, "0.5", "0.5", 0, 0.5f},
        {&freeFloat, "1e3", "1000", 1000, 1000.0f},
        {&listVar, "HIGH", "high", 1, 1.0f},
        {&listVar, "medium", "low", 0, 0.0f},
        {&stringVar, "12.5", "12.5", 12, 12.5f},
        {&stringVar, longText.c_str(), longText.c_str(), 0, 0.0f},
        // Not a number is no value at all: it reads as 0 and the range applies.
        {&scaleVar, "nan", "0.1", 0, 0.1f},
        {&scaleVar, "5", "5", 5, 5.0f},
        {&scaleVar, "-NAN", "0.1", 0, 0.1f},
        {&freeFloat, "nan", "0", 0, 0.0f},
        {&stringVar, "nan", "nan", 0, 0.0f},
    };
    // Rows run in order on shared cvars, so a row starts from what the one before left. That is
    // why t_scale is set to 5 between the two not-a-number inputs: the second must move it to 0.1
    // again, not find it there.
    for (const Case& c : cases) {
        c.cvar->SetString(c.input);
        SCOPED_TRACE(std::string(c.cvar->GetName()) + " <- " + c.input);
        EXPECT_STREQ(c.cvar->GetString(), c.text);
        EXPECT_EQ(c.cvar->GetInteger(), c.intValue);
        EXPECT_FLOAT_EQ(c.cvar->GetFloat(), c.floatValue);
    }
}

// The inputs have exact binary forms, so no rounding digits can appear in the text. Whole numbers
// lose the point as well: 2.0 gives "2".
TEST_F(CVarSystemTest, FloatTextDropsTrailingZerosAndPoint) {
    EXPECT_STREQ(CVar_FloatText(0.5f).c_str(), "0.5");
    EXPECT_STREQ(CVar_FloatText(2.0f).c_str(), "2");
    EXPECT_STREQ(CVar_FloatText(0.0f).c_str(), "0");
    EXPECT_STREQ(CVar_FloatText(-0.25f).c_str(), "-0.25");
}

TEST_F(CVarSystemTest, SameValueIgnoringCaseChangesNothing) {
    localCVarSystem.SetCVarString("t_name", "hello");
    koCVar* cvar = localCVarSystem.Find("T_NAME");
    ASSERT_NE(cvar, nullptr);
    // Creating the cvar counts as a change, so both its own flag and the system-wide flags are
    // cleared before the set under test.
    cvar->ClearModified();
    localCVarSystem.ClearModifiedFlags(CVF_ALL);
    cvar->SetString("Hello");
    // The first spelling stays, so setting a value that differs in case alone cannot correct its
    // capitals.
    EXPECT_STREQ(cvar->GetString(), "hello");
    EXPECT_FALSE(cvar->IsModified());
    EXPECT_EQ(localCVarSystem.GetModifiedFlags(), 0);
}

TEST_F(CVarSystemTest, SetBeforeDeclarationKeepsValueAndDeclaredDefaultBecomesReset) {
    // Creates the cvar from a plain set before any declaration exists, as a value given early
    // would. Register then has to merge the two: the value 5 survives, while the declaration
    // supplies the type, the flags and the reset value 1.
    localCVarSystem.SetCVarString("t_early", "5");
    koCVar declared("t_early", "1", CVF_INTEGER | CVF_ARCHIVE, "an early cvar");
    localCVarSystem.Register(&declared);
    EXPECT_STREQ(declared.GetString(), "5");
    EXPECT_EQ(declared.GetInteger(), 5);
    EXPECT_EQ(declared.GetFlags() & CVF_CHEAT, 0);
    Run("reset t_early");
    EXPECT_STREQ(declared.GetString(), "1");
}

TEST_F(CVarSystemTest, SecondStaticDeclarationWarnsAboutDifferentDefault) {
    koCVar first("t_twice", "0", CVF_INTEGER, "");
    koCVar second("t_twice", "1", CVF_INTEGER, "");
    localCVarSystem.Register(&first);
    localCVarSystem.Register(&second);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "CVar 't_twice' declared multiple times with different initial value");
    Run("reset t_twice");
    // Read through the first object although the second declared the 1: both declarations share
    // one cvar, and the later default is the one that reset uses.
    EXPECT_EQ(first.GetInteger(), 1);
}

TEST_F(CVarSystemTest, CheatBitFollowsProtectiveFlags) {
    koCVar archived("t_arch", "0", CVF_SYSTEM | CVF_ARCHIVE, "");
    koCVar notCheat("t_notcheat", "0", CVF_SYSTEM | CVF_NOTCHEAT, "");
    koCVar plain("t_plain", "0", CVF_SYSTEM | CVF_INTEGER, "");
    localCVarSystem.Register(&archived);
    localCVarSystem.Register(&notCheat);
    localCVarSystem.Register(&plain);
    EXPECT_EQ(archived.GetFlags() & CVF_CHEAT, 0);
    EXPECT_EQ(notCheat.GetFlags() & CVF_CHEAT, 0);
    // The declaration does not ask for the cheat bit; registration adds it because neither the
    // archive nor the not-cheat flag is there to prevent it.
    EXPECT_NE(plain.GetFlags() & CVF_CHEAT, 0);
}

namespace {

// The test passes this object to nothing, so its declaration can look unused, but the multiplayer
// checks rely on it being alive for the whole test.
class koMultiplayerSession : public koBindingSession {
public:
    bool IsMultiplayer() override { return true; }
};

// Answers from two plain fields, so one object can serve all the cases and change its answers
// between them.
class koScriptedNetworkStatus : public koNetworkStatus {
public:
    bool cheats = false;
    bool client = false;
    bool AreCheatsEnabled() const override { return cheats; }
    bool IsClientActive() const override { return client; }
};

// Prints a mark, which is how the test can tell a command that ran from one that was refused.
void Cheat_f(const koCmdArgs&) {
    common->Printf("cheated\n");
}

}  // namespace

// In a multiplayer game the networking decides what a player may change:
// cheat cvars and commands only while it allows cheats, synced cvars never
// on a client. Without networking nothing is networked and cheats are off.
TEST_F(CVarSystemTest, MultiplayerAsksTheNetworkingBeforeAChange) {
    koMultiplayerSession multiplayer;
    koCVar cheat("t_cheat", "0", CVF_SYSTEM, "");
    koCVar synced("t_synced", "0", CVF_SYSTEM | CVF_NETSYNC, "");
    localCVarSystem.Register(&cheat);
    localCVarSystem.Register(&synced);
    cmdSystemLocal.AddCommand("t_cheatCommand", Cheat_f, CMDF_CHEAT | CMDF_SYSTEM, "");

    koNetworkStatus noNetwork;
    koScriptedNetworkStatus scripted;
    // The global pointer will point at objects local to this test, so it is put back after each
    // line has run and before the results are checked.
    koNetworkStatus* const saved = networkStatus;
    // The cvar a line sets changes exactly when nothing was printed.
    const struct {
        bool scriptedNetwork;
        bool cheats;
        bool client;
        const char* line;
        // Null for the command rows, which change no cvar and are judged by their output alone.
        koCVar* cvar;
        const char* printed;
    } cases[] = {
        {false, false, false, "t_cheat 1", &cheat, "t_cheat cannot be changed in multiplayer.\n"},
        {false, false, false, "t_synced 1", &synced, ""},
        {false, false, false, "t_cheatCommand", nullptr,
         "Command 't_cheatCommand' not valid in multiplayer mode.\n"},
        {true, false, false, "t_cheat 1", &cheat, "t_cheat cannot be changed in multiplayer.\n"},
        {true, true, false, "t_cheat 1", &cheat, ""},
        {true, false, false, "t_cheatCommand", nullptr,
         "Command 't_cheatCommand' not valid in multiplayer mode.\n"},
        {true, true, false, "t_cheatCommand", nullptr, "cheated\n"},
        {true, true, true, "t_synced 1", &synced,
         "t_synced is a synced over the network and cannot be changed on a multiplayer client.\n"},
        {true, false, false, "t_synced 1", &synced, ""},
    };
    for (const auto& c : cases) {
        // Puts both cvars back to 0 under a status that allows cheats and is no client, so the
        // protection being tested cannot hinder the preparation. The case's own answers are set
        // after that, and the output is cleared last.
        networkStatus = &scripted;
        scripted.cheats = true;
        scripted.client = false;
        localCVarSystem.SetCVarString("t_cheat", "0");
        localCVarSystem.SetCVarString("t_synced", "0");
        scripted.cheats = c.cheats;
        scripted.client = c.client;
        networkStatus = c.scriptedNetwork ? static_cast<koNetworkStatus*>(&scripted) : &noNetwork;
        services.common.Clear();
        Run(c.line);
        networkStatus = saved;
        const std::string at = std::string(c.line) + (c.scriptedNetwork ? " networked" : " no network") +
                               (c.cheats ? " cheats" : "") + (c.client ? " client" : "");
        EXPECT_EQ(Printed(), c.printed) << at;
        if (c.cvar != nullptr) {
            // The value was 0 before the line ran, so true means that the change went through.
            // This catches a refusal that prints its message but still sets the value, and a
            // silent refusal.
            EXPECT_EQ(c.cvar->GetBool(), c.printed[0] == '\0') << at;
        }
    }
    cmdSystemLocal.RemoveCommand("t_cheatCommand");
}

// The core library keeps copies of five engine cvars, matched by name in any
// case whichever unit declares the cvar.
TEST_F(CVarSystemTest, LibrarySettingsFollowTheirCvars) {
    // A copy by value of settings that outlive the test. The checks below use EXPECT, which
    // continues after a failure, so the restore at the end is still reached.
    const koLibSettings saved = koLib::settings;
    // On first and then off, so each setting has to follow its cvar in both directions and cannot
    // pass by holding one fixed value.
    for (const char* value : {"1", "0"}) {
        const bool on = value[0] == '1';
        localCVarSystem.SetCVarString("com_binaryRead", value);
        // Uses 2 where the others use 1, because this setting keeps the number itself, not just on
        // or off. The capitals check that the name is matched in any case.
        localCVarSystem.SetCVarString("COM_BINARYWRITE", on ? "2" : "0");
        localCVarSystem.SetCVarString("com_profanity", value);
        localCVarSystem.SetCVarString("developer", value);
        localCVarSystem.SetCVarString("lcp_showFailures", value);
        EXPECT_EQ(koLib::settings.binaryRead, on);
        EXPECT_EQ(koLib::settings.binaryWrite, on ? 2 : 0);
        // The one setting that runs opposite to its cvar: com_profanity at 1 turns the filter off.
        EXPECT_EQ(koLib::settings.profanityFilter, !on);
        EXPECT_EQ(koLib::settings.developer, on);
        EXPECT_EQ(koLib::settings.lcpShowFailures, on);
    }
    koLib::settings = saved;
}

TEST_F(CVarSystemTest, ConsoleLineShowsOrSetsWithoutForce) {
    koCVar readOnly("t_ro", "3", CVF_INTEGER | CVF_READONLY, "a read-only value");
    localCVarSystem.Register(&readOnly);

    // A name alone shows the value, the default and the description; a name with a value tries to
    // set it and respects the read-only flag.
    Run("t_ro");
    EXPECT_EQ(Printed(), "\"t_ro\" is:\"3\"^7 default:\"3\"\n^7a read-only value\n");

    services.common.Clear();
    Run("t_ro 4");
    EXPECT_EQ(Printed(), "t_ro is read only.\n");
    EXPECT_EQ(readOnly.GetInteger(), 3);

    services.common.Clear();
    Run("reset t_ro");
    // The value is already 3, so the silence is the point: reset is not refused as the plain line
    // was.
    EXPECT_EQ(Printed(), "");
}

// The set family and reset force: read-only and start-up cvars take the
// value, the file system's folders among them.
TEST_F(CVarSystemTest, SetAndResetForceReadOnlyAndStartUpCvars) {
    koCVar readOnly("t_ro", "3", CVF_INTEGER | CVF_READONLY, "");
    koCVar initOnly("t_init", "a", CVF_SYSTEM | CVF_INIT, "");
    localCVarSystem.Register(&readOnly);
    localCVarSystem.Register(&initOnly);
    // A reference to the file system's own static cvar, so the checks read the object that the
    // file system uses and not a copy.
    koCVar& savePath = koFileSystemLocal::fs_savepath;
    localCVarSystem.Register(&savePath);
    const char* family[] = {"set", "seta", "sets", "setu", "sett"};
    for (const char* command : family) {
        services.common.Clear();
        // What start-up gave it, the way the command line and the file system do.
        localCVarSystem.SetCVarString("fs_savepath", "/home/save");
        Run((std::string(command) + " t_ro 4").c_str());
        Run((std::string(command) + " t_init b").c_str());
        Run((std::string(command) + " fs_savepath /tmp/x").c_str());
        EXPECT_EQ(Printed(), "") << command;
        EXPECT_EQ(readOnly.GetInteger(), 4) << command;
        EXPECT_STREQ(initOnly.GetString(), "b") << command;
        EXPECT_STREQ(savePath.GetString(), "/tmp/x") << command;
        // The resets also prepare the next command. Each pass must again turn 3 into 4 and a into
        // b, otherwise a command that did nothing would pass on the values left by the one before.
        Run("reset t_ro");
        Run("reset t_init");
        Run("reset fs_savepath");
        EXPECT_EQ(readOnly.GetInteger(), 3) << command;
        EXPECT_STREQ(initOnly.GetString(), "a") << command;
        EXPECT_STREQ(savePath.GetString(), "") << command;
        EXPECT_EQ(Printed(), "") << command;
    }
}

TEST_F(CVarSystemTest, ToggleCyclesNumbersAndStrings) {
    localCVarSystem.SetCVarString("r_x", "0");
    Run("toggle r_x");
    EXPECT_STREQ(localCVarSystem.GetCVarString("r_x"), "1");
    // The message prints the number with six decimals, while the stored text is the trimmed "1".
    EXPECT_EQ(Printed(), "set r_x = 1.000000\n");
    localCVarSystem.SetCVarString("r_x", "0.5");
    Run("toggle r_x");
    // Without arguments anything other than zero goes to 0, so 0.5 does not become 1. With the
    // single argument 4, the toggle goes from 0 to 4.
    EXPECT_STREQ(localCVarSystem.GetCVarString("r_x"), "0");
    Run("toggle r_x 4");
    EXPECT_STREQ(localCVarSystem.GetCVarString("r_x"), "4");

    // With a list, toggle moves to the entry after the current one: b gives c. C matches the last
    // entry in spite of its case and wraps round to a, and z is not in the list, so it starts at
    // a.
    struct {
        const char* before;
        const char* after;
    } cycles[] = {{"b", "c"}, {"C", "a"}, {"z", "a"}};
    for (const auto& c : cycles) {
        localCVarSystem.SetCVarString("t_cycle", c.before);
        Run("toggle t_cycle a b c");
        EXPECT_STREQ(localCVarSystem.GetCVarString("t_cycle"), c.after) << c.before;
    }

    services.common.Clear();
    Run("toggle t_missing");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Toggle_f: cvar \"t_missing\" not found");
}

TEST_F(CVarSystemTest, SetFamilyAddsFlagsWithoutRecomputingCheat) {
    Run("seta t_a 1");
    Run("sets t_s 1");
    koCVar* a = localCVarSystem.Find("t_a");
    koCVar* s = localCVarSystem.Find("t_s");
    ASSERT_TRUE(a && s);
    // For a cvar created by the command itself, seta leaves the archive flag off.
    EXPECT_EQ(a->GetFlags() & CVF_ARCHIVE, 0);
    EXPECT_NE(s->GetFlags() & (CVF_SERVERINFO | CVF_ARCHIVE), 0);
    // The cheat bit is still on after sets has added its flags, and goes off with the next plain
    // set. The order of these checks matters, since that later set changes the flags being read.
    EXPECT_NE(s->GetFlags() & CVF_CHEAT, 0);
    Run("set t_s 2");
    EXPECT_EQ(s->GetFlags() & CVF_CHEAT, 0);
}

TEST_F(CVarSystemTest, RestartDropsCreatedResetsDeclaredKeepsProtected) {
    koCVar declared("t_decl", "1", CVF_INTEGER, "");
    koCVar init("t_init", "1", CVF_INTEGER | CVF_INIT, "");
    localCVarSystem.Register(&declared);
    localCVarSystem.Register(&init);
    declared.SetInteger(7);
    // A direct set from code gets past the start-up flag, which gives the restart a value other
    // than the default to keep.
    init.SetInteger(7);
    localCVarSystem.SetCVarString("t_created", "x");
    // Fetched before the restart, because the name can no longer be found afterwards while the
    // object must still be readable.
    koCVar* created = localCVarSystem.Find("t_created");

    Run("cvar_restart");
    EXPECT_EQ(localCVarSystem.Find("t_created"), nullptr);
    EXPECT_EQ(declared.GetInteger(), 1);
    EXPECT_EQ(init.GetInteger(), 7);
    // Pointers handed out earlier stay readable.
    EXPECT_STREQ(created->GetString(), "x");
    EXPECT_EQ(localCVarSystem.Find("t_decl"), localCVarSystem.Find("T_DECL"));
}

TEST_F(CVarSystemTest, ListCvarsPrintsSortedMatchesCountAndHelp) {
    // Created in reverse order to show that the listing sorts by name. The s_c cvar has to be left
    // out by the search.
    localCVarSystem.SetCVarString("r_b", "2");
    localCVarSystem.SetCVarString("r_a", "1");
    localCVarSystem.SetCVarString("s_c", "3");
    // The pattern reaches the command as two words, r_ and *, and still has to match as r_*. The
    // tests below split "- type" and "- flags" in the same way.
    Run("listCvars r_ *");
    EXPECT_EQ(Printed(),
              "r_a                              ^7\"1\"\n"
              "r_b                              ^7\"2\"\n"
              "\n2 cvars listed\n\n"
              "listCvar [search string]          = list cvar values\n"
              "listCvar -help [search string]    = list cvar descriptions\n"
              "listCvar -type [search string]    = list cvar types\n"
              "listCvar -flags [search string]   = list cvar flags\n");
}

TEST_F(CVarSystemTest, ListCvarsShowsTypesAndFlags) {
    koCVar ranged("t_range", "1", CVF_INTEGER | CVF_SYSTEM | CVF_ARCHIVE, "", 0.0f, 3.0f);
    localCVarSystem.Register(&ranged);
    Run("listCvars - type t_range");
    // Keeps the first line with its newline and leaves out the count and help that follow. If
    // there were no newline, npos + 1 would wrap to 0 and the comparison would fail on an empty
    // string.
    EXPECT_EQ(Printed().substr(0, Printed().find('\n') + 1),
              "t_range                          ^2int ^7[0, 3]\n");
    services.common.Clear();
    Run("listCvars - flags t_range");
    EXPECT_EQ(Printed().substr(0, Printed().find('\n') + 1),
              "t_range                          ^2I ^7SYS        ST          AR MO \n");
}

TEST_F(CVarSystemTest, CreateColumnBreaksAtSpacesAndNewlines) {
    koStr out;
    // The space is character 45, so exactly 44 letters fit before it. The break takes the place of
    // the space: neither line keeps it.
    std::string text = std::string(44, 'a') + " " + "bcd";
    EXPECT_STREQ(koCVarSystemLocal::CreateColumn(text.c_str(), 44, "|", out),
                 (std::string(44, 'a') + "|bcd").c_str());
    // The same output string serves all three calls, so a call has to start it afresh and not
    // append to the previous result.
    EXPECT_STREQ(koCVarSystemLocal::CreateColumn("one\ntwo", 44, "|", out), "one|two");
    // A word longer than the column is cut, never lost.
    EXPECT_STREQ(koCVarSystemLocal::CreateColumn("abcdefgh", 3, "|", out), "abc|def|gh");
}

TEST_F(CVarSystemTest, ServerDictionarySetsExistingCvarsPastTheirProtection) {
    koCVar serverInfo("si_t", "a", CVF_SERVERINFO, "");
    koCVar readOnly("si_ro", "a", CVF_SERVERINFO | CVF_READONLY, "");
    koCVar userArchived("t_userarch", "a", CVF_USERINFO | CVF_ARCHIVE, "");
    koCVar* all[] = {&serverInfo, &readOnly, &userArchived};
    for (koCVar* cvar : all) {
        localCVarSystem.Register(cvar);
    }
    koDict dict;
    dict.Set("si_t", "b");
    dict.Set("si_ro", "b");
    dict.Set("t_userarch", "b");
    // No cvar has this name. The dictionary may set existing cvars but must not create new ones.
    dict.Set("t_nosuch", "b");
    localCVarSystem.SetCVarsFromDict(dict);
    EXPECT_STREQ(serverInfo.GetString(), "b");
    EXPECT_STREQ(readOnly.GetString(), "b");
    // The game's corrected user info reaches the local player's own cvars.
    EXPECT_STREQ(userArchived.GetString(), "b");
    EXPECT_EQ(localCVarSystem.Find("t_nosuch"), nullptr);
}

TEST_F(CVarSystemTest, MoveToDictReusesOneDictionary) {
    localCVarSystem.SetCVarString("t_u", "1", CVF_USERINFO);
    localCVarSystem.SetCVarString("t_s", "2", CVF_SERVERINFO);
    const koDict* first = localCVarSystem.MoveCVarsToDict(CVF_USERINFO);
    const koDict* second = localCVarSystem.MoveCVarsToDict(CVF_SERVERINFO);
    // Both calls return the same dictionary, refilled each time. A caller that needs the first
    // result after a second call has to copy it in between.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->GetNumKeyVals(), 1);
    EXPECT_EQ(second->FindKey("t_u"), nullptr);
    ASSERT_NE(second->FindKey("t_s"), nullptr);
}

// Names whose weighted character sums are all equal: in each block of three
// characters a step up, two down and one up cancels out.
std::vector<std::string> NamesOfOneWeightedSum(int blocks) {
    std::vector<std::string> names{""};
    // Each block makes the list 12 times longer, so four blocks give 12 * 12 * 12 * 12 = 20736
    // names.
    for (int b = 0; b < blocks; b++) {
        std::vector<std::string> longer;
        for (const std::string& name : names) {
            for (int step = 0; step < 12; step++) {
                // Step 0 adds "aza" and step 1 adds "bxb". With weights w, w + 1 and w + 2, the
                // change is w - 2(w + 1) + (w + 2) = 0. The last step, 11, gives "ldl", so the
                // characters stay lower-case letters. The char casts are needed because 'a' + step
                // is an int, which + cannot append to a string.
                longer.push_back(name + char('a' + step) + char('z' - 2 * step) + char('a' + step));
            }
        }
        // The longer names are collected in a second vector because growing the one being looped
        // over would invalidate the loop.
        names.swap(longer);
    }
    return names;
}

TEST_F(CVarSystemTest, NamesThatShareTheirWeightedSumSpreadAndAllRestartInOnePass) {
    EXPECT_EQ(koCVarSystemLocal::NameHash("R_Mode"), koCVarSystemLocal::NameHash("r_mode"));
    const std::vector<std::string> names = NamesOfOneWeightedSum(4);
    // Checks the premise before the costly part: if the weighted sums differed, the spread
    // measured below would prove nothing.
    ASSERT_EQ(koStr::TextHash(names.front().c_str()), koStr::TextHash(names.back().c_str()));
    std::set<int> hashes;
    for (const std::string& name : names) {
        hashes.insert(koCVarSystemLocal::NameHash(name.c_str()));
        // Each cvar holds its own name as its value, so a lookup that lands on the wrong one is
        // caught when the text is compared.
        localCVarSystem.SetCVarString(name.c_str(), name.c_str());
    }
    // More than 20736 - 8 = 20728 different hashes are required, so at most 7 names may repeat a
    // hash already seen.
    EXPECT_GT(hashes.size(), names.size() - 8);
    for (const std::string& name : names) {
        koCVar* cvar = localCVarSystem.Find(name.c_str());
        // ASSERT stops at the first bad name, so one fault does not print thousands of failures.
        ASSERT_NE(cvar, nullptr) << name;
        ASSERT_STREQ(cvar->GetString(), name.c_str());
    }
    // Registered after the thousands of created cvars, so the restart has to drop those before it
    // and still find this one by name in another case.
    koCVar declared("t_decl", "1", CVF_INTEGER, "");
    localCVarSystem.Register(&declared);
    Run("cvar_restart");
    EXPECT_EQ(localCVarSystem.Find(names[names.size() / 2].c_str()), nullptr);
    EXPECT_NE(localCVarSystem.Find("T_DECL"), nullptr);
}
