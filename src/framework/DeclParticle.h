#ifndef TW_FRAMEWORK_DECLPARTICLE_H
#define TW_FRAMEWORK_DECLPARTICLE_H

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Random.h"
#include "library/math/Vector.h"

class koDeclTable;
class koMaterial;
class koDrawVert;
struct renderEntity_s;
struct renderView_s;

enum particleDistribution_t : int { DIST_RECT, DIST_CYLINDER, DIST_SPHERE };
enum particleDirection_t : int { DIR_CONE, DIR_OUTWARD };
enum particleOrientation_t : int { ORIENT_VIEW, ORIENT_AIMED, ORIENT_X, ORIENT_Y, ORIENT_Z };
enum particlePath_t : int { PATH_STANDARD, PATH_HELIX, PATH_FLIES, PATH_ORBIT, PATH_DRIP };

// A value that changes over a particle's life: a table, or a range.
struct koParticleParm {
    const koDeclTable* table;
    float from;
    float to;

    float Eval(float frac, koRandom& random) const;
    float Integrate(float frac, koRandom& random) const;
};
static_assert(sizeof(koParticleParm) == 16, "koParticleParm layout");

// The work record of one particle at one moment, filled by the particle model.
struct particleGen_t {
    const renderEntity_s* renderEntity;
    const renderView_s* renderView;
    int index;
    float frac;
    koRandom random;
    koVec3 origin;
    koMat3 axis;
    float age;
    koRandom initialRandom;
    float frameBlend;
};

// What generation reads of the render entity and the view: the entity's axis
// and shader parameters 0 to 3, and the view axis (forward, left, up).
struct particleFrame_t {
    koMat3 entityAxis;
    float shaderParms[4];
    koMat3 viewAxis;
};

class koParticleStage {
public:
    koParticleStage();
    virtual ~koParticleStage() {}
    virtual int NumQuadsPerParticle() const;
    // Writes one particle's vertices (room for 4 x NumQuadsPerParticle()) and
    // returns how many; 0 when the particle is invisible. The virtual form
    // reads the frame from the work record's render entity and view.
    virtual int CreateParticle(particleGen_t* g, koDrawVert* verts) const;
    int CreateParticle(particleGen_t* g, koDrawVert* verts, const particleFrame_t& frame) const;
    int ParticleVerts(particleGen_t* g, const koVec3& origin, koDrawVert* verts,
                      const particleFrame_t& frame) const;
    void ParticleTexCoords(particleGen_t* g, koDrawVert* verts) const;
    void ParticleColors(particleGen_t* g, koDrawVert* verts, const particleFrame_t& frame) const;

    void Default();
    const char* GetCustomPathName() const;
    const char* GetCustomPathDesc() const;
    int NumCustomPathParms() const;
    void SetCustomPathType(const char* name);

    // The position of a particle in the entity's space at its age; entityAxis
    // turns the world's down axis into that space for world gravity.
    void ParticleOrigin(particleGen_t* g, koVec3& origin, const koMat3& entityAxis) const;

    const koMaterial* material;
    int count;
    float cycles;
    int cycleMs;
    float bunching;
    float life;
    float timeOffset;
    float deadTime;
    particleDistribution_t distributionKind;
    float distributionParms[4];
    particleDirection_t directionKind;
    float directionParms[4];
    koParticleParm speed;
    float gravity;
    bool gravityInWorld;
    bool randomDistribution;
    bool entityColor;
    particlePath_t pathKind;
    float pathParms[8];
    koVec3 offset;
    int animationFrames;
    float animationRate;
    float angle;
    koParticleParm rotation;
    particleOrientation_t orientationKind;
    float orientationParms[4];
    koParticleParm size;
    koParticleParm aspect;
    koVec4 color;
    koVec4 fadeColor;
    float fadeIn;
    float fadeOut;
    float fadeIndex;
    bool hidden;
    float boundsExpansion;
    koBounds bounds;
};

class koFile;

// A particle system: a list of stages with their bounds.
class koDeclParticle : public koDecl {
public:
    ~koDeclParticle() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override { return sizeof(koDeclParticle); }

    bool RebuildTextSource();
    bool Save(const char* fileName = nullptr);
    void GetStageBounds(koParticleStage* stage);

    koList<koParticleStage*> stages;
    koBounds bounds;
    float depthHack = 0.0f;

private:
    koParticleStage* ParseParticleStage(koLexer& src);
    void ParseParametric(koLexer& src, koParticleParm* parm);
    void ParseParms(koLexer& src, float* parms, int maxParms);
    void WriteParticleParm(koFile* f, const koParticleParm* parm, const char* name) const;
    void WriteStage(koFile* f, const koParticleStage* stage) const;
};

#endif
