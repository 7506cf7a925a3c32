#ifndef TW_FRAMEWORK_DECLVANTORBEAM_H
#define TW_FRAMEWORK_DECLVANTORBEAM_H

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/math/Vector.h"

class koMaterial;

// One node command of a beam; the game module shapes the node chain with them.
struct beamCmd_t {
    int kind;
    int index;
    koVec3 vector1;
    koVec3 vector2;
};
static_assert(sizeof(beamCmd_t) == 32, "beamCmd_t layout");

enum beamCmdKind_t {
    BEAMCMD_SplineLinearToTarget = 0,
    BEAMCMD_SplineArcToTarget,
    BEAMCMD_SplineAdd,
    BEAMCMD_SplineAddSin,
    BEAMCMD_SplineAddSinTime,
    BEAMCMD_SplineAddSinTimeScaled,
    BEAMCMD_ConvertSplineToNodes,
    BEAMCMD_NodeLinearToTarget,
    BEAMCMD_NodeElectric,
    BEAMCMD_COUNT
};

constexpr int BEAM_MAX_BEAMS = 8;
constexpr int BEAM_MAX_NODES = 32;

// Up to eight parallel beams drawn through one chain of nodes.
class guDeclBeam : public koDecl {
public:
    guDeclBeam();
    ~guDeclBeam() override { FreeData(); }
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;

    int numNodes;
    int numBeams;
    float thickness[BEAM_MAX_BEAMS];
    bool flat[BEAM_MAX_BEAMS];
    bool taperEnds[BEAM_MAX_BEAMS];
    const koMaterial* material[BEAM_MAX_BEAMS];
    const koMaterial* quadMaterials[BEAM_MAX_BEAMS][2];  // origin, end
    float quadSizes[BEAM_MAX_BEAMS][2];                  // origin, end
    koList<beamCmd_t> commands[BEAM_MAX_BEAMS];

private:
    bool ParseBeam(koLexer& src, int beam);
    bool ParseCommand(koLexer& src, int kind, beamCmd_t& cmd);
};

#endif
