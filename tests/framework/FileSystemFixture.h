/*
 * Gives each test a directory tree of its own and a file system that has not been started yet.
 * SetUp makes the folders, points the globals at the real systems, registers the cvars and writes
 * the one pack that start-up needs. The test then adds its files and packs and calls Start, which
 * loads them, so a pack written afterwards needs another start. TearDown shuts down what still
 * runs before it removes the tree. The free functions write packs and loose files and work out the
 * checksum the engine should arrive at.
 */
#ifndef TW_TESTS_FRAMEWORK_FILESYSTEMFIXTURE_H
#define TW_TESTS_FRAMEWORK_FILESYSTEMFIXTURE_H

// The real file system over temporary save, base and CD roots, with the real
// cvar and command systems and the recording common object; plus a small pk4
// writer built on minizip's zip API.

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/FileSystemLocal.h"
#include "library/Checksum.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

struct koTestMember {
    std::string name;  // a name ending in '/' is a folder record
    std::string data;
    bool deflate = true;
};

// Writes a pk4 with the members in the given order.
inline void WritePk4(const std::string& path, const std::vector<koTestMember>& members) {
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    // APPEND_STATUS_CREATE begins a new archive, so a test can write pak000.pk4 again to replace
    // the one from SetUp.
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    // A failed ASSERT leaves this function only. The calling test goes on with the failure
    // recorded.
    ASSERT_NE(zf, nullptr) << path;
    for (const koTestMember& m : members) {
        zip_fileinfo info = {};
        // Empty data is stored even when deflate is set, with 0 as zip's method number for stored
        // members.
        const int method = m.deflate && !m.data.empty() ? Z_DEFLATED : 0;
        ASSERT_EQ(zipOpenNewFileInZip(zf, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                      method ? Z_DEFAULT_COMPRESSION : 0),
                  ZIP_OK);
        if (!m.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zf, m.data.data(), static_cast<unsigned>(m.data.size())), ZIP_OK);
        }
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

// The pack checksum worked out apart from the engine: zlib's CRC-32 of every
// non-empty member, in directory order, through the library's folded MD4.
inline int ExpectedPackChecksum(const std::vector<koTestMember>& members) {
    std::vector<unsigned int> crcs;
    for (const koTestMember& m : members) {
        if (!m.data.empty()) {
            crcs.push_back(static_cast<unsigned int>(
                crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
        }
    }
    // Each CRC counts as 4 bytes in the machine's own order: two non-empty members give 8 bytes,
    // none gives a length of 0.
    return static_cast<int>(MD4_BlockChecksum(crcs.data(), static_cast<int>(4 * crcs.size())));
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Tests use this to
// see that nothing was written.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class koFileSystemFixture : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override {
        char pattern[] = "/tmp/tw_fs_XXXXXX";
        char real[4096];
        // mkdtemp fills in the X letters of pattern. realpath takes out symbolic links, so root
        // has the form in which getcwd would report the folder.
        root = realpath(mkdtemp(pattern), real) ? real : pattern;
        save = root + "/save";
        base = root + "/install";
        cd = root + "/cd";
        std::system(("mkdir -p " + save + "/base " + base + "/base " + cd + "/base").c_str());
        char here[1024];
        savedCwd = getcwd(here, sizeof(here)) ? here : "/";
        chdir(cd.c_str());

        savedCmdSystem = cmdSystem;
        cmdSystem = &cmdSystemLocal;
        fileSystem = koLib::fileSystem = &fileSystemLocal;
        realCVars.Start();
        koCVar* const cvars[] = {
            &koFileSystemLocal::fs_restrict,
            &koFileSystemLocal::fs_debug,
            &koFileSystemLocal::fs_copyfiles,
            &koFileSystemLocal::fs_basepath,
            &koFileSystemLocal::fs_homepath,
            &koFileSystemLocal::fs_savepath,
            &koFileSystemLocal::fs_cdpath,
            &koFileSystemLocal::fs_game,
            &koFileSystemLocal::fs_game_base,
            &koFileSystemLocal::fs_caseSensitiveOS,
            &koFileSystemLocal::fs_searchAddons,
            &koFileSystemLocal::fs_validateOfficialPaks,
        };
        for (koCVar* cvar : cvars) {
            localCVarSystem.Register(cvar);
        }
        Set("fs_basepath", base.c_str());
        Set("fs_savepath", save.c_str());
        // With the check on, start-up stops unless the official packs are there, and this tree
        // holds pak000.pk4 alone.
        Set("fs_validateOfficialPaks", "0");
        // The base path is only believed when it holds one of the known pack names.
        WritePk4(base + "/base/pak000.pk4", {{"default.cfg", "// defaults\n"}});
    }

    void TearDown() override {
        if (fileSystemLocal.IsInitialized()) {
            fileSystemLocal.Shutdown(false);
        }
        // The working directory lies inside the tree that is about to be deleted, so it is left
        // first.
        chdir(savedCwd.c_str());
        realCVars.Stop();
        cmdSystem = savedCmdSystem;
        std::system(("rm -rf " + root).c_str());
    }

    void Set(const char* name, const char* value) { cvarSystem->SetCVarString(name, value); }

    // Starts the file system and forgets what start-up printed.
    void Start() {
        // Clear drops the warnings too. A test that wants to see those of start-up has to call
        // Init itself.
        fileSystemLocal.Init();
        startupText = services.common.printed;
        services.common.Clear();
    }

    std::string Printed() {
        std::string text = services.common.printed;
        services.common.Clear();
        return text;
    }

    // Any negative length becomes "<missing>", so a damaged or refused pack member looks the same
    // as an absent file. The text is built from the length because the bytes may contain zeros.
    std::string ReadAll(const char* relativePath) {
        void* buffer = nullptr;
        int len = fileSystemLocal.ReadFile(relativePath, &buffer, nullptr);
        if (len < 0) {
            return "<missing>";
        }
        std::string text(static_cast<const char*>(buffer), static_cast<size_t>(len));
        fileSystemLocal.FreeFile(buffer);
        return text;
    }

    std::string root, save, base, cd, savedCwd, startupText;
    koCmdSystem* savedCmdSystem = nullptr;
};

#endif
