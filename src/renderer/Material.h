/*
 * Defines what a parsed material holds and how the renderer and the rest of the engine read it.
 * The private parse methods turn declaration text into stages, operations and registers, and the
 * public accessors hand these out. Stage values such as colors, texture matrices and program
 * parameters are register indexes, not numbers. A user therefore allocates GetNumRegisters()
 * floats, has EvaluateRegisters fill them for one entity and view, and looks the stage's indexes
 * up in that array, as R_LinkLightSurf does when it stores the array on a draw surface.
 */
#ifndef TW_RENDERER_MATERIAL_H
#define TW_RENDERER_MATERIAL_H

// A material says how a surface is drawn (its stages, blend modes, programs,
// sort and culling) and what it is for the rest of the engine (its content
// and surface bits). Everything that changes over time or per entity is an
// expression compiled into operations over a register array.

#include <cstddef>
#include <cstdint>

#include "framework/DeclManager.h"
#include "library/Str.h"
#include "renderer/Image.h"

// Names are enough for pointers and references, so users of this header don't pull in these
// classes' own headers.
class koCinematic;
class koLexer;
class koToken;
class koUserInterface;
class koDeclTable;
class koSoundEmitter;
class wyDeclMatType;
struct renderView_s;

// The view values that register evaluation reads.
struct materialViewParms_t {
    int time;              // milliseconds
    float shaderParms[8];  // the view's global shader parameters
};

// Values are stored in expOp_t::opType, so a new operator needs handling both where operations are
// emitted and where they are run.
enum expOpType_t : int {
    OP_TYPE_ADD,
    OP_TYPE_SUBTRACT,
    OP_TYPE_MULTIPLY,
    OP_TYPE_DIVIDE,
    OP_TYPE_MOD,
    OP_TYPE_TABLE,
    OP_TYPE_GT,
    OP_TYPE_GE,
    OP_TYPE_LT,
    OP_TYPE_LE,
    OP_TYPE_EQ,
    OP_TYPE_NE,
    OP_TYPE_AND,
    OP_TYPE_OR,
    OP_TYPE_SOUND
};

// The predefined registers, filled before each evaluation.
enum expRegister_t : int {
    EXP_REG_TIME,
    // The thirteen entity parameters follow the time, matching entityParms[13]: parameter n is
    // register 1 + n, so parameter 3 is register 4.
    EXP_REG_PARM0,
    EXP_REG_PARM1,
    EXP_REG_PARM2,
    EXP_REG_PARM3,
    EXP_REG_PARM4,
    EXP_REG_PARM5,
    EXP_REG_PARM6,
    EXP_REG_PARM7,
    EXP_REG_PARM8,
    EXP_REG_PARM9,
    EXP_REG_PARM10,
    EXP_REG_PARM11,
    EXP_REG_PARM12,
    // The eight view parameters match materialViewParms_t::shaderParms: parameter n is register 14
    // + n, so the last one is register 21.
    EXP_REG_GLOBAL0,
    EXP_REG_GLOBAL1,
    EXP_REG_GLOBAL2,
    EXP_REG_GLOBAL3,
    EXP_REG_GLOBAL4,
    EXP_REG_GLOBAL5,
    EXP_REG_GLOBAL6,
    EXP_REG_GLOBAL7,
    EXP_REG_VERTEX_RANDOMIZER,
    // This is register 23, the one r_useFragmentProgramMaterials controls.
    EXP_REG_FRAGMENT_PROGRAMS,
    EXP_REG_GLSL_PROGRAMS,
    EXP_REG_SCOPEVIEW,
    EXP_REG_SPIRITWALK,
    EXP_REG_SHUTTLEVIEW,
    // Keep this last: its value is the count, and indexes 0 to 27 are the predefined ones.
    EXP_REG_NUM_PREDEFINED
};
// One time register and 13 entity parameters put the globals at 14; eight globals and six more
// registers make 28. Adding or removing a register stops the build here until the numbers are
// updated, but swapping two within a group goes unnoticed.
static_assert(EXP_REG_GLOBAL0 == 14 && EXP_REG_NUM_PREDEFINED == 28, "register numbering");

// The operands are ints, so a fractional constant can't sit in an operation. It goes through
// GetExpressionConstant, which takes the float and gives back an int.
struct expOp_t {
    expOpType_t opType;
    int a, b, c;
};

constexpr int MAX_SHADER_STAGES = 256;
constexpr int MAX_EXPRESSION_REGISTERS = 4096;
constexpr int MAX_EXPRESSION_OPS = 4096;
// Sizes fragmentParms as well as vertexParms in newShaderStage_t, so a change here alters both
// arrays.
constexpr int MAX_VERTEX_PARMS = 8;
constexpr int MAX_FRAGMENT_IMAGES = 8;
constexpr int MAX_GLSL_SHADER_PARMS = 32;
constexpr int MAX_GLSL_SHADER_TEXTURES = 8;
constexpr int MAX_IMAGE_NAME = 256;
constexpr int MAX_GLSL_PROGRAM_NAME = 256;
// Includes the terminating zero, so a parameter or texture name has room for 31 characters.
constexpr int MAX_GLSL_PARM_NAME = 32;

// The first value is 0, so a zero-filled texture stage has explicit coordinates. The same holds
// for DI_STATIC, SL_AMBIENT and SVC_IGNORE below; a reorder would change what cleared memory
// means.
enum texgenKind_t : int {
    TG_EXPLICIT,
    TG_DIFFUSE_CUBE,
    TG_REFLECT_CUBE,
    TG_SKYBOX_CUBE,
    TG_WOBBLESKY_CUBE,
    TG_SCREEN,
    TG_SCREEN2,
    TG_GLASSWARP
};

enum dynamicImageKind_t : int {
    DI_STATIC,
    DI_SCRATCH,
    DI_CUBE_RENDER,
    DI_MIRROR_RENDER,
    DI_XRAY_RENDER,
    DI_PORTAL_RENDER,
    DI_PORTAL_SKYBOX_RENDER,
    DI_REMOTE_RENDER
};

enum stageLightingKind_t : int { SL_AMBIENT, SL_BUMP, SL_DIFFUSE, SL_SPECULAR, SL_PROGRAM_INTERACTION };

enum stageVertexColor_t : int { SVC_IGNORE, SVC_MODULATE, SVC_INVERSE_MODULATE };

// Unlike the stage enums, zero here is the bad value, so a coverage that was never worked out can
// be told from an opaque one.
enum materialCoverage_t : int { MC_BAD, MC_OPAQUE, MC_PERFORATED, MC_TRANSLUCENT };
// Two names for one type; values pass between them without a cast.
typedef materialCoverage_t surfaceCoverage_t;

enum materialSortOrder_t : int {
    SS_SUBVIEW = -3,
    SS_BAD = -1,
    SS_OPAQUE = 0,
    SS_PORTAL_SKY = 1,
    SS_DECAL = 2,
    SS_FAR = 3,
    SS_MEDIUM = 4,
    SS_CLOSE = 5,
    SS_ALMOST_NEAREST = 6,
    SS_NEAREST = 7,
    SS_POST_PROCESS = 100
};

enum materialCullMode_t : int { CT_FRONT_SIDED, CT_BACK_SIDED, CT_TWO_SIDED };

enum deformKind_t : int {
    DFRM_NONE,
    DFRM_SPRITE,
    DFRM_TUBE,
    DFRM_FLARE,
    DFRM_CORONA,
    DFRM_EXPAND,
    DFRM_MOVE,
    DFRM_EYEBALL,
    DFRM_PARTICLE,
    DFRM_PARTICLE2,
    DFRM_TURB
};

// One bit per flag, combined with | in materialFlags and read through TestMaterialFlag.
enum materialFlagBits_t : int {
    MF_DEFAULTED = 0x1,
    MF_POLYGONOFFSET = 0x2,
    MF_NOSHADOWS = 0x4,
    MF_FORCESHADOWS = 0x8,
    MF_NOSELFSHADOW = 0x10,
    MF_NOPORTALFOG = 0x20,
};

// One bit per kind, so a brush or trace can carry several: solid and opaque together are 0x3. The
// bits 0x100, 0x400 and 0x800 have no name in this list.
enum contentBits_t : int {
    CONTENTS_SOLID = 0x1,
    CONTENTS_OPAQUE = 0x2,
    CONTENTS_WATER = 0x4,
    CONTENTS_PLAYERCLIP = 0x8,
    CONTENTS_MONSTERCLIP = 0x10,
    CONTENTS_MOVEABLECLIP = 0x20,
    CONTENTS_IKCLIP = 0x40,
    CONTENTS_BLOOD = 0x80,
    CONTENTS_SHOTCLIP = 0x200,
    CONTENTS_TRIGGER = 0x1000,
    CONTENTS_AAS_SOLID = 0x2000,
    CONTENTS_AAS_OBSTACLE = 0x4000,
    CONTENTS_FLASHLIGHT_TRIGGER = 0x8000,
    CONTENTS_FORCEFIELD = 0x10000,
    CONTENTS_SPIRITBRIDGE = 0x20000,
    CONTENTS_AREAPORTAL = 0x40000,
    CONTENTS_NOCSG = 0x80000,
    CONTENTS_BLOCK_RADIUSDAMAGE = 0x100000,
    CONTENTS_SHOOTABLE = 0x200000,
    CONTENTS_DEATHVOLUME = 0x400000,
    CONTENTS_VEHICLECLIP = 0x800000,
    CONTENTS_OWNERTOOWNER = 0x1000000,
    CONTENTS_GAMEPORTAL = 0x2000000,
    CONTENTS_SHOOTABLEBYARROW = 0x4000000,
    CONTENTS_HUNTERCLIP = 0x8000000,
};

// The low four bits are a number, the surface kind, and the flags start above them. For example,
// 0x47 is SURF_COLLISION with kind 7, SURFTYPE_GLASS. Test the kind by masking and comparing, not
// with a single & against an enumerator.
enum surfaceBits_t : int {
    SURF_TYPE_MASK = 0xf,
    SURF_NODAMAGE = 0x10,
    SURF_SLICK = 0x20,
    SURF_COLLISION = 0x40,
    SURF_LADDER = 0x80,
    SURF_NOIMPACT = 0x100,
    SURF_NOSTEPS = 0x200,
    SURF_DISCRETE = 0x400,
    SURF_NOFRAGMENT = 0x800,
    SURF_NULLNORMAL = 0x1000,
    SURF_BOUNCE = 0x2000,
};

// The position in the list is the value stored in the low four bits of the surface flags. The
// fifteen kinds use 0 to 14, which leaves room for one more; a value of 16 would set SURF_NODAMAGE
// instead.
enum surfaceKind_t : int {
    SURFTYPE_NONE,
    SURFTYPE_METAL,
    SURFTYPE_STONE,
    SURFTYPE_FLESH,
    SURFTYPE_WOOD,
    SURFTYPE_CARDBOARD,
    SURFTYPE_LIQUID,
    SURFTYPE_GLASS,
    SURFTYPE_TILE,
    SURFTYPE_WALLWALK,
    SURFTYPE_ALTMETAL,
    SURFTYPE_FORCEFIELD,
    SURFTYPE_PIPE,
    SURFTYPE_SPIRIT,
    SURFTYPE_CHAFF
};

// GL state bits a stage carries.
constexpr int GLS_SRCBLEND_BITS = 0x0f;
// The source factor takes the lowest four bits and the destination factor the next four. Both are
// codes, not flags, so mask and compare them: ordinary alpha blending is 0x5 | 0x60 = 0x65.
constexpr int GLS_DSTBLEND_BITS = 0xf0;
constexpr int GLS_DEPTHMASK = 0x100;
constexpr int GLS_REDMASK = 0x200;
constexpr int GLS_GREENMASK = 0x400;
constexpr int GLS_BLUEMASK = 0x800;
constexpr int GLS_ALPHAMASK = 0x1000;
// Covers red, green and blue, 0xe00 in all; alpha has its own bit and must be added separately.
constexpr int GLS_COLORMASK = GLS_REDMASK | GLS_GREENMASK | GLS_BLUEMASK;
constexpr int GLS_DEPTHFUNC_EQUAL = 0x20000;

// Source one and destination zero are both coded as 0, so state bits of 0 mean a plain overwrite.
// Neither can be found with a bit test.
constexpr int GLS_SRCBLEND_ONE = 0x0;
constexpr int GLS_SRCBLEND_ZERO = 0x1;
constexpr int GLS_SRCBLEND_DST_COLOR = 0x3;
constexpr int GLS_SRCBLEND_ONE_MINUS_DST_COLOR = 0x4;
constexpr int GLS_SRCBLEND_SRC_ALPHA = 0x5;
constexpr int GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x6;
constexpr int GLS_SRCBLEND_DST_ALPHA = 0x7;
constexpr int GLS_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x8;
constexpr int GLS_SRCBLEND_ALPHA_SATURATE = 0x9;
constexpr int GLS_SRCBLEND_SRC_COLOR = 0xa;
constexpr int GLS_SRCBLEND_ONE_MINUS_SRC_COLOR = 0xb;

constexpr int GLS_DSTBLEND_ZERO = 0x00;
constexpr int GLS_DSTBLEND_ONE = 0x20;
constexpr int GLS_DSTBLEND_SRC_COLOR = 0x30;
constexpr int GLS_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x40;
constexpr int GLS_DSTBLEND_SRC_ALPHA = 0x50;
constexpr int GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x60;
constexpr int GLS_DSTBLEND_DST_ALPHA = 0x70;
constexpr int GLS_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x80;

struct textureStage_t {
    koCinematic* cinematic;
    koImage* image;
    texgenKind_t texgen;
    bool hasTextureMatrix;
    // The third column is the shift. If the registers of row 0 evaluate to 2, 0 and 0.5, an s of
    // 0.25 becomes 2 * 0.25 + 0.5 = 1.
    int matrix[2][3];  // registers of a 2x3 affine matrix, row-major
    dynamicImageKind_t dynamic;
    int width, height;
    int dynamicImageFrame;
};

// The program part of a stage.
struct newShaderStage_t {
    int vertexProgram;
    int numVertexParms;
    // Four register indexes per parameter, one for each component, so the components can change
    // independently.
    int vertexParms[MAX_VERTEX_PARMS][4];
    int numFragmentParms;
    int fragmentParms[MAX_VERTEX_PARMS][4];
    int fragmentProgram;
    int numFragmentProgramImages;
    koImage* fragmentProgramImages[MAX_FRAGMENT_IMAGES];
    bool usesInteractionInputs;
    bool hasGlslProgram;
    char glslProgramName[MAX_GLSL_PROGRAM_NAME];
    uint32_t glslProgram;
    uint32_t glslVertexShader;
    uint32_t glslFragmentShader;
    bool glslResolveTried;
    bool glslResolved;
    int glslResolveStamp;
    // The four arrays after this count are parallel: entry i of names, components, registers and
    // locations describes the same parameter. Entries must be added and moved together, and the
    // count must not pass MAX_GLSL_SHADER_PARMS.
    int numShaderParms;
    char shaderParmNames[MAX_GLSL_SHADER_PARMS][MAX_GLSL_PARM_NAME];
    int shaderParmComponents[MAX_GLSL_SHADER_PARMS];
    int shaderParmRegisters[MAX_GLSL_SHADER_PARMS][4];
    int shaderParmLocations[MAX_GLSL_SHADER_PARMS];
    // Names, locations and images are parallel arrays too, with at most MAX_GLSL_SHADER_TEXTURES
    // entries.
    int numShaderTextures;
    char shaderTextureNames[MAX_GLSL_SHADER_TEXTURES][MAX_GLSL_PARM_NAME];
    int shaderTextureLocations[MAX_GLSL_SHADER_TEXTURES];
    koImage* shaderTextureImages[MAX_GLSL_SHADER_TEXTURES];
};

struct shaderStage_t {
    // An index into the evaluated registers, so whether the stage is drawn can depend on time or
    // on the entity.
    int enableRegister;
    stageLightingKind_t lighting;
    int glStateBits;
    // Register indexes for the four color components, not the color itself.
    int color[4];
    bool alphaTested;
    int alphaTestRegister;
    textureStage_t texture;
    stageVertexColor_t vertexColor;
    bool glowStage;
    bool ignoreAlphaTest;
    float privatePolygonOffset;
    // Held by pointer, so a stage carries one pointer and not the whole record, whose name buffers
    // alone take 256 + 32 * 32 + 8 * 32 = 1536 bytes.
    newShaderStage_t* programStage;
};

struct mtrParsingData_s;

class koMaterial : public koDecl {
public:
    koMaterial();
    ~koMaterial() override;

    bool SetDefaultText() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override;
    void Print() const override;
    virtual const char* ImageName() const;

    // Fills registers (at least GetNumRegisters() floats) for one use of the
    // material; entityParms holds at least 13 floats; view and soundEmitter
    // may be null.
    void EvaluateRegisters(float* registers, const float entityParms[13], const materialViewParms_t* view,
                           koSoundEmitter* soundEmitter = nullptr) const;
    const float* ConstantRegisters() const;

    koImage* GetEditorImage() const;
    bool CheckSurfaceParm(const koToken* token);
    void AddReference();
    void SetGui(const char* name) const;
    void Save(const char* fileName = nullptr);
    int Texgen() const;
    int GetImageWidth() const;
    int GetImageHeight() const;
    int CinematicLength() const;
    void UpdateCinematic(int time) const;
    void CloseCinematic() const;
    void ResetCinematicTime(int time) const;
    const shaderStage_t* GetBumpStage() const;
    void ReloadImages(bool force) const;
    void SetImageClassifications(int tag) const;

    const char* GetDescription() const { return description.c_str(); }
    const char* GetRenderBump() const { return renderBump.c_str(); }
    koImage* LightFalloffImage() const { return lightFalloffImage; }
    int GetEntityGui() const { return entityGui; }
    koUserInterface* GlobalGui() const { return gui; }
    const wyDeclMatType* GetMaterialType() const { return materialType; }
    float GetPortalDistanceNear() const { return portalDistanceNear; }
    float GetPortalDistanceFar() const { return portalDistanceFar; }
    koImage* GetPortalImage() const { return portalImage; }
    bool NoFog() const { return noFog; }
    int Spectrum() const { return spectrum; }
    int GetPortalKind() const { return portalKind; }
    int GetDirectPortalRegister() const { return directPortalRegister; }
    float GetPolygonOffset() const { return polygonOffset; }
    int GetContentFlags() const { return contentFlags; }
    int GetSurfaceFlags() const { return surfaceFlags; }
    // The mask drops the flags above the kind, so the cast gives 0 to 15; 15 has no enumerator.
    surfaceKind_t GetSurfaceType() const { return static_cast<surfaceKind_t>(surfaceFlags & SURF_TYPE_MASK); }
    int GetMaterialFlags() const { return materialFlags; }
    bool IsDefaulted() const { return (materialFlags & MF_DEFAULTED) != 0; }
    // With several bits in flag, one match is enough: the result is not a test that all of them
    // are set.
    bool TestMaterialFlag(int flag) const { return (materialFlags & flag) != 0; }
    int GetDecalStayTime() const { return decalStayTime; }
    int GetDecalFadeTime() const { return decalFadeTime; }
    const float* GetDecalStartColor() const { return decalStartColor; }
    const float* GetDecalEndColor() const { return decalEndColor; }
    float GetDecalMinFacing() const { return decalMinFacing; }
    float GetSort() const { return sort; }
    // Callable on a const material because sort is mutable. The change is seen by everything that
    // uses this material, not just the caller.
    void SetSort(float s) const { sort = s; }
    deformKind_t Deform() const { return deform; }
    // The index is not checked and must be 0 to 3.
    int GetDeformRegister(int index) const { return deformRegisters[index]; }
    const koDeclTable* GetDeformDecl() const { return deformTable; }
    const int* GetWobbleSkyRegisters() const { return wobbleSkyRegisters; }
    materialCoverage_t Coverage() const { return coverage; }
    materialCullMode_t GetCullType() const { return cullMode; }
    bool ShouldCreateBackSides() const { return addBackSides; }
    bool IsFogLight() const { return fogLight; }
    bool IsBlendLight() const { return blendLight; }
    bool IsAmbientLight() const { return ambientLight; }
    // A light of this material casts shadows: when forced to, or when it is
    // no fog, blend or ambient light and not marked as casting none.
    bool LightCastsShadows() const {
        // The force flag is tested first and wins: a fog light with it casts shadows, and so does
        // a material with both flags set (0xc).
        return TestMaterialFlag(MF_FORCESHADOWS) ||
               (!fogLight && !blendLight && !ambientLight && !TestMaterialFlag(MF_NOSHADOWS));
    }
    bool UseUnsmoothedTangents() const { return unsmoothedTangents; }
    bool HasSubview() const { return needsSubview; }
    bool AllowOverlays() const { return overlaysAllowed; }
    int GetNumOps() const { return numOps; }
    const expOp_t* GetOps() const { return ops; }
    int GetNumRegisters() const { return numRegisters; }
    const float* GetRegisterTemplate() const { return registerTemplate; }
    int GetNumStages() const { return numStages; }
    int GetNumAmbientStages() const { return ambientStageCount; }
    // There is no range check: index must be from 0 to GetNumStages() - 1.
    const shaderStage_t* GetStage(int index) const { return &stages[index]; }
    float GetSurfaceArea() const { return totalArea; }
    // Adds to a running total, so a surface passed twice is counted twice.
    void AddToSurfaceArea(float area) { totalArea += area; }
    const char* GetEditorImageName() const { return editorImageName.c_str(); }
    float GetEditorAlpha() const { return editorAlpha; }
    bool SuppressInSubview() const { return suppressInSubview; }
    bool IsPortalSky() const { return portalSky; }
    int GetReferenceCount() const { return refCount; }
    // A material without stages still counts as drawn when it has a gui, either its own or one the
    // entity supplies.
    bool IsDrawn() const { return numStages > 0 || entityGui != 0 || gui != nullptr; }

private:
    void CommonInit();
    bool ApplySurfaceParm(const char* name);
    void ParseMaterial(koLexer& src);
    bool MatchToken(koLexer& src, const char* match);
    void ParseSort(koLexer& src);
    void ParseDecalInfo(koLexer& src);
    void ParseDeform(koLexer& src);
    void ParseShorthandStage(koLexer& src, const char* keyword, textureRepeat_t trpDefault);
    void ParseStageText(const char* text, const char* lexerName, textureRepeat_t trpDefault);
    void AddImplicitStages(textureRepeat_t trpDefault = REPEAT_WRAP);
    void SortInteractionStages();
    void ParseStage(koLexer& src, textureRepeat_t trpDefault);
    void ParseBlend(koLexer& src, shaderStage_t* stage);
    int NameToSrcBlendMode(const koStr& name);
    int NameToDstBlendMode(const koStr& name);
    void ParseVertexParm(koLexer& src, newShaderStage_t* newStage);
    void ParseFragmentParm(koLexer& src, newShaderStage_t* newStage);
    void ParseFragmentMap(koLexer& src, newShaderStage_t* newStage);
    void ParseShaderParm(koLexer& src, newShaderStage_t* newStage);
    void ParseShaderTexture(koLexer& src, newShaderStage_t* newStage);
    // The number comes back through index, while the return value is left to report success or
    // failure.
    bool ParseProgramParmIndex(koLexer& src, const char* badMessage, int* index);
    void ParseTextureOptions(koLexer& src, textureFilter_t* filter, textureRepeat_t* repeat,
                             cubeFiles_t* cube, bool skipNomips);
    void MultiplyTextureMatrix(textureStage_t* ts, int registers[2][3]);
    void ClearStage(shaderStage_t* ss);

    // The expression parsers return an int, the same form in which stages store their colors,
    // matrices and conditions: a place in the register array, not a computed value.
    int ParseExpression(koLexer& src);
    int ParseExpressionPriority(koLexer& src, int priority);
    int ParseTerm(koLexer& src);
    int ParseEmitOp(koLexer& src, int a, expOpType_t opType, int priority);
    int GetExpressionConstant(float f);
    int GetExpressionTemporary();
    expOp_t* GetExpressionOp();
    int EmitOp(int a, int b, expOpType_t opType);
    void CheckForConstantRegisters();
    // Sets the one bit and leaves the other flags alone; IsDefaulted reads it back.
    void SetDefaulted() { materialFlags |= MF_DEFAULTED; }

    koStr description;
    koStr renderBump;
    koImage* lightFalloffImage;
    int entityGui;
    // Mutable so that SetGui, which is const, can replace it on a material that users hold as
    // const.
    mutable koUserInterface* gui;
    const wyDeclMatType* materialType;
    float portalDistanceNear;
    float portalDistanceFar;
    koImage* portalImage;
    bool noFog;
    int spectrum;
    int portalKind;
    int directPortalRegister;
    float polygonOffset;
    int contentFlags;
    int surfaceFlags;
    // Mutable as well, so flags can change through a const material; don't assume that two reads
    // give the same value.
    mutable int materialFlags;
    int decalStayTime;
    int decalFadeTime;
    float decalStartColor[4];
    float decalEndColor[4];
    float decalMinFacing;
    mutable float sort;
    deformKind_t deform;
    int deformRegisters[4];
    const koDeclTable* deformTable;
    int wobbleSkyRegisters[3];
    materialCoverage_t coverage;
    materialCullMode_t cullMode;
    bool addBackSides;
    bool fogLight;
    bool blendLight;
    bool ambientLight;
    bool unsmoothedTangents;
    bool needsSubview;
    bool overlaysAllowed;
    // Counts the entries in ops. As with numRegisters and numStages below, the count and its array
    // must change together, since the accessors hand out bare pointers with no length.
    int numOps;
    expOp_t* ops;
    int numRegisters;
    float* registerTemplate;
    float* constantRegisters;
    int numStages;
    int ambientStageCount;
    shaderStage_t* stages;
    mtrParsingData_s* parseScratch;
    float totalArea;
    koStr editorImageName;
    // Mutable so that the const GetEditorImage can store an image here.
    mutable koImage* editorImage;
    float editorAlpha;
    bool suppressInSubview;
    bool portalSky;
    int refCount;
    // The one field with an initializer in the class; a plain field added to the others needs its
    // starting value set during construction.
    size_t heldBytes = 0;  // stages, programs, ops and registers, counted in a total of all materials
};

// Hands collision its access to materials' names, contents, surface flags,
// sides and types (start-up, EngineWiring.cpp).
void R_InstallCollisionMaterials();

// Hands the skins the material's own test of whether it draws anything, so a
// skin leaves a material that draws nothing as it is (start-up,
// EngineWiring.cpp).
void R_InstallSkinMaterials();

// Registers the material declaration type with a declaration manager;
// start-up calls it before the manager loads its folders.
void R_RegisterDeclTypes(koDeclManager& manager);

// The setting that lets register 23 report fragment-program materials.
class koCVar;
// An extern declaration needs just the class name; code that reads the setting must include the
// full koCVar definition.
extern koCVar r_useFragmentProgramMaterials;

#endif
