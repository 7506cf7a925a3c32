/*
 * Declares one flat record of navigation settings that can be filled from a file, a lexer or a
 * dictionary, written back to a file, and asked whether given bounds or an entity class fit it. A
 * companion struct checks the record's size and key offsets while compiling, so a member that
 * moves or changes width stops the build.
 */
#ifndef TW_AAS_AASSETTINGS_H
#define TW_AAS_AASSETTINGS_H

#include <cstddef>
#include <cstdint>

#include "library/Str.h"
#include "library/geometry/Bounds.h"
#include "library/math/Vector.h"

class koDict;
class koFile;
class koLexer;

// Sizes the array inside the record, so changing it shifts what follows: 4 boxes of 24 bytes fill
// offsets 4 to 99, which puts usePatches at 100.
const int AAS_MAX_BOUNDING_BOXES = 4;

// The parameters a navigation file was made with. The game module reads the
// members directly, so their order and widths are a binary interface.
class koAASSettings {
public:
    int32_t numBoundingBoxes;
    koBounds boundingBoxes[AAS_MAX_BOUNDING_BOXES];
    // Eight one-byte flags fill offsets 100 to 107, so extraInt follows at 108 without padding.
    bool usePatches;
    bool writeBrushMap;
    bool playerFlood;
    bool extraFlag0;
    bool allowSwimReachabilities;
    bool allowFlyReachabilities;
    bool extraFlag1;
    bool generateTacticalFeatures;
    int32_t extraInt;
    koStr fileExtension;
    koVec3 gravity;
    koVec3 gravityDir;
    koVec3 invGravityDir;
    float gravityValue;
    float maxStepHeight;
    float maxBarrierHeight;
    float maxWaterJumpHeight;
    float maxFallHeight;
    float minFloorCos;
    int32_t tt_barrierJump;
    int32_t tt_startCrouching;
    int32_t tt_waterJump;
    int32_t tt_startWalkOffLedge;
    int32_t extraValues[4];
    // Sits at offset 244 with three bytes of padding behind it, so another bool added after it
    // would not trip the size check of 248.
    bool extraFlag2;

    koAASSettings();

    bool FromFile(const koStr& fileName);
    bool FromParser(koLexer& src);
    bool FromDict(const char* name, const koDict* dict);
    bool WriteToFile(koFile* file) const;
    bool ValidForBounds(const koBounds& bounds) const;
    bool ValidEntity(const char* classname, bool* unused = nullptr) const;

    bool ParseBool(koLexer& src, bool& b);
    bool ParseInt(koLexer& src, int& i);
    bool ParseFloat(koLexer& src, float& f);
    bool ParseVector(koLexer& src, koVec3& vec);
    bool ParseBBoxes(koLexer& src);

private:
    void UpdateGravity();
    friend struct koAASSettingsLayout;
};

// The checks need a struct after the class, because sizeof and offsetof require a complete type.
struct koAASSettingsLayout {
    static_assert(sizeof(koAASSettings) == 248, "koAASSettings size");
    static_assert(offsetof(koAASSettings, boundingBoxes) == 4, "koAASSettings::boundingBoxes");
    static_assert(offsetof(koAASSettings, usePatches) == 100, "koAASSettings::usePatches");
    static_assert(offsetof(koAASSettings, generateTacticalFeatures) == 107,
                  "koAASSettings::generateTacticalFeatures");
    static_assert(offsetof(koAASSettings, extraInt) == 108, "koAASSettings::extraInt");
    static_assert(offsetof(koAASSettings, fileExtension) == 112, "koAASSettings::fileExtension");
    // Also pins the width of koStr: fileExtension starts at 112 and must take exactly 40 bytes.
    static_assert(offsetof(koAASSettings, gravity) == 152, "koAASSettings::gravity");
    static_assert(offsetof(koAASSettings, gravityDir) == 164, "koAASSettings::gravityDir");
    static_assert(offsetof(koAASSettings, invGravityDir) == 176, "koAASSettings::invGravityDir");
    static_assert(offsetof(koAASSettings, gravityValue) == 188, "koAASSettings::gravityValue");
    static_assert(offsetof(koAASSettings, minFloorCos) == 208, "koAASSettings::minFloorCos");
    static_assert(offsetof(koAASSettings, tt_barrierJump) == 212, "koAASSettings::tt_barrierJump");
    static_assert(offsetof(koAASSettings, tt_startWalkOffLedge) == 224,
                  "koAASSettings::tt_startWalkOffLedge");
    static_assert(offsetof(koAASSettings, extraValues) == 228, "koAASSettings::extraValues");
    static_assert(offsetof(koAASSettings, extraFlag2) == 244, "koAASSettings::extraFlag2");
};

#endif
