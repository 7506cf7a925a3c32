#ifndef TW_TESTS_FRAMEWORK_SESSIONFIXTURE_H
#define TW_TESTS_FRAMEWORK_SESSIONFIXTURE_H

// A fresh session over recording stand-ins, the real cvar, command and
// declaration systems and the test file system. Time is fed by hand: the
// tic counter stays where a test puts it, so no frame ever waits.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CommonLocal.h"
#include "framework/DeclFixture.h"
#include "framework/SessionLocal.h"
#include "support/SessionStandIns.h"

// The common stand-in whose reduced engine frame runs a test's hook, as a
// waiting message box needs.
class koFrameHookCommon : public koTestCommon {
public:
    std::function<void()> onGUIFrame;
    int guiFrames = 0;
    void GUIFrame(bool, bool) override {
        guiFrames++;
        if (onGUIFrame) {
            onGUIFrame();
        }
    }
};

class koSessionTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    koDeclTestFileSystem fs;
    koFrameHookCommon hookCommon;
    std::unique_ptr<koSessionStandIns> standIns;
    std::unique_ptr<koSessionLocal> sess;
    koCallLog* log = nullptr;

    void SetUp() override {
        savedCommon = common;
        common = koLib::common = &hookCommon;
        fileSystem = koLib::fileSystem = &fs;
        realCVars.Start(true);
        standIns.reset(new koSessionStandIns);
        log = &standIns->log;
        cvarSystem->SetCVarString("com_activeGameModule", "game");
        declManagerLocal.Init();
        com_ticNumber.store(0);
        com_frameTime = 0;
        com_editorActive = false;
        savedSession = session;
        sess.reset(new koSessionLocal);
        session = sess.get();
    }

    void TearDown() override {
        sess->Shutdown();
        session = savedSession;
        sess.reset();
        declManagerLocal.Shutdown();
        declManagerLocal.guides.DeleteContents(true);
        declManagerLocal.SetInsideLevelLoad(false);
        standIns.reset();
        realCVars.Stop();
        com_ticNumber.store(0);
        common = koLib::common = savedCommon;
    }

    // Starts the session and forgets what start-up logged and printed.
    void Start() {
        sess->Init();
        log->clear();
        hookCommon.Clear();
    }

    // Map declarations the decl manager reads from "def/maps.def".
    void PutMapDefs(const std::string& text) {
        fs.Put("def/maps.def", text);
        declManagerLocal.RegisterDeclFolder("def", ".def", DECL_MAPDEF);
    }

    // A map whose world file loads, then a new game on it.
    void StartMap(const char* name = "t") {
        standIns->render.world.loadable.push_back(std::string("maps/") + name);
        sess->StartNewGame(name, true);
    }

    // Runs one frame with the tic counter at `tic`.
    void FrameAt(int tic) {
        com_ticNumber.store(tic);
        sess->Frame();
    }

    int Count(const std::string& entry) const {
        return static_cast<int>(std::count(log->begin(), log->end(), entry));
    }
    int CountPrefix(const std::string& prefix) const {
        return static_cast<int>(std::count_if(log->begin(), log->end(), [&](const std::string& e) {
            return e.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    koRecordingUserInterface* Gui(const char* path) { return standIns->ui.Gui(path); }

    koCommon* savedCommon = nullptr;
    koSession* savedSession = nullptr;
};

#endif
