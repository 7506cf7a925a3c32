/*
 * Describes an effect as a list of timed actions of several kinds. One flat record serves all
 * kinds: type tells which fields matter, and actions refer to earlier ones by their index in the
 * list.
 */
#ifndef TW_FRAMEWORK_DECLFX_H
#define TW_FRAMEWORK_DECLFX_H

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

enum fxActionKind_t : int {
    // Lies outside the table of print formats, which the values from 0 up index in this order.
    FX_NONE = -1,
    FX_LIGHT = 0,
    FX_PARTICLE,
    FX_DECAL,
    FX_MODEL,
    FX_SOUND,
    FX_SHAKE,
    FX_ATTACHLIGHT,
    FX_ATTACHENTITY,
    FX_LAUNCH,
    FX_SHOCKWAVE
};

// One timed action of an effect; the game module reads it field by field.
struct koFXSingleAction {
    int type;
    // Index in events of the earlier action that "uselight" or "useModel" named, or -1.
    int sibling;
    koStr data;
    koStr name;
    koStr fire;
    float delay;
    float duration;
    float restart;
    float size;
    float fadeInTime;
    float fadeOutTime;
    float shakeTime;
    float shakeAmplitude;
    float shakeDistance;
    float shakeImpulse;
    float lightRadius;
    float rotate;
    float random1;
    float random2;
    koVec3 lightColor;
    koVec3 offset;
    koVec3 dir;
    koMat3 axis;
    int axisMode;
    bool reservedFlag1;
    bool reservedFlag2;
    bool shakeFalloff;
    bool shakeIgnoreMaster;
    bool reservedFlag3;
    bool explicitAxis;
    bool noShadows;
    bool particleTrackVelocity;
    bool trackOrigin;
};

// A list of timed actions with an optional joint to bind the effect to.
class koDeclFX : public koDecl {
public:
    ~koDeclFX() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    // Counts the object alone, not the memory behind events, which is charged to koAssetMemory.
    size_t Size() const override { return sizeof(koDeclFX); }
    void List() const override;
    void Print() const override;

    koList<koFXSingleAction> events;
    koStr bindJoint;

private:
    void ParseSingleFXAction(koLexer& src, koFXSingleAction& action);
};

#endif
