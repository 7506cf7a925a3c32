#ifndef TW_TESTS_GUI_GAMEFIXTURE_H
#define TW_TESTS_GUI_GAMEFIXTURE_H

// A GUI holding one arcade game window, with real cvars, a recording sound
// world and a count in the GUI state of every named event the game raises.

#include <string>
#include <vector>

#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"

class koGameTest : public koGuiTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        // Restores read the records of the current save version.
        session_.saveVersion = 114;
        guiGameSoundWorld = &world;
        bed.ui.SetSourceFile("guis/game.gui");
    }
    void TearDown() override {
        guiGameSoundWorld = nullptr;
        cvars.Stop();
    }

    // Parses `Desktop { <events> <keyword> G { body } }` and returns G.
    koWindow* Load(const char* keyword, const std::string& body, const std::vector<std::string>& events) {
        std::string text = "Desktop { ";
        for (const std::string& e : events) {
            bed.ui.GetStateDict().Set(e.c_str(), "0");
            text += "onNamedEvent " + e + " { inc \"gui::" + e + "\" \"1\" ; } ";
        }
        text += std::string(keyword) + " G { " + body + " } }";
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "game.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        desktop->Parse(&src, false);
        desktop->FixupParms();
        return desktop->ChildCount() > 0 ? desktop->children[0] : nullptr;
    }

    std::string State(const char* key) { return bed.ui.GetStateDict().GetText(key); }
    int Count(const char* eventName) { return bed.ui.GetStateDict().GetInt(eventName, "0"); }

    static std::string Save(koWindow* w) {
        koTestFile file("save", "", true);
        w->WriteToSaveGame(&file);
        return file.data;
    }
    // Bytes of the plain window record that every game's record starts with.
    static size_t WindowRecordSize(koWindow* w) {
        koTestFile file("save", "", true);
        w->koWindow::WriteToSaveGame(&file);
        return file.data.size();
    }
    static void Restore(koWindow* w, const std::string& bytes) {
        koTestFile file("save", bytes, false);
        w->ReadFromSaveGame(&file);
    }

    koRealCVars cvars;
    koBindingSession session_;
    koCallLog log;
    koRecordingSoundWorld world{"game", &log};
    koWindow* desktop = nullptr;
};

#endif
