#ifndef TW_TESTS_SUPPORT_GUITESTSUPPORT_H
#define TW_TESTS_SUPPORT_GUITESTSUPPORT_H

// What every GUI test shares: materials made on demand by name, a font
// filled in code, and a bench that owns a recording render system, a device
// context and a user interface whose clock the test sets.
//
// The test font: every glyph of every size has advance 10, image 8 x 10,
// top 8, glyph scale 1, and sits in cell (c % 16, c / 16) of a 16 x 16
// sheet, so the recorded quads can be read back as text.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/DeviceContext.h"
#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "support/RecordingRenderSystem.h"

class koWindow;

constexpr int TEST_GLYPH_ADVANCE = 10;
constexpr int TEST_GLYPH_HEIGHT = 10;
constexpr int TEST_GLYPH_WIDTH = 8;
constexpr int TEST_GLYPH_TOP = 8;

// Materials are opaque tokens named by the text they were found with.
class koTestGuiMaterials : public koGuiMaterials {
public:
    koTestGuiMaterials();
    ~koTestGuiMaterials() override;
    koTestGuiMaterials(const koTestGuiMaterials&) = delete;
    koTestGuiMaterials& operator=(const koTestGuiMaterials&) = delete;

    const koMaterial* Find(const char* name) override;
    void SetSort(const koMaterial* material, float sort) override { sorts[material] = sort; }
    bool IsDefaulted(const koMaterial* material) override { return defaulted.count(NameOf(material)) != 0; }
    // Named as found, less a file extension, as declarations are.
    const char* Name(const koMaterial* material) override;
    int ImageWidth(const koMaterial* material) override;
    int ImageHeight(const koMaterial* material) override;
    int CinematicLength(const koMaterial* material) override;
    void UpdateCinematic(const koMaterial* material, int time) override {
        cinematicCalls.push_back("update " + NameOf(material) + " " + std::to_string(time));
    }
    void ResetCinematicTime(const koMaterial* material, int time) override {
        cinematicCalls.push_back("reset " + NameOf(material) + " " + std::to_string(time));
    }
    void UploadScratch(const koMaterial* material, const unsigned char* rgba, int width,
                       int height) override {
        uploadedTo = NameOf(material);
        uploaded.assign(rgba, rgba + width * height * 4);
    }

    // The name a material was found with ("" for null or unknown pointers).
    std::string NameOf(const koMaterial* material) const;

    std::map<const koMaterial*, float> sorts;
    std::map<std::string, std::pair<int, int>> imageSizes;  // by name; 0 x 0 when missing
    std::map<std::string, bool> defaulted;                  // names whose declaration failed
    std::map<std::string, int> cinematicLengths;            // by name; 0 when missing
    std::vector<std::string> cinematicCalls;                // "update <name> <time>", "reset <name> <time>"
    std::string uploadedTo;                                 // the material of the last UploadScratch
    std::vector<unsigned char> uploaded;                    // its RGBA pixels

private:
    std::deque<std::string> names;
    std::map<const koMaterial*, std::string> declaredNames;  // what Name last gave
    koGuiMaterials* saved;
};

// Fills a font record with the test font; the material of every glyph is
// the one found as "fonts/test".
bool FillTestFont(const char* fontName, fontInfoEx_t& font);

class koGuiTestBed {
public:
    // A device context over a renderer screen of width x height, with the
    // test font registered.
    koGuiTestBed(int width = 640, int height = 480);
    ~koGuiTestBed();
    koGuiTestBed(const koGuiTestBed&) = delete;
    koGuiTestBed& operator=(const koGuiTestBed&) = delete;

    // Changes the renderer's screen and maps the canvas anew.
    void SetScreen(int width, int height);
    // GUI time in milliseconds, and the tic counter that drives the cursor
    // blink (even multiples of 32 show it).
    void SetTime(int msec) { ui.SetTime(msec); }
    void SetTic(int tic);
    // Makes a window of this user interface; the first becomes the desktop.
    koWindow* MakeWindow(const char* name, koWindow* parent = nullptr);
    const koMaterial* Material(const char* name) { return materials.Find(name); }

    koRecordingRenderSystem renderer;
    koTestGuiMaterials materials;
    koDeviceContext dc;
    koUserInterfaceLocal ui;
};

#endif
