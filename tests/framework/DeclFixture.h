/*
 * Gives the declaration tests a common world to run in. koDeclTest points the global file system
 * and game at its own members; a test then fills the files with Put or PutFixtures, calls Start to
 * load them and works through decls or Run. The manager is one global object shared by the tests,
 * so TearDown has to empty it before the next test begins.
 */
#ifndef TW_TESTS_FRAMEWORK_DECLFIXTURE_H
#define TW_TESTS_FRAMEWORK_DECLFIXTURE_H

// The declaration manager over the real command and cvar systems, with its
// files in the test file system (which here also lists them) and a game
// module stand-in that records every entity definition it is handed.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/DeclManagerLocal.h"
#include "framework/FileList.h"
#include "framework/Game.h"
#include "library/Dict.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

// Adds edits with moving time stamps, and folder listings, to the files held in memory. Files have
// to go in through Put to look changed to a reload.
class koDeclTestFileSystem : public koTestFileSystem {
public:
    // Goes up by one with each Put, so a rewritten file never keeps its old stamp: the first file
    // gets 1001, its next text 1002 or later.
    int64_t clock = 1000;

    // Sets a file's text and gives it a new time stamp, as an edit on disk does.
    void Put(const std::string& path, const std::string& text) {
        files[path] = text;
        timestamps[path] = ++clock;
    }
    void Remove(const std::string& path) {
        files.erase(path);
        timestamps.erase(path);
    }
    // Every file below a folder of tests/data/framework/decls, by its path there.
    void PutFixtures(const std::string& folder) {
        const std::filesystem::path root = std::filesystem::path(TW_TEST_DATA_DIR) / "framework" / "decls";
        // A folder that does not exist throws here, so a misspelt name fails the test and does not
        // leave it without files.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (entry.is_regular_file()) {
                // Binary mode keeps the line ends as they are, since declaration offsets and
                // lengths count bytes.
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                // The generic form has forward slashes on every platform, which the prefix search
                // in ListFiles depends on.
                Put(std::filesystem::relative(entry.path(), root).generic_string(), text.str());
            }
        }
    }

    // Files directly in the folder with the extension, or its subfolders
    // when the extension is "/"; sorted as the map keeps them.
    koFileList* ListFiles(const char* relativePath, const char* extension, bool, bool, const char*) override {
        // The list belongs to the caller, who gives it back through FreeFileList.
        koFileList* list = new koFileList;
        list->basePath = relativePath;
        // The slash keeps a folder from matching a longer name: "defs" must not list
        // "defs2/a.def".
        const std::string prefix = std::string(relativePath) + "/";
        const std::string ext = extension;
        std::string lastFolder;
        for (const auto& file : files) {
            if (file.first.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            const std::string rest = file.first.substr(prefix.size());
            const size_t slash = rest.find('/');
            if (ext == "/") {
                // Sorted paths keep the files of one subfolder together, so comparing with the
                // last folder is enough to name each once: base/a, base/b, extra/c give base,
                // extra.
                if (slash != std::string::npos && rest.substr(0, slash) != lastFolder) {
                    lastFolder = rest.substr(0, slash);
                    list->list.Append(lastFolder.c_str());
                }
            } else if (slash == std::string::npos && rest.size() >= ext.size() &&
                       rest.compare(rest.size() - ext.size(), ext.size(), ext) == 0) {
                list->list.Append(rest.c_str());
            }
        }
        return list;
    }
    void FreeFileList(koFileList* list) override { delete list; }
};

// Records the dictionaries handed through slot 15, as key/value pairs in order.
class koRecordingGame : public koGame {
public:
    // One entry for each call, in call order. Keys and values are copied, so the record does not
    // depend on the dictionary living on.
    std::vector<std::vector<std::pair<std::string, std::string>>> entityDefs;

    void EntityDefParsed(const koDict* dict) override {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < dict->GetNumKeyVals(); i++) {
            pairs.emplace_back(dict->GetKeyVal(i)->GetKey().c_str(), dict->GetKeyVal(i)->GetValue().c_str());
        }
        entityDefs.push_back(pairs);
    }

    void Init() override {}
    void Shutdown() override {}
    void SetLocalClient(int) override {}
    const koDict* ApplyUserInfo(int, const koDict*, bool, bool) override { return nullptr; }
    const koDict* UserInfoOf(int) override { return nullptr; }
    void PrepareUserInfo() override {}
    void ApplyServerInfo(const koDict&) override {}
    // Returns a reference, so it needs an object that outlives the call; the member below serves
    // for that.
    const koDict& PersistentInfoOf(int) override { return empty; }
    void RestorePersistentInfo(int, const koDict&) override {}
    void StartMap(const char*, koRenderWorld*, koSoundWorld*, bool, bool, int) override {}
    bool RestoreMap(const char*, koRenderWorld*, koSoundWorld*, koFile*) override { return false; }
    void WriteSave(koFile*) override {}
    void EndMap() override {}
    void SpawnClient(int) override {}
    gameFrameResult_t RunTic(const usercmd_t*) override { return gameFrameResult_t{}; }
    bool DrawView(int) override { return false; }
    int OnEscape(koUserInterface**) override { return 0; }
    koUserInterface* StartMenuGui() override { return nullptr; }
    const char* MenuCommand(const char*) override { return nullptr; }
    int AdmitClient(int, const char*, const char*, const char*, char[1024]) override { return 0; }
    void ClientSlotSetUp(int) override {}
    void ClientEntersGame(int) override {}
    void ClientDropped(int) override {}
    void RemoteClientEntered(int) override {}
    void WriteSnapshot(int, int, koBitMsg&, uint8_t*, int) override {}
    bool ConfirmSnapshot(int, int) override { return false; }
    void ServerGameMessage(int, const koBitMsg&) override {}
    void ReadSnapshot(int, int, int, int, int, int, const koBitMsg&) override {}
    bool ApplySnapshot(int, int) override { return false; }
    void ClientGameMessage(int, const koBitMsg&) override {}
    gameFrameResult_t PredictFrame(int, const usercmd_t*) override { return gameFrameResult_t{}; }
    void Reserved34() override {}
    int TimeGroupClock(int) override { return 0; }
    void Reserved36() override {}
    void Reserved37() override {}
    void Reserved38() override {}
    void Reserved39() override {}
    bool DownloadAnswer(const char*, const char*, const char*, char[1024]) override { return false; }

private:
    koDict empty;
};

class koDeclTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    koDeclTestFileSystem fs;
    koRecordingGame recordingGame;
    // The console commands work on this global manager, so a private one would not see them.
    koDeclManagerLocal& decls = declManagerLocal;

    void SetUp() override {
        // The engine and the library each have their own file system pointer, and both must lead
        // to the test's files.
        fileSystem = koLib::fileSystem = &fs;
        realCVars.Start(true);
        savedGame = game;
        game = &recordingGame;
        com_editors = 0;
    }
    void TearDown() override {
        // The manager shuts down while its file system, the recording game and the cvars are still
        // in place.
        decls.Shutdown();
        // The guides are freed apart from the shutdown, along with templates a test appended
        // itself with new.
        decls.guides.DeleteContents(true);
        // A test that stops in the middle of a level load would otherwise leave the flag set for
        // the next one.
        decls.SetInsideLevelLoad(false);
        game = savedGame;
        realCVars.Stop();
    }

    // Starts the manager and forgets what start-up printed.
    void Start() {
        // A test that checks start-up warnings calls decls.Init itself, since the Clear here would
        // drop them.
        decls.Init();
        services.common.Clear();
    }
    // Runs a console command and returns what it printed.
    std::string Run(const char* command) {
        services.common.printed.clear();
        cmdSystemLocal.ExecuteCommandText(command);
        return services.common.printed;
    }
    // Returns null for an unknown name, and neither parses the declaration nor makes a default.
    const koDeclLocal* Body(declType_t type, const char* name) {
        return decls.FindTypeWithoutParsing(type, name, false);
    }
    std::string Text(const koDecl* decl) {
        // GetText writes a terminating zero as well, so the buffer has one byte more than the text
        // and is cut back afterwards.
        std::string text(decl->GetTextLength() + 1, '\0');
        decl->GetText(&text[0]);
        text.resize(decl->GetTextLength());
        return text;
    }

    koGame* savedGame = nullptr;
};

#endif
