#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/CmdSystem.h"
#include "library/math/Math.h"
#include "renderer/GLConfig.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/frontend/RenderSystem_shots.h"
#include "renderer/gl/GLState.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"
#include "support/Xvfb.h"
#include "sys/linux/glimp.h"

namespace {

// A session whose screen is one flat colour per tile, drawn straight into
// the back buffer the shot reads back.
class koTileSession : public koBindingSession {
public:
    std::vector<std::pair<int, int>> tiles;
    void UpdateScreen(bool) override {
        // Offsets are zero or negative: with a 61 wide window an offset of -61 gives column 1.
        const int column = -tr.tileOffset[0] / glConfig.vidWidth;
        const int row = -tr.tileOffset[1] / glConfig.vidHeight;
        tiles.emplace_back(tr.tileOffset[0], tr.tileOffset[1]);
        glDrawBuffer(GL_BACK);
        // Column sets red, row sets green: 50 for the first and 150 for the second. Blue is 7
        // throughout, which shows up a wrong byte order.
        glClearColor((column * 100 + 50) / 255.0f, (row * 100 + 50) / 255.0f, 7 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
};

class ScreenshotGLTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        koMath::Init();
        std::memset(&glConfig, 0, sizeof(glConfig));
        TW_REQUIRE_XVFB();
        glimpParms_t parms = {};
        // 3 x 61 bytes is not a multiple of 4: rows are read at the padded stride
        parms.width = 61;
        parms.height = 48;
        ASSERT_TRUE(GLimp_Init(parms)) << services.common.printed;
        opened = true;
        KeepThreadLocalLibrariesLoaded();
        ASSERT_TRUE(R_LoadGLEntryPoints());
        glConfig.vidWidth = 61;
        glConfig.vidHeight = 48;
        glConfig.isInitialized = true;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp was skipped or stopped early, so GL is touched
        // only if the window was opened.
        if (opened) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            GLimp_Shutdown();
        }
        std::memset(&glConfig, 0, sizeof(glConfig));
        cvars.Stop();
    }
    koRealCVars cvars;
    bool opened = false;
};

TEST_F(ScreenshotGLTest, LargePicturesAreReadInTiles) {
    koTileSession session;
    ASSERT_TRUE(R_TakeScreenshot(100, 70, "screenshots/big.tga", 1, nullptr));

    // two columns (61 and 39 wide) by two rows (48 and 22 high)
    const std::vector<std::pair<int, int>> tiles = {{0, 0}, {0, -48}, {-61, 0}, {-61, -48}};
    EXPECT_EQ(session.tiles, tiles);
    // The tile state and the window size are globals and must be back at their normal values after
    // the shot.
    EXPECT_EQ(tr.tileOffset[0], 0);
    EXPECT_EQ(tr.tileTargetSize[0], 0);
    EXPECT_EQ(glConfig.vidWidth, 61);

    const std::string& file = services.files.files["screenshots/big.tga"];
    // An 18 byte TGA header and three bytes per pixel without row padding: 18 + 21000 = 21018
    // bytes.
    ASSERT_EQ(file.size(), 18u + 100 * 70 * 3);
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    // Header fields of TGA: type 2 is uncompressed true colour, the sizes are stored low byte
    // first, and descriptor 0 puts the first row at the bottom.
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[12] | b[13] << 8, 100);
    EXPECT_EQ(b[14] | b[15] << 8, 70);
    EXPECT_EQ(b[16], 24);
    EXPECT_EQ(b[17], 0);
    // Two opposite corners of each of the four tiles, so an error of one pixel at a seam is seen.
    const int points[][2] = {{0, 0}, {60, 47}, {61, 0}, {99, 47}, {0, 48}, {60, 69}, {61, 48}, {99, 69}};
    for (const auto& p : points) {
        // Point 61,48 starts at byte 18 + 4861 * 3 = 14601 and must hold 7, 150, 150.
        const unsigned char* px = b + 18 + (p[1] * 100 + p[0]) * 3;
        const int column = p[0] / 61;
        const int row = p[1] / 48;
        EXPECT_EQ(px[0], 7) << p[0] << "," << p[1];  // blue first
        EXPECT_EQ(px[1], row * 100 + 50) << p[0] << "," << p[1];
        EXPECT_EQ(px[2], column * 100 + 50) << p[0] << "," << p[1];
    }
}

TEST_F(ScreenshotGLTest, BlendsAverageAndTheCommandNamesTheShot) {
    koTileSession session;
    // The first number is taken, so the command has to move on to shot00002.
    services.files.files["screenshots/shot00001.tga"] = "taken";
    R_InitCommands();
    // A 30 by 20 picture fits in one tile, so the number of screen updates equals the number of
    // blends.
    cmdSystem->BufferCommandText(EXEC_NOW, "screenshot 30 20 1000");
    // blends are clamped to 256, each a full read
    EXPECT_EQ(session.tiles.size(), 256u);
    EXPECT_NE(services.common.printed.find("Wrote screenshots/shot00002.tga\n"), std::string::npos)
        << services.common.printed;
    const std::string& file = services.files.files["screenshots/shot00002.tga"];
    ASSERT_EQ(file.size(), 18u + 30 * 20 * 3);
    // Byte 2 of a pixel is red. Averaging 256 equal frames must give back exactly 50.
    EXPECT_EQ(static_cast<unsigned char>(file[18 + 2]), 50);
    EXPECT_FALSE(cvarSystem->GetCVarBool("r_jitter"));
    EXPECT_TRUE(cvarSystem->GetCVarBool("r_useScissor"));
}

// A given name is used as it is; view notes go beside the game's working
// data, other pictures below the save path.
TEST_F(ScreenshotGLTest, GivenNamesAreKeptAndViewNotesGoToTheWorkingFolder) {
    koTileSession session;
    R_InitCommands();
    const struct {
        const char* name;
        const char* base;
    } cases[] = {{"pic.tga", "fs_savepath"}, {"notes/viewnote_3.tga", "fs_cdpath"}};
    for (const auto& c : cases) {
        // Cleared for each case because the whole printed text is compared.
        services.common.printed.clear();
        cmdSystem->BufferCommandText(EXEC_NOW, (std::string("screenshot ") + c.name).c_str());
        EXPECT_EQ(services.common.printed, std::string("Wrote ") + c.name + "\n");
        // Without a size on the command line the picture has the window's size.
        EXPECT_EQ(services.files.files[c.name].size(), 18u + 61 * 48 * 3) << c.name;
        EXPECT_EQ(services.files.writeBases[c.name], c.base);
    }
}

}  // namespace
