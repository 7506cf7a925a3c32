/*
 * Stands in for the parts a GUI needs in a test. A material is the address of its name string in a
 * registry that installs itself in the global guiMaterials, so the GUI code's lookups land there
 * and the name can be read back from the pointer. The bed sets screen size and font filler before
 * it starts the device context, then gives that context to the user interface and to the windows
 * it makes.
 */
#include "support/GuiTestSupport.h"

#include <cstring>

#include "framework/CommonLocal.h"
#include "gui/Window.h"
#include "library/math/Math.h"

koTestGuiMaterials::koTestGuiMaterials() : saved(guiMaterials) {
    guiMaterials = this;
}

koTestGuiMaterials::~koTestGuiMaterials() {
    guiMaterials = saved;
}

// A null or empty name becomes "_emptyName". The pointer given out is the address of the string
// inside the deque, which push_back does not move, so tokens stay good as names are added; a
// vector would break them.
const koMaterial* koTestGuiMaterials::Find(const char* name) {
    const std::string key = name != nullptr && name[0] != '\0' ? name : "_emptyName";
    for (const std::string& n : names) {
        if (n == key) {
            return reinterpret_cast<const koMaterial*>(&n);
        }
    }
    names.push_back(key);
    return reinterpret_cast<const koMaterial*>(&names.back());
}

// Only compares addresses and does not read through the pointer, so null or a foreign pointer
// gives "".
std::string koTestGuiMaterials::NameOf(const koMaterial* material) const {
    for (const std::string& n : names) {
        if (reinterpret_cast<const koMaterial*>(&n) == material) {
            return n;
        }
    }
    return "";
}

// Cuts at the last dot unless a slash follows it: "guis/x.tga" gives "guis/x", while "guis/a.b/c"
// stays whole. The text is kept in declaredNames so that the returned pointer outlives the call;
// the next call for the same material writes it again.
const char* koTestGuiMaterials::Name(const koMaterial* material) {
    std::string name = NameOf(material);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
        name.erase(dot);
    }
    return declaredNames[material] = name, declaredNames[material].c_str();
}

int koTestGuiMaterials::ImageWidth(const koMaterial* material) {
    auto it = imageSizes.find(NameOf(material));
    return it != imageSizes.end() ? it->second.first : 0;
}

int koTestGuiMaterials::CinematicLength(const koMaterial* material) {
    const auto it = cinematicLengths.find(NameOf(material));
    return it != cinematicLengths.end() ? it->second : 0;
}

int koTestGuiMaterials::ImageHeight(const koMaterial* material) {
    auto it = imageSizes.find(NameOf(material));
    return it != imageSizes.end() ? it->second.second : 0;
}

static void FillSize(fontInfo_t& size, const koMaterial* material) {
    size.glyphScale = 1.0f;
    for (int c = 0; c < GLYPHS_PER_FONT; c++) {
        glyphInfo_t& g = size.glyphs[c];
        g.height = TEST_GLYPH_HEIGHT;
        g.top = TEST_GLYPH_TOP;
        g.bottom = 0;
        g.pitch = 0;
        g.advance = TEST_GLYPH_ADVANCE;
        g.imageWidth = TEST_GLYPH_WIDTH;
        g.imageHeight = TEST_GLYPH_HEIGHT;
        // Character 65 falls in column 1, row 4, so s is 0.0625 and t is 0.25.
        g.s = static_cast<float>(c % 16) / 16.0f;
        g.t = static_cast<float>(c / 16) / 16.0f;
        g.s2 = g.s + 0.0625f;
        g.t2 = g.t + 0.0625f;
        g.glyph = material;
        std::memset(g.materialName, 'x', sizeof(g.materialName));  // unterminated on purpose
    }
    std::memset(size.name, 'n', sizeof(size.name));
}

bool FillTestFont(const char*, fontInfoEx_t& font) {
    const koMaterial* material = guiMaterials->Find("fonts/test");
    FillSize(font.fontInfoSmall, material);
    FillSize(font.fontInfoMedium, material);
    FillSize(font.fontInfoLarge, material);
    font.maxHeight = font.maxHeightSmall = font.maxHeightMedium = font.maxHeightLarge = TEST_GLYPH_HEIGHT;
    font.maxWidth = font.maxWidthSmall = font.maxWidthMedium = font.maxWidthLarge = TEST_GLYPH_ADVANCE;
    return true;
}

koGuiTestBed::koGuiTestBed(int width, int height) {
    renderer.screenWidth = width;
    renderer.screenHeight = height;
    renderer.fontFiller = FillTestFont;
    com_ticNumber = 0;
    koMath::Init();  // the fly-in's square root uses the seeded table
    dc.Init();
    ui.SetDeviceContext(&dc);
    renderer.Clear();
}

koGuiTestBed::~koGuiTestBed() {
    // The desktop is let go while the device context still runs. After this body the members go in
    // reverse order, ui first, and materials puts the old guiMaterials back after dc is gone.
    ui.SetDesktop(nullptr);
    dc.Shutdown();
}

void koGuiTestBed::SetScreen(int width, int height) {
    renderer.screenWidth = width;
    renderer.screenHeight = height;
    dc.SetSize(dc.VirtualWidth(), dc.VirtualHeight());
}

void koGuiTestBed::SetTic(int tic) {
    com_ticNumber = tic;
}

koWindow* koGuiTestBed::MakeWindow(const char* name, koWindow* parent) {
    koWindow* win = new koWindow(&dc, &ui);
    win->SetName(name);
    if (parent != nullptr) {
        parent->AddChildWindow(win);
    } else {
        // Each call without a parent hands ui a new desktop, not just the first.
        win->SetFlag(WIN_DESKTOP);
        ui.SetDesktop(win);
    }
    return win;
}
