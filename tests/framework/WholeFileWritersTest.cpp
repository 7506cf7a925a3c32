// Reports and debug files that the programs write whole: when the write fails
// (a full disk), the last file of that name stays as it was, no temporary
// file is left beside it, and the failure is told where the writer has a
// message for it, and not where it is meant to be silent.

#include <functional>
#include <string>

#include "framework/CommonLocal.h"
#include "framework/File.h"
#include "library/Lib.h"
#include "library/Str.h"
#include "library/Timer.h"
#include "renderer/Image.h"
#include "renderer/MemInfo.h"
#include "renderer/ModelManager.h"
#include "support/TestServices.h"
#include "tools/mapcompiler/Brush.h"

namespace {

class WholeFileWritersTest : public koServicesTest {
protected:
    void TearDown() override { commonLocal.ClearWarnings(""); }
};

TEST_F(WholeFileWritersTest, AFailedWriteKeepsTheLastFileAndSaysWhatItsWriterSays) {
    const struct {
        const char* file;
        std::function<void()> write;
        const char* error;  // the error raised, or empty for none
    } cases[] = {
        {"warnings.txt",
         [] {
             commonLocal.ClearWarnings("a test");
             commonLocal.Warning("something odd");
             commonLocal.DumpWarnings();
         },
         ""},
        {"mem_images.txt",
         [] {
             MemInfo_t info;
             info.filebase = "mem";
             globalImages->PrintMemInfo(&info);
         },
         ""},
        {"mem_models.txt",
         [] {
             koRenderModelManager* const saved = renderModelManager;
             R_InstallModelManager();
             MemInfo_t info;
             info.filebase = "mem";
             renderModelManager->PrintMemInfo(&info);
             renderModelManager = saved;
         },
         ""},
        {"Timings/output.txt", [] { wyTimingCollection().OutputToFile(); }, ""},
        {"brushes.map", [] { WriteBspBrushMap("brushes.map", nullptr); }, "Can't write brushes.map\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Written whole, the file takes its name.
        services.files.files.clear();
        services.common.Clear();
        c.write();
        ASSERT_EQ(services.files.files.size(), 1u);
        const std::string whole = services.files.files[c.file];
        ASSERT_FALSE(whole.empty());

        services.files.files[c.file] = "the last one";
        services.files.failWrittenFiles = true;
        std::string error;
        try {
            c.write();
        } catch (const koException&) {
            error = services.common.errors.empty() ? "" : services.common.errors.back();
        }
        services.files.failWrittenFiles = false;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings[0];
        EXPECT_EQ(services.files.files.size(), 1u) << "a temporary file was left";
        EXPECT_EQ(services.files.files[c.file], "the last one");
    }
}

}  // namespace
