#ifndef TW_FRAMEWORK_DECLPLAYBACK_H
#define TW_FRAMEWORK_DECLPLAYBACK_H

#include <cstdint>

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/geometry/Bounds.h"
#include "library/math/Angles.h"
#include "library/math/Curve.h"
#include "library/math/Vector.h"

class koFile_Memory;

// One recorded button change; the engine never fills these.
struct wyButtonState {
    float time = 0.0f;
    uint8_t state = 0;
    uint8_t impulse = 0;
};
static_assert(sizeof(wyButtonState) == 8, "wyButtonState layout");

// A recorded movement: position and view-angle samples turned into two
// smooth curves over time. The game module reads the fields directly.
class wyDeclPlayback : public koDecl {
public:
    ~wyDeclPlayback() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override { return sizeof(wyDeclPlayback); }

    bool ParseSequence(koLexer& src);
    bool ParseData(koLexer& src);
    void ParseSample(koLexer& src, koVec3& position, koAngles& angles);
    void ParseButton(koLexer& src, koList<wyButtonState>& list, uint8_t& state);
    void WriteData(koFile_Memory*) const {}
    void WriteSequence(koFile_Memory*) const {}
    void WriteButtons(koFile_Memory*) const {}

    int reserved = 0;
    float frameRate = 0.0f;
    float duration = 0.0f;
    koVec3 origin = koVec3(0.0f, 0.0f, 0.0f);
    koBounds bounds;
    koCurve_UniformCubicBSpline<koVec3> positions;
    koCurve_UniformCubicBSpline<koAngles> angles;
    koList<wyButtonState> buttons;
};

#endif
