// The main menu's command text and the state it is filled with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/SessionFixture.h"
#include "library/Lib.h"

namespace {

class SessionMainMenuTest : public koSessionTest {
protected:
    koRecordingUserInterface* menu = nullptr;

    void SetUp() override {
        koSessionTest::SetUp();
        Start();
        menu = Gui("guis/mainmenu.gui");
        sess->activeGui = menu;
    }
    void Run(const char* text) { sess->HandleMainMenuCommands(text); }
    std::vector<std::string> Played() const {
        return static_cast<koRecordingSoundWorld*>(sess->menuSoundWorld)->played;
    }
};

TEST_F(SessionMainMenuTest, WordsGoToTheGameUnlessThePageOrTheModelListTakesThem) {
    log->clear();
    // The ";" after "click_modelList" is left for the next word.
    Run("deleteGame modelscan click_modelList ; chatdone foo");
    EXPECT_EQ(CountPrefix("MenuCommand"), 3);
    EXPECT_EQ(Count("MenuCommand ;"), 1);
    EXPECT_EQ(Count("MenuCommand chatdone"), 1);
    EXPECT_EQ(Count("MenuCommand foo"), 1);
}

TEST_F(SessionMainMenuTest, PlayTakesAChannelOnlyFromOneCharacter) {
    Run("play 3 menu/click play menu/long music menu/theme play");
    EXPECT_EQ(Played(), (std::vector<std::string>{"menu/click@3", "menu/long@1", "menu/theme@2"}));
}

TEST_F(SessionMainMenuTest, BindNeedsBothArgumentsAndOtherwiseReadsOn) {
    log->clear();
    // "bind 5" lacks its binding: "5" is then read as the next command word.
    Run("bind 5");
    EXPECT_EQ(Count("MenuCommand bind"), 1);
    EXPECT_EQ(Count("MenuCommand 5"), 1);
}

TEST_F(SessionMainMenuTest, SkinsMarkTheLastMatchingEntry) {
    cvarSystem->SetCVarString("mod_validSkins", "red;Blue;green");
    cvarSystem->SetCVarString("ui_skin", "blue");
    sess->SetMainMenuSkin();
    for (int i = 1; i <= 4; i++) {
        EXPECT_EQ(menu->state.GetInt(va("skin%i", i)), i == 2 ? 1 : 0) << i;
    }
    cvarSystem->SetCVarString("mod_validSkins", "");
    menu->state.Clear();
    sess->SetMainMenuSkin();
    EXPECT_EQ(menu->state.GetInt("skin1"), 1);
    EXPECT_FALSE(menu->state.FindKey("skin2") != nullptr);
}

TEST_F(SessionMainMenuTest, FillingTheMenuSetsItsKeys) {
    sess->SetMainMenuGuiVars();
    EXPECT_STREQ(menu->state.GetText("serverlist_sel_0"), "-1");
    EXPECT_STREQ(menu->state.GetText("inGame"), "0");
    EXPECT_STREQ(menu->state.GetText("browser_levelshot"), "guis/assets/loading/thumbs/nothing");
    EXPECT_STREQ(menu->state.GetText("driver_prompt"), "1");
    EXPECT_STREQ(menu->state.GetText("modsList_sel_0"), "-1");
    // Without a sound device the audio page says so.
    EXPECT_STREQ(menu->state.GetText("openAL"), "0");
    EXPECT_STREQ(menu->state.GetText("device_name"), "");
    ASSERT_FALSE(menu->namedEvents.empty());
    EXPECT_EQ(menu->namedEvents.back(), "UpdateOptions");
}

TEST_F(SessionMainMenuTest, StartGameChecksTheMapAndShowsTheIntro) {
    menu->state.Set("skill", "2");
    standIns->gameModule.persistent.Set("health", "100");  // the new map's automatic save may be made
    // A name that climbs out of the maps folder fails as a missing map.
    EXPECT_THROW(Run("startGame ../x"), koException);
    EXPECT_EQ(hookCommon.errors.back().rfind("couldn't load maps/", 0), 0u) << hookCommon.errors.back();
    EXPECT_FALSE(sess->mapLoaded);
    standIns->render.world.loadable.push_back("maps/t2");
    Run("startGame t2");
    EXPECT_TRUE(sess->mapLoaded);
    // a map named as its file, with folder and extension
    standIns->render.world.loadable.push_back("maps/game/site1");
    Run("startGame game/site1.map");
    EXPECT_STREQ(sess->GetCurrentMapName(), "maps/game/site1");
    EXPECT_EQ(cvarSystem->GetCVarInteger("g_skill"), 2);
    EXPECT_EQ(sess->activeGui, Gui("guis/intro.gui"));
}

TEST_F(SessionMainMenuTest, VideoSpecChangesTellTheGui) {
    cvarSystem->SetCVarInteger("com_machineSpec", 0);
    Run("video high");
    EXPECT_EQ(cvarSystem->GetCVarInteger("com_machineSpec"), 2);
    EXPECT_STREQ(menu->state.GetText("com_machineSpec"), "2");
    menu->namedEvents.clear();
    Run("video restart");
    ASSERT_FALSE(menu->namedEvents.empty());
    EXPECT_EQ(menu->namedEvents[0], "cvar write render");
}

}  // namespace
