/*
 * Turns the text of a material declaration into the stages, expression operations and flags that
 * the rest of the engine queries. Parse frees the old data, sets defaults and runs ParseMaterial
 * over the body, where braced blocks go through ParseStage. Expressions become register indices:
 * constants and operations gather in a heap scratch record that lives for one parse, and
 * EvaluateRegisters later runs the operations in order. Errors call SetDefaulted, the parsing
 * loops stop at that mark, and Parse then falls back to the default text. Sort, coverage and depth
 * state are derived once the stages are known.
 */
#include "renderer/Material.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collision/CollisionSources.h"
#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclMatType.h"
#include "framework/DeclSkin.h"
#include "framework/DeclTable.h"
#include "framework/Session.h"
#include "gui/UserInterface.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/NameHash.h"
#include "library/Token.h"
#include "renderer/Cinematic.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystem.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/gl/GLState.h"
#include "renderer/images/Image_program.h"
#include "renderer/images/RenderAlloc.h"
#include "sound/SoundWorld.h"

// The GUI manager's slot sits with its lowest caller, the materials that
// name GUIs; the GUI floor fills it at start-up (EngineWiring.cpp).
koUserInterfaceManager* uiManager = nullptr;

// Feeds the fragmentPrograms register in EvaluateRegisters, which reads the variable at each
// evaluation, so a material can switch stages on it without being parsed again. ParseTerm marks a
// material that names this register as not constant.
koCVar r_useFragmentProgramMaterials("r_useFragmentProgramMaterials", "1",
                                     CVF_RENDERER | CVF_STATIC | CVF_ARCHIVE,
                                     "enable fragment-program material conditions");

// The work space of one parse; the used parts are copied into the material
// at its end.
struct mtrParsingData_s {
    // True for predefined registers and operation results, whose values are known only at
    // evaluation. EmitOp reads shaderRegisters while parsing only for registers where this is
    // false.
    bool registerIsTemporary[MAX_EXPRESSION_REGISTERS];
    float shaderRegisters[MAX_EXPRESSION_REGISTERS];
    expOp_t shaderOps[MAX_EXPRESSION_OPS];
    shaderStage_t parseStages[MAX_SHADER_STAGES];
    // Cleared as soon as the parse meets a value that can change between frames, views or
    // entities. If it survives, CheckForConstantRegisters evaluates the material once and keeps
    // the result.
    bool allRegistersConstant;
    bool forceOverlays;
    expOp_t overflowOp;  // written by an operation past the limit; the parse is defaulted then
    // Mends a flood: each operation past a limit said it again, millions of
    // lines for one file; each limit is said once a parse.
    bool saidRegistersFull;
    bool saidOpsFull;
    // Each constant was looked for among all registers before it: thousands
    // of constants in a material took seconds. Their positions by value, in
    // slots of a keyed hash (a file could aim a plain one at one slot).
    static constexpr int CONSTANT_SLOTS = 2 * MAX_EXPRESSION_REGISTERS;  // a power of two
    // Open addressing: a taken slot sends the search to the next one, wrapping at the end. There
    // are twice as many slots as registers, so a free slot remains and the search ends. Storing
    // register + 1 leaves 0 to mean empty.
    int constantSlots[CONSTANT_SLOTS];                                   // register + 1, or 0
};

// The first slot to try for a constant; values that compare equal share it.
static int ConstantSlot(float f) {
    if (f == 0.0f) {
        f = 0.0f;  // -0 equals 0
    }
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    char name[16];
    // koNameHash takes a name, so the bit pattern is hashed as eight hex digits: 1.0 becomes
    // "3f800000". Masking with the slot count minus one keeps the result in range because that
    // count is a power of two.
    snprintf(name, sizeof(name), "%08x", bits);
    return static_cast<int>(koNameHash(name, false) & (mtrParsingData_s::CONSTANT_SLOTS - 1));
}

// Stages, programs, ops and registers of all loaded materials: each a few
// bytes of text with up to kilobytes behind it, and every constant looked
// up among those before it in its material, so materials within their own
// bounds took tens of gigabytes together. A game's need a few ten megabytes.
static constexpr size_t MAX_LOADED_MATERIAL_BYTES = size_t(128) << 20;
// Sum of heldBytes over the loaded materials. Parse adds a material's share and FreeData takes the
// same stored figure away; computing it anew at release could let the sum drift.
static size_t loadedMaterialBytes = 0;
static bool warnedLoadedMaterialBytes = false;

// Indexed by expOpType_t in Print, so the order has to follow that enum. The sound operation has
// no entry here and is printed on a path of its own.
static const char* const opNames[] = {"+",  "-", "*",  "/",  "%",  "table", ">",
                                      ">=", "<", "<=", "==", "!=", "&&",    "||"};

// Lexer flags of the material body and of generated stage texts.
static constexpr int materialLexerFlags = LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT |
                                          LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES | LEXOPT_MULTICHAR_LITERALS |
                                          LEXOPT_BACKSLASH_CONCAT;
static constexpr int stageLexerFlags =
    LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES;

// One surface keyword: what it adds to surfaceFlags and contentFlags, and whether it takes the
// solid bit away. ApplySurfaceParm applies a row to a material.
struct infoParm_t {
    const char* name;
    // Nonzero removes CONTENTS_SOLID after the row's own contents are added. A fresh water
    // material thus goes from solid to solid plus water and ends as water alone; playerclip, with
    // 0 here, stays solid as well.
    int clearSolid;
    int surfaceFlags;
    int contents;
};

// Searched in order: the first row of a name wins, so the second
// "forcefield" row is reached only through "forcefield_nobullets".
static const infoParm_t infoParms[] = {
    {"solid", 0, 0, CONTENTS_SOLID},
    {"water", 1, 0, CONTENTS_WATER},
    {"playerclip", 0, 0, CONTENTS_PLAYERCLIP},
    {"monsterclip", 0, 0, CONTENTS_MONSTERCLIP},
    {"moveableclip", 0, 0, CONTENTS_MOVEABLECLIP},
    {"ikclip", 0, 0, CONTENTS_IKCLIP},
    {"blood", 0, 0, CONTENTS_BLOOD},
    {"trigger", 0, 0, CONTENTS_TRIGGER},
    {"aassolid", 0, 0, CONTENTS_AAS_SOLID},
    {"aasobstacle", 0, 0, CONTENTS_AAS_OBSTACLE},
    {"flashlight_trigger", 0, 0, CONTENTS_FLASHLIGHT_TRIGGER},
    {"forcefield", 0, 0, CONTENTS_FORCEFIELD},
    {"forcefield_nobullets", 1, SURFTYPE_FORCEFIELD, CONTENTS_FORCEFIELD},
    {"spiritbridge", 0, 0, CONTENTS_SPIRITBRIDGE},
    {"blockradiusdamage", 0, 0, CONTENTS_BLOCK_RADIUSDAMAGE},
    {"shootable", 0, 0, CONTENTS_SHOOTABLE},
    {"deathvolume", 0, 0, CONTENTS_DEATHVOLUME},
    {"vehicleclip", 0, 0, CONTENTS_VEHICLECLIP},
    {"ownertoowner", 0, 0, CONTENTS_OWNERTOOWNER},
    {"owner_to_owner", 0, 0, CONTENTS_OWNERTOOWNER},
    {"gameportal", 0, 0, CONTENTS_GAMEPORTAL},
    {"game_portal", 0, 0, CONTENTS_GAMEPORTAL},
    {"shootablebyarrow", 0, 0, CONTENTS_SHOOTABLEBYARROW},
    {"hunterclip", 0, 0, CONTENTS_HUNTERCLIP},
    {"shotclip", 0, 0, CONTENTS_SHOTCLIP},
    {"projectileclip", 0, 0, CONTENTS_SHOTCLIP},
    {"nonsolid", 1, 0, 0},
    {"nullNormal", 0, SURF_NULLNORMAL, 0},
    {"areaportal", 1, 0, CONTENTS_AREAPORTAL},
    {"qer_nocarve", 1, 0, CONTENTS_NOCSG},
    {"discrete", 1, SURF_DISCRETE, 0},
    {"noFragment", 0, SURF_NOFRAGMENT, 0},
    {"slick", 0, SURF_SLICK, 0},
    {"collision", 0, SURF_COLLISION, 0},
    {"noimpact", 0, SURF_NOIMPACT, 0},
    {"nodamage", 0, SURF_NODAMAGE, 0},
    {"bounce", 0, SURF_BOUNCE, 0},
    {"ladder", 0, SURF_LADDER, 0},
    {"nosteps", 0, SURF_NOSTEPS, 0},
    {"metal", 0, SURFTYPE_METAL, 0},
    {"stone", 0, SURFTYPE_STONE, 0},
    {"flesh", 0, SURFTYPE_FLESH, 0},
    {"wood", 0, SURFTYPE_WOOD, 0},
    {"cardboard", 0, SURFTYPE_CARDBOARD, 0},
    {"liquid", 0, SURFTYPE_LIQUID, 0},
    {"glass", 0, SURFTYPE_GLASS, 0},
    {"tile", 0, SURFTYPE_TILE, 0},
    {"wallwalk", 0, SURFTYPE_WALLWALK, 0},
    {"altmetal", 0, SURFTYPE_ALTMETAL, 0},
    {"forcefield", 0, SURFTYPE_FORCEFIELD, 0},
    {"pipe", 0, SURFTYPE_PIPE, 0},
    {"spirit", 0, SURFTYPE_SPIRIT, 0},
    {"chaff", 0, SURFTYPE_CHAFF, 0},
};
// Catches a row lost or added by accident; a deliberate change of the table has to change this
// number too.
static_assert(sizeof(infoParms) / sizeof(infoParms[0]) == 53, "surface parameter table");

// Compares without regard to case and returns the first match, or null for a name that is no
// surface parameter. Null is an ordinary answer, since ParseMaterial tries a word here before most
// of its own keywords.
static const infoParm_t* FindInfoParm(const char* name) {
    for (const infoParm_t& parm : infoParms) {
        if (!koStr::Icmp(name, parm.name)) {
            return &parm;
        }
    }
    return nullptr;
}

// A float converted to int with the out-of-range and not-a-number values
// pinned, so the conversion is always defined.
static int ClampedInt(double value) {
    // Only NaN differs from itself.
    if (!(value == value)) {
        return 0;
    }
    // A decal time of 3000000 seconds is 3e9 milliseconds, past the largest int, and becomes
    // 2147483647. Casting such a value directly would be undefined.
    if (value >= 2147483647.0) {
        return 2147483647;
    }
    if (value <= -2147483648.0) {
        // Written as a subtraction because the literal 2147483648 does not fit an int, and the
        // minus sign applies only after the literal is read.
        return -2147483647 - 1;
    }
    return static_cast<int>(value);
}

static bool IsNumberToken(const koToken& token) {
    return token.type == TOKEN_NUMBER;
}

// The owning pointers start as null, so a first FreeData finds nothing to release. totalArea is
// set here and not in CommonInit, so parsing the material again leaves it alone.
koMaterial::koMaterial() {
    stages = nullptr;
    ops = nullptr;
    registerTemplate = nullptr;
    constantRegisters = nullptr;
    parseScratch = nullptr;
    CommonInit();
    totalArea = 0.0f;
}

koMaterial::~koMaterial() {
    koMaterial::FreeData();
}

// Puts the fields back to what a material without keywords starts from. It overwrites the owning
// pointers without freeing them, so on a used material FreeData has to run first, as it does in
// Parse.
void koMaterial::CommonInit() {
    description = "<none>";
    renderBump = "";
    lightFalloffImage = nullptr;
    entityGui = 0;
    gui = nullptr;
    materialType = nullptr;
    portalDistanceNear = 262144.0f;
    portalDistanceFar = 262144.0f;
    portalImage = nullptr;
    noFog = false;
    spectrum = 0;
    portalKind = 0;
    directPortalRegister = -1;
    polygonOffset = 0.0f;
    // Mends a fault: starting from no contents, every material without a
    // contents keyword, the walls of every map among them, let players and
    // traces pass. Surfaces block movement unless a keyword says otherwise;
    // "nonsolid", "water" and the other clear-solid parameters only make
    // sense against a solid start.
    contentFlags = CONTENTS_SOLID;
    surfaceFlags = 0;
    materialFlags = 0;
    // Milliseconds: ten seconds of stay and four of fade, unless decalInfo says otherwise.
    decalStayTime = 10000;
    decalFadeTime = 4000;
    for (int i = 0; i < 4; i++) {
        decalStartColor[i] = 1.0f;
        decalEndColor[i] = 0.0f;
    }
    decalMinFacing = 0.1f;
    // SS_BAD here and MC_BAD for coverage below mean that no keyword has chosen a value yet. Parse
    // looks for these two marks after the body and fills in values that suit the stages.
    sort = SS_BAD;
    deform = DFRM_NONE;
    for (int i = 0; i < 4; i++) {
        deformRegisters[i] = 0;
    }
    deformTable = nullptr;
    for (int i = 0; i < 3; i++) {
        wobbleSkyRegisters[i] = 0;
    }
    coverage = MC_BAD;
    cullMode = CT_FRONT_SIDED;
    addBackSides = false;
    fogLight = false;
    blendLight = false;
    ambientLight = false;
    unsmoothedTangents = false;
    needsSubview = false;
    // Starts as allowed; the rules near the end of Parse take it away, for instance from materials
    // that are not opaque, unless forceOverlays is given.
    overlaysAllowed = true;
    numOps = 0;
    ops = nullptr;
    numRegisters = 0;
    registerTemplate = nullptr;
    constantRegisters = nullptr;
    numStages = 0;
    ambientStageCount = 0;
    stages = nullptr;
    parseScratch = nullptr;
    editorImageName = "";
    editorImage = nullptr;
    editorAlpha = 1.0f;
    suppressInSubview = false;
    portalSky = false;
    refCount = 0;
}

// Releases what Parse allocated and takes its bytes out of both memory counts. Freed pointers
// become null and heldBytes 0, so a second call changes nothing. Images are left alone: the
// material only points to them.
void koMaterial::FreeData() {
    loadedMaterialBytes -= heldBytes;
    koAssetMemory::Count(-static_cast<int64_t>(heldBytes));
    heldBytes = 0;
    // numStages bounds this loop, so it may be reset only after the cinematics and programs of the
    // stages are gone. They hang from the stages, so they also have to go before the array itself.
    if (stages) {
        for (int i = 0; i < numStages; i++) {
            if (stages[i].texture.cinematic) {
                delete stages[i].texture.cinematic;
                stages[i].texture.cinematic = nullptr;
            }
            newShaderStage_t* program = stages[i].programStage;
            if (program) {
                // A stage whose three GLSL names are all 0 has no GL objects to delete, so the GL
                // side is not called for it.
                if (program->glslProgram || program->glslVertexShader || program->glslFragmentShader) {
                    R_DeleteGLSLProgramObjects(program->glslProgram, program->glslVertexShader,
                                               program->glslFragmentShader);
                }
                // The program record came from Mem_Alloc in ParseStage and the arrays from the R_
                // allocators; each goes back to the allocator it came from.
                Mem_Free(program);
                stages[i].programStage = nullptr;
            }
        }
        R_StaticFree(stages);
        stages = nullptr;
    }
    numStages = 0;
    if (registerTemplate) {
        R_StaticFree(registerTemplate);
        registerTemplate = nullptr;
    }
    if (constantRegisters) {
        R_StaticFree(constantRegisters);
        constantRegisters = nullptr;
    }
    if (ops) {
        R_StaticFree(ops);
        ops = nullptr;
    }
    numOps = 0;
}

// Counts the object alone; what stages, operations and registers take is kept in heldBytes.
size_t koMaterial::Size() const {
    return sizeof(koMaterial);
}

// This exact text has a second role: Parse compares its input with it byte by byte and lets it
// through when the bound on loaded materials is reached. If the default were refused too, Parse
// would call itself without end.
const char* koMaterial::DefaultDefinition() const {
    return "{\n"
           "\t{\n"
           "\t\tblend\tblend\n"
           "\t\tmap\t\t_default\n"
           "\t}\n"
           "}";
}

bool koMaterial::SetDefaultText() {
    // The generated material shows the image that has the material's own name, clamped, blended by
    // alpha and coloured by the entity's first four parameters.
    char generated[2048];
    koStr::snPrintf(generated, sizeof(generated),
                    "material %s // IMPLICITLY GENERATED\n"
                    "{\n"
                    "{\n"
                    "blend blend\n"
                    "colored\n"
                    "map \"%s\"\n"
                    "clamp\n"
                    "}\n"
                    "}\n",
                    GetName(), GetName());
    SetText(generated);
    return true;
}

/*
================================================================
Expressions
================================================================
*/

int koMaterial::GetExpressionConstant(float f) {
    // Returns the register that holds f and reuses an earlier one: ClearStage asks five times for
    // 1 and gets one register. When the registers run out, the material is marked defaulted and 0
    // is returned, an index that can be stored while the parse winds down.
    mtrParsingData_s* pd = parseScratch;
    // the first register of the value, as a walk in order would find it; a
    // NaN equals nothing and takes a register of its own each time
    int slot = -1;
    if (f == f) {
        for (slot = ConstantSlot(f); pd->constantSlots[slot] != 0;
             slot = (slot + 1) & (mtrParsingData_s::CONSTANT_SLOTS - 1)) {
            const int reg = pd->constantSlots[slot] - 1;
            if (pd->shaderRegisters[reg] == f) {
                return reg;
            }
        }
    }
    const int i = numRegisters;
    if (numRegisters == MAX_EXPRESSION_REGISTERS) {
        if (!pd->saidRegistersFull) {
            common->Warning("GetExpressionConstant: material '%s' hit MAX_EXPRESSION_REGISTERS", GetName());
            pd->saidRegistersFull = true;
        }
        SetDefaulted();
        return 0;
    }
    // Marked as not temporary, which lets EmitOp read the value while parsing.
    pd->registerIsTemporary[i] = false;
    pd->shaderRegisters[i] = f;
    // slot is the free place where the search ended. It is -1 for a NaN, which is not entered
    // because no later lookup could match it.
    if (slot >= 0) {
        pd->constantSlots[slot] = i + 1;
    }
    numRegisters++;
    return i;
}

int koMaterial::GetExpressionTemporary() {
    // Reserves a register for a value computed at run time. Nothing is stored in shaderRegisters
    // for it: the operation that owns the register writes it during evaluation, before a later
    // operation reads it.
    mtrParsingData_s* pd = parseScratch;
    if (numRegisters == MAX_EXPRESSION_REGISTERS) {
        if (!pd->saidRegistersFull) {
            common->Warning("GetExpressionTemporary: material '%s' hit MAX_EXPRESSION_REGISTERS", GetName());
            pd->saidRegistersFull = true;
        }
        SetDefaulted();
        return 0;
    }
    pd->registerIsTemporary[numRegisters] = true;
    numRegisters++;
    return numRegisters - 1;
}

expOp_t* koMaterial::GetExpressionOp() {
    // Operations are appended in the order they are emitted, which is the order EvaluateRegisters
    // runs them in. Past the limit the caller gets a spare record to write to, so it needs no null
    // check; that record is not copied into the material.
    if (numOps == MAX_EXPRESSION_OPS) {
        if (!parseScratch->saidOpsFull) {
            common->Warning("GetExpressionOp: material '%s' hit MAX_EXPRESSION_OPS", GetName());
            parseScratch->saidOpsFull = true;
        }
        SetDefaulted();
        return &parseScratch->overflowOp;
    }
    return &parseScratch->shaderOps[numOps++];
}

int koMaterial::EmitOp(int a, int b, expOpType_t opType) {
    // Appends one operation and returns the register of its result, or returns an existing or
    // constant register when the result is already known. Only sums and products are folded: 2 + 3
    // becomes the constant 5, while 2 - 3 stays an operation. For a table lookup, a is a
    // declaration index and not a register, so the folding tests must not be applied to that type.
    const mtrParsingData_s* pd = parseScratch;
    const auto isConstant = [pd](int reg) { return !pd->registerIsTemporary[reg]; };
    const auto value = [pd](int reg) { return pd->shaderRegisters[reg]; };

    // fold constants so that the operation list stays short
    if (opType == OP_TYPE_ADD) {
        // 0 + x is x, even when x is known only at run time, so no operation is needed.
        if (isConstant(a) && value(a) == 0.0f) {
            return b;
        }
        if (isConstant(a) && isConstant(b)) {
            if (value(b) == 0.0f) {
                return a;
            }
            return GetExpressionConstant(value(a) + value(b));
        }
        if (isConstant(b) && value(b) == 0.0f) {
            return a;
        }
    }
    if (opType == OP_TYPE_MULTIPLY) {
        if (isConstant(a) && value(a) == 1.0f) {
            return b;
        }
        // A constant factor of 0 makes the result the zero register itself, whatever the other
        // side would be at run time.
        if (isConstant(a) && value(a) == 0.0f) {
            return a;
        }
        if (isConstant(b) && value(b) == 1.0f) {
            return a;
        }
        if (isConstant(b) && value(b) == 0.0f) {
            return b;
        }
        if (isConstant(a) && isConstant(b)) {
            return GetExpressionConstant(value(a) * value(b));
        }
    }

    expOp_t* op = GetExpressionOp();
    op->opType = opType;
    op->a = a;
    op->b = b;
    // Each result gets a register of its own, so an operation cannot overwrite a constant or a
    // result that another stage shares.
    op->c = GetExpressionTemporary();
    return op->c;
}

int koMaterial::ParseEmitOp(koLexer& src, int a, expOpType_t opType, int priority) {
    // the right operand is read at the operator's own level: operators of
    // one level group to the right, as the game's data is written for
    const int b = ParseExpressionPriority(src, priority);
    return EmitOp(a, b, opType);
}

// Returns the register of one operand: a bracketed expression, a named value, a number or a table
// lookup. A bad term marks the material defaulted and yields 0, which is also a valid index, so
// errors have to be recognised by the mark and not by the return value.
int koMaterial::ParseTerm(koLexer& src) {
    // Names of predefined registers. Some share one: DecalLife is parm4, DecalSpawn is parm5 and
    // distance is parm12. The list is searched before the tables, so a table with one of these
    // names cannot be reached from an expression.
    static const struct {
        const char* name;
        int reg;
    } predefined[] = {
        {"time", EXP_REG_TIME},
        {"parm0", EXP_REG_PARM0},
        {"parm1", EXP_REG_PARM1},
        {"parm2", EXP_REG_PARM2},
        {"parm3", EXP_REG_PARM3},
        {"parm4", EXP_REG_PARM4},
        {"DecalLife", EXP_REG_PARM4},
        {"parm5", EXP_REG_PARM5},
        {"DecalSpawn", EXP_REG_PARM5},
        {"parm6", EXP_REG_PARM6},
        {"parm7", EXP_REG_PARM7},
        {"parm8", EXP_REG_PARM8},
        {"parm9", EXP_REG_PARM9},
        {"parm10", EXP_REG_PARM10},
        {"parm11", EXP_REG_PARM11},
        {"parm12", EXP_REG_PARM12},
        {"distance", EXP_REG_PARM12},
        {"global0", EXP_REG_GLOBAL0},
        {"global1", EXP_REG_GLOBAL1},
        {"global2", EXP_REG_GLOBAL2},
        {"global3", EXP_REG_GLOBAL3},
        {"global4", EXP_REG_GLOBAL4},
        {"global5", EXP_REG_GLOBAL5},
        {"global6", EXP_REG_GLOBAL6},
        {"global7", EXP_REG_GLOBAL7},
        {"VertexRandomizer", EXP_REG_VERTEX_RANDOMIZER},
        {"fragmentPrograms", EXP_REG_FRAGMENT_PROGRAMS},
        {"glslPrograms", EXP_REG_GLSL_PROGRAMS},
        {"scopeView", EXP_REG_SCOPEVIEW},
        {"spiritWalk", EXP_REG_SPIRITWALK},
        {"shuttleView", EXP_REG_SHUTTLEVIEW},
    };

    koToken token;
    if (!src.ReadToken(&token)) {
        src.Warning("Bad term '%s'", "");
        SetDefaulted();
        return 0;
    }
    if (token == "(") {
        const int a = ParseExpression(src);
        MatchToken(src, ")");
        return a;
    }
    for (const auto& p : predefined) {
        if (!token.Icmp(p.name)) {
            // The value is supplied at evaluation, so the material can no longer be reduced to
            // fixed registers.
            parseScratch->allRegistersConstant = false;
            return p.reg;
        }
    }
    if (!token.Icmp("notSpiritWalk")) {
        parseScratch->allRegistersConstant = false;
        // The negated form is the register compared with 0: it gives 1 while the special view is
        // off and 0 while it is on.
        return EmitOp(EXP_REG_SPIRITWALK, GetExpressionConstant(0), OP_TYPE_EQ);
    }
    if (!token.Icmp("notScopeView")) {
        parseScratch->allRegistersConstant = false;
        return EmitOp(EXP_REG_SCOPEVIEW, GetExpressionConstant(0), OP_TYPE_EQ);
    }
    if (!token.Icmp("POTCorrectionX") || !token.Icmp("POTCorrectionY")) {
        // Frozen at parse time: the window size at that moment becomes a constant, and a later
        // change shows only after another parse. A size below 1 is raised to 1 before it is used.
        int size = !token.Icmp("POTCorrectionX") ? glConfig.vidWidth : glConfig.vidHeight;
        if (size < 1) {
            size = 1;
        }
        return GetExpressionConstant(static_cast<float>(size) / static_cast<float>(MakePowerOfTwo(size)));
    }
    if (!token.Icmp("VideoWidth")) {
        return GetExpressionConstant(static_cast<float>(glConfig.vidWidth));
    }
    if (!token.Icmp("VideoHeight")) {
        return GetExpressionConstant(static_cast<float>(glConfig.vidHeight));
    }
    if (!token.Icmp("IsMultiplayer")) {
        // Without a session this is 0. Like the video sizes, the answer stays as it is until the
        // material is parsed again.
        return GetExpressionConstant(session && session->IsMultiplayer() ? 1.0f : 0.0f);
    }
    if (!token.Icmp("sound")) {
        parseScratch->allRegistersConstant = false;
        // The operands are placeholders: the evaluation ignores them and asks the sound emitter
        // for its amplitude.
        return EmitOp(0, 0, OP_TYPE_SOUND);
    }
    if (token == "-") {
        // A minus sign is accepted only before a number: -0.5 is read as a constant, whereas -time
        // is an error and has to be written as 0 - time.
        src.ReadToken(&token);
        if (IsNumberToken(token) || token == ".") {
            return GetExpressionConstant(-token.GetFloatValue());
        }
        src.Warning("Bad negative number '%s'", token.c_str());
        SetDefaulted();
        return 0;
    }
    if (IsNumberToken(token) || token == "." || token == "-.") {
        return GetExpressionConstant(token.GetFloatValue());
    }

    // What is left has to name a table, followed by a position in square brackets, such as
    // sinTable[time]. A misspelt keyword therefore also ends up here and is reported as a bad
    // term.
    const koDecl* table = declManager->FindType(DECL_TABLE, token.c_str(), false);
    if (!table) {
        src.Warning("Bad term '%s'", token.c_str());
        SetDefaulted();
        return 0;
    }
    MatchToken(src, "[");
    const int b = ParseExpression(src);
    MatchToken(src, "]");
    // The table travels as its declaration index, which EvaluateRegisters turns back into the
    // table. A lookup at a constant position does not clear allRegistersConstant, because nothing
    // in it depends on the frame or the entity.
    return EmitOp(table->Index(), b, OP_TYPE_TABLE);
}

// Level 1 binds tightest and level 4 loosest. For 2 + 3 * 4, level 2 takes 2, finds the plus and
// asks its own level for the rest; level 1 inside that makes 12 of 3 * 4, and the sum folds to 14.
// Because the right side is read at the same level, 8 - 4 - 2 means 8 - (4 - 2), which is 6.
int koMaterial::ParseExpressionPriority(koLexer& src, int priority) {
    if (priority == 0) {
        return ParseTerm(src);
    }
    const int a = ParseExpressionPriority(src, priority - 1);
    // Once a term has failed there is no point in reading operators; the mark has already decided
    // the fate of the material.
    if (IsDefaulted()) {
        return 0;
    }
    koToken token;
    // The end of the text ends the expression and is no error here.
    if (!src.ReadToken(&token)) {
        return a;
    }
    static const struct {
        int priority;
        const char* op;
        expOpType_t type;
    } operators[] = {
        {1, "*", OP_TYPE_MULTIPLY}, {1, "/", OP_TYPE_DIVIDE}, {1, "%", OP_TYPE_MOD}, {2, "+", OP_TYPE_ADD},
        {2, "-", OP_TYPE_SUBTRACT}, {3, ">", OP_TYPE_GT},     {3, ">=", OP_TYPE_GE}, {3, "<", OP_TYPE_LT},
        {3, "<=", OP_TYPE_LE},      {3, "==", OP_TYPE_EQ},    {3, "!=", OP_TYPE_NE}, {4, "&&", OP_TYPE_AND},
        {4, "||", OP_TYPE_OR},
    };
    for (const auto& op : operators) {
        if (op.priority == priority && token == op.op) {
            return ParseEmitOp(src, a, op.type, priority);
        }
    }
    // The token belongs to a looser level or comes after the expression, so it is put back for the
    // next reader to look at.
    src.UnreadToken(&token);
    return a;
}

int koMaterial::ParseExpression(koLexer& src) {
    // 4 is the loosest level in the operator table. Both && and || are on it and group to the
    // right, so a && b || c means a && (b || c).
    return ParseExpressionPriority(src, 4);
}

void koMaterial::CheckForConstantRegisters() {
    // Evaluates the material once if nothing in it varies, so that ConstantRegisters can hand out
    // the result from then on. It reads ops and registerTemplate through EvaluateRegisters and
    // therefore has to run after Parse has copied them.
    if (!parseScratch || !parseScratch->allRegistersConstant) {
        return;
    }
    if (constantRegisters) {
        R_StaticFree(constantRegisters);
    }
    constantRegisters =
        static_cast<float*>(R_ClearedStaticAlloc(numRegisters * static_cast<int>(sizeof(float))));
    // Zeros are enough for the entity parameters and the view: had an expression used one of them,
    // allRegistersConstant would have been cleared.
    float shaderParms[13] = {};
    materialViewParms_t view = {};
    EvaluateRegisters(constantRegisters, shaderParms, &view, nullptr);
}

// The remainder of two operands truncated to integers; a divisor of 0 is
// taken as 1.
static float EvaluateMod(float a, float b) {
    // Operands lose their fraction first: 7.9 % 2.5 is 7 % 2, which is 1.
    const int ia = ClampedInt(a);
    int ib = ClampedInt(b);
    if (ib == 0) {
        ib = 1;
    }
    if (ib == -1) {
        return 0.0f;  // also keeps the smallest int from overflowing
    }
    return static_cast<float>(ia % ib);
}

// Fills registers for one entity and one view. Constants come from the template, predefined
// registers from the arguments and global state, and then the operations run. The array needs room
// for numRegisters floats, the predefined ones included. A null view gives zero time and globals,
// and a null emitter gives silence, but entityParms is read without a check and has to hold 13
// values.
void koMaterial::EvaluateRegisters(float* registers, const float entityParms[13],
                                   const materialViewParms_t* view, koSoundEmitter* soundEmitter) const {
    // This also covers result registers. Their template content does not matter, since the
    // operation that owns such a register writes it before another one reads it.
    for (int i = EXP_REG_NUM_PREDEFINED; i < numRegisters; i++) {
        registers[i] = registerTemplate ? registerTemplate[i] : 0.0f;
    }

    // Milliseconds to seconds: 1500 becomes 1.5.
    registers[EXP_REG_TIME] = view ? static_cast<float>(view->time) * 0.001f : 0.0f;
    for (int i = 0; i <= 12; i++) {
        registers[EXP_REG_PARM0 + i] = entityParms[i];
    }
    for (int i = 0; i < 8; i++) {
        registers[EXP_REG_GLOBAL0 + i] = view ? view->shaderParms[i] : 0.0f;
    }
    // The same value as parm5, under a second name.
    registers[EXP_REG_VERTEX_RANDOMIZER] = entityParms[5];
    registers[EXP_REG_FRAGMENT_PROGRAMS] =
        (glConfig.allowARB2Path && r_useFragmentProgramMaterials.GetInteger() != 0) ? 1.0f : 0.0f;
    registers[EXP_REG_GLSL_PROGRAMS] = glConfig.glslAvailable ? 1.0f : 0.0f;
    registers[EXP_REG_SCOPEVIEW] = renderSystem && renderSystem->IsScopeView() ? 1.0f : 0.0f;
    registers[EXP_REG_SPIRITWALK] = renderSystem && renderSystem->IsSpiritWalkView() ? 1.0f : 0.0f;
    registers[EXP_REG_SHUTTLEVIEW] = renderSystem && renderSystem->IsShuttleView() ? 1.0f : 0.0f;

    // An operand is a constant, a predefined register or the result of an earlier operation, so
    // one pass in order is enough. Reordering the operations would break this.
    for (int i = 0; i < numOps; i++) {
        const expOp_t& op = ops[i];
        // a table operation's a names the table, not a register
        const float a = op.opType == OP_TYPE_TABLE ? 0.0f : registers[op.a];
        const float b = registers[op.b];
        float& c = registers[op.c];
        switch (op.opType) {
            case OP_TYPE_ADD:
                c = a + b;
                break;
            case OP_TYPE_SUBTRACT:
                c = a - b;
                break;
            case OP_TYPE_MULTIPLY:
                c = a * b;
                break;
            case OP_TYPE_DIVIDE:
                c = a / b;
                break;
            case OP_TYPE_MOD:
                c = EvaluateMod(a, b);
                break;
            case OP_TYPE_TABLE: {
                // The table is fetched by index at each evaluation; an index that yields no table
                // gives 0.
                const koDeclTable* table =
                    static_cast<const koDeclTable*>(declManager->DeclByIndex(DECL_TABLE, op.a, true));
                c = table ? table->TableLookup(b) : 0.0f;
                break;
            }
            case OP_TYPE_GT:
                // Comparisons yield 1 or 0, so their results can be multiplied, combined by && and
                // ||, or used as the condition of a stage.
                c = a > b;
                break;
            case OP_TYPE_GE:
                c = a >= b;
                break;
            case OP_TYPE_LT:
                c = a < b;
                break;
            case OP_TYPE_LE:
                c = a <= b;
                break;
            case OP_TYPE_EQ:
                c = a == b;
                break;
            case OP_TYPE_NE:
                c = a != b;
                break;
            case OP_TYPE_AND:
                c = a != 0.0f && b != 0.0f;
                break;
            case OP_TYPE_OR:
                c = a != 0.0f || b != 0.0f;
                break;
            case OP_TYPE_SOUND:
                c = soundEmitter ? soundEmitter->CurrentAmplitude() : 0.0f;
                break;
            default:
                common->FatalError("R_EvaluateExpression: bad opcode");
        }
    }
}

const float* koMaterial::ConstantRegisters() const {
    // Null means that the registers have to be evaluated: either the material varies or
    // r_useConstantMaterials is off.
    return r_useConstantMaterials.GetBool() ? constantRegisters : nullptr;
}

/*
================================================================
Stages
================================================================
*/

void koMaterial::ClearStage(shaderStage_t* ss) {
    // Zero is a usable start for plain fields but not for register indices, where it names a
    // predefined register. The condition and the four colour components therefore get the register
    // of the constant 1, which makes the stage enabled, white and of full alpha.
    memset(static_cast<void*>(ss), 0, sizeof(*ss));
    ss->enableRegister = GetExpressionConstant(1);
    for (int i = 0; i < 4; i++) {
        ss->color[i] = GetExpressionConstant(1);
    }
}

int koMaterial::NameToSrcBlendMode(const koStr& name) {
    static const struct {
        const char* name;
        int bits;
    } modes[] = {
        {"GL_ONE", GLS_SRCBLEND_ONE},
        {"GL_ZERO", GLS_SRCBLEND_ZERO},
        {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR},
        {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
        {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_ALPHA_SATURATE", GLS_SRCBLEND_ALPHA_SATURATE},
        {"GL_SRC_COLOR", GLS_SRCBLEND_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", GLS_SRCBLEND_ONE_MINUS_SRC_COLOR},
    };
    for (const auto& mode : modes) {
        if (!name.Icmp(mode.name)) {
            return mode.bits;
        }
    }
    common->Warning("unknown blend mode '%s' in material '%s'", name.c_str(), GetName());
    // An unknown name costs the material its text; the factor returned below only lets the caller
    // finish its statement.
    SetDefaulted();
    return GLS_SRCBLEND_ONE;
}

// The two tables are not interchangeable: GL_SRC_ALPHA_SATURATE, for one, is accepted only as a
// source factor.
int koMaterial::NameToDstBlendMode(const koStr& name) {
    static const struct {
        const char* name;
        int bits;
    } modes[] = {
        {"GL_ZERO", GLS_DSTBLEND_ZERO},
        {"GL_ONE", GLS_DSTBLEND_ONE},
        {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR},
        {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
    };
    for (const auto& mode : modes) {
        if (!name.Icmp(mode.name)) {
            return mode.bits;
        }
    }
    common->Warning("unknown blend mode '%s' in material '%s'", name.c_str(), GetName());
    SetDefaulted();
    return GLS_DSTBLEND_ONE;
}

// Reads a shorthand, a lighting kind or a pair such as gl_one, gl_zero. The state bits are
// assigned and not added, so mask keywords of the same stage have to follow the blend keyword to
// be kept.
void koMaterial::ParseBlend(koLexer& src, shaderStage_t* stage) {
    koToken token;
    if (!src.ReadToken(&token)) {
        return;
    }
    if (!token.Icmp("blend")) {
        // A source of 0.8 with alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4 * 0.75, which is 0.5.
        stage->glStateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        return;
    }
    if (!token.Icmp("add") || !token.Icmp("shader")) {
        stage->glStateBits = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
        return;
    }
    if (!token.Icmp("filter") || !token.Icmp("modulate")) {
        // Multiplies the picture by the source: 0.5 over 0.8 leaves 0.4.
        stage->glStateBits = GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO;
        return;
    }
    if (!token.Icmp("none")) {
        // 0 times the source plus 1 times the destination leaves the picture as it was.
        stage->glStateBits = GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE;
        return;
    }
    if (!token.Icmp("bumpmap")) {
        // This kind and the two below set no blend bits. The lighting kind steers the usage of the
        // image, the order of the stages and the coverage of the material.
        stage->lighting = SL_BUMP;
        return;
    }
    if (!token.Icmp("diffusemap")) {
        stage->lighting = SL_DIFFUSE;
        return;
    }
    if (!token.Icmp("specularmap")) {
        stage->lighting = SL_SPECULAR;
        return;
    }
    const int srcBlend = NameToSrcBlendMode(token);
    if (!MatchToken(src, ",")) {
        return;
    }
    if (!src.ReadToken(&token)) {
        SetDefaulted();
        return;
    }
    const int dstBlend = NameToDstBlendMode(token);
    stage->glStateBits = srcBlend | dstBlend;
}

// Reads the index of a program parameter or map: a number 0..7; a token that
// is not a number but reads as one (or nothing on the line) selects 0.
bool koMaterial::ParseProgramParmIndex(koLexer& src, const char* badMessage, int* index) {
    koToken token;
    src.ReadTokenOnLine(&token);
    int parm = 0;
    if (IsNumberToken(token)) {
        parm = token.GetIntValue();
    } else if (!koStr::IsNumeric(token.c_str())) {
        parm = -1;
    }
    // The -1 from above joins the range test, so a word such as abc and a number past the last
    // parameter take the same error path. The index is written only on success.
    if (parm < 0 || parm >= MAX_VERTEX_PARMS) {
        common->Warning("%s", badMessage);
        SetDefaulted();
        return false;
    }
    *index = parm;
    return true;
}

// Up to four expressions separated by commas on the line; returns how many.
static int ParseParmComponents(koMaterial* material, koLexer& src, int regs[4],
                               int (koMaterial::*parse)(koLexer&)) {
    // Values go on as long as a comma stands on the same line; the first other token is put back
    // for the caller. Entries of regs past the returned count are not written, so callers have to
    // check the count before using them.
    int count = 0;
    regs[count++] = (material->*parse)(src);
    koToken token;
    while (count < 4) {
        if (!src.ReadTokenOnLine(&token)) {
            break;
        }
        if (token != ",") {
            src.UnreadToken(&token);
            break;
        }
        regs[count++] = (material->*parse)(src);
    }
    return count;
}

void koMaterial::ParseVertexParm(koLexer& src, newShaderStage_t* newStage) {
    int parm;
    if (!ParseProgramParmIndex(src, "bad vertexParm number\n", &parm)) {
        return;
    }
    // The count is the highest index plus one: vertexParm 2 alone makes it 3, and parameters 0 and
    // 1 keep the register index 0 of the cleared record.
    if (parm >= newStage->numVertexParms) {
        newStage->numVertexParms = parm + 1;
    }
    int regs[4];
    const int count = ParseParmComponents(this, src, regs, &koMaterial::ParseExpression);
    // One value fills all four components. Two fill x and y and leave 0 and 1 behind them, and
    // three leave w at 1: vertexParm 0 time, 2 becomes (time, 2, 0, 1).
    int* out = newStage->vertexParms[parm];
    out[0] = regs[0];
    out[1] = count > 1 ? regs[1] : regs[0];
    out[2] = count > 2 ? regs[2] : (count == 1 ? regs[0] : GetExpressionConstant(0));
    out[3] = count > 3 ? regs[3] : (count == 1 ? regs[0] : GetExpressionConstant(1));
}

// Follows the same reading and filling rules as ParseVertexParm, so a change of those rules has to
// be made in both.
void koMaterial::ParseFragmentParm(koLexer& src, newShaderStage_t* newStage) {
    int parm;
    if (!ParseProgramParmIndex(src, "bad fragmentParm number\n", &parm)) {
        return;
    }
    if (parm >= newStage->numFragmentParms) {
        newStage->numFragmentParms = parm + 1;
    }
    int regs[4];
    const int count = ParseParmComponents(this, src, regs, &koMaterial::ParseExpression);
    int* out = newStage->fragmentParms[parm];
    out[0] = regs[0];
    out[1] = count > 1 ? regs[1] : regs[0];
    out[2] = count > 2 ? regs[2] : (count == 1 ? regs[0] : GetExpressionConstant(0));
    out[3] = count > 3 ? regs[3] : (count == 1 ? regs[0] : GetExpressionConstant(1));
}

// The sampler options of a program image, read on the line; the first other
// token is put back for the image program.
void koMaterial::ParseTextureOptions(koLexer& src, textureFilter_t* filter, textureRepeat_t* repeat,
                                     cubeFiles_t* cube, bool skipNomips) {
    koToken token;
    while (src.ReadTokenOnLine(&token)) {
        if (!token.Icmp("cubeMap")) {
            *cube = CUBE_NATIVE;
        } else if (!token.Icmp("cameraCubeMap")) {
            *cube = CUBE_CAMERA;
        } else if (!token.Icmp("nearest")) {
            *filter = FILTER_NEAREST;
        } else if (!token.Icmp("linear")) {
            *filter = FILTER_LINEAR;
        } else if (!token.Icmp("clamp")) {
            *repeat = REPEAT_CLAMP;
        } else if (!token.Icmp("noclamp")) {
            *repeat = REPEAT_WRAP;
        } else if (!token.Icmp("zeroclamp")) {
            *repeat = REPEAT_CLAMP_TO_ZERO;
        } else if (!token.Icmp("alphazeroclamp")) {
            *repeat = REPEAT_CLAMP_TO_ZERO_ALPHA;
        } else if (!token.Icmp("mirroredrepeat")) {
            *repeat = REPEAT_MIRROR;
        } else if (!token.Icmp("forceHighQuality") || !token.Icmp("uncompressed") ||
                   !token.Icmp("highquality") || !token.Icmp("nopicmip") ||
                   (skipNomips ? !token.Icmp("nomips") : !token.Icmp("highres"))) {
            // Accepted without effect. Which of nomips and highres counts as an option depends on
            // the caller; the other one is put back and is then read as the start of the image
            // program.
            continue;
        } else {
            src.UnreadToken(&token);
            return;
        }
    }
}

void koMaterial::ParseFragmentMap(koLexer& src, newShaderStage_t* newStage) {
    int unit;
    if (!ParseProgramParmIndex(src, "bad fragmentMap number\n", &unit)) {
        return;
    }
    // Each map starts from these defaults; the filter and clamp keywords of the surrounding stage
    // do not reach it.
    textureFilter_t tf = FILTER_DEFAULT;
    textureRepeat_t trp = REPEAT_WRAP;
    cubeFiles_t cubeMap = CUBE_NONE;
    ParseTextureOptions(src, &tf, &trp, &cubeMap, false);
    const char* str = R_ParsePastImageProgram(src);
    // Unit 1 is taken to hold a bump map and is loaded with that usage. If no image comes back,
    // the default image fills the unit.
    koImage* image =
        globalImages->ImageFromFile(str, tf, trp, unit == 1 ? USAGE_BUMP : USAGE_DEFAULT, cubeMap);
    newStage->fragmentProgramImages[unit] = image ? image : globalImages->defaultImage;
    // Gaps are possible: a lone fragmentMap 3 makes the count 4 and leaves units 0 to 2 null, so
    // code that walks the array has to test each entry, as ReloadImages does.
    if (unit >= newStage->numFragmentProgramImages) {
        newStage->numFragmentProgramImages = unit + 1;
    }
}

void koMaterial::ParseShaderParm(koLexer& src, newShaderStage_t* newStage) {
    // The order in the stage text matters: glslProgram has to stand before its parameters and
    // textures.
    if (!newStage->hasGlslProgram) {
        common->Warning("shaderParm specified before glslProgram in material '%s'", GetName());
        SetDefaulted();
        return;
    }
    if (newStage->numShaderParms >= MAX_GLSL_SHADER_PARMS) {
        common->Warning("material '%s' exceeded MAX_GLSL_SHADER_PARMS", GetName());
        SetDefaulted();
        return;
    }
    koToken token;
    if (!src.ReadTokenOnLine(&token)) {
        common->Warning("missing shaderParm name in material '%s'", GetName());
        SetDefaulted();
        return;
    }
    const int parm = newStage->numShaderParms++;
    koStr::Copynz(newStage->shaderParmNames[parm], token.c_str(), MAX_GLSL_PARM_NAME);
    int regs[4] = {0, 0, 0, 0};
    // Missing components are not filled in as they are for vertexParm. The number given is stored
    // beside the registers, and the unused entries hold 0.
    newStage->shaderParmComponents[parm] = ParseParmComponents(this, src, regs, &koMaterial::ParseExpression);
    for (int i = 0; i < 4; i++) {
        newStage->shaderParmRegisters[parm][i] = regs[i];
    }
}

void koMaterial::ParseShaderTexture(koLexer& src, newShaderStage_t* newStage) {
    if (!newStage->hasGlslProgram) {
        common->Warning("shaderTexture specified before glslProgram in material '%s'", GetName());
        SetDefaulted();
        return;
    }
    if (newStage->numShaderTextures >= MAX_GLSL_SHADER_TEXTURES) {
        common->Warning("material '%s' exceeded shaderTexture limit (%d)", GetName(),
                        MAX_GLSL_SHADER_TEXTURES);
        SetDefaulted();
        return;
    }
    koToken token;
    if (!src.ReadTokenOnLine(&token)) {
        common->Warning("missing shaderTexture name in material '%s'", GetName());
        SetDefaulted();
        return;
    }
    // The slot is taken before the image is read. If the image turns out to be missing, the
    // material is defaulted and the whole stage is dropped, the half-filled slot with it.
    const int unit = newStage->numShaderTextures++;
    koStr::Copynz(newStage->shaderTextureNames[unit], token.c_str(), MAX_GLSL_PARM_NAME);

    textureFilter_t tf = FILTER_DEFAULT;
    textureRepeat_t trp = REPEAT_WRAP;
    cubeFiles_t cubeMap = CUBE_NONE;
    ParseTextureOptions(src, &tf, &trp, &cubeMap, true);
    koToken image;
    // A look ahead: the image has to stand on the same line as the name, and the token goes back
    // so that the image program can be read from its start.
    if (!src.ReadTokenOnLine(&image)) {
        common->Warning("missing shaderTexture image for '%s' in material '%s'",
                        newStage->shaderTextureNames[unit], GetName());
        SetDefaulted();
        return;
    }
    src.UnreadToken(&image);
    const char* str = R_ParsePastImageProgram(src);
    koImage* loaded = globalImages->ImageFromFile(str, tf, trp, USAGE_DEFAULT, cubeMap);
    newStage->shaderTextureImages[unit] = loaded ? loaded : globalImages->defaultImage;
}

void koMaterial::MultiplyTextureMatrix(textureStage_t* ts, int registers[2][3]) {
    // The entries are register indices and not numbers, so a product of two matrices is emitted as
    // operations; with the many zeros and ones of these matrices, a good part of them folds away.
    // The first matrix is stored as it is.
    if (!ts->hasTextureMatrix) {
        ts->hasTextureMatrix = true;
        memcpy(ts->matrix, registers, sizeof(ts->matrix));
        return;
    }
    int old[2][3];
    // The copy keeps the old entries readable while ts->matrix is overwritten below.
    memcpy(old, ts->matrix, sizeof(old));
    // the operation written last applies to the coordinates first
    for (int r = 0; r < 2; r++) {
        // Both matrices have an implied last row of 0 0 1. A scroll by 0.5 followed by a scale by
        // 2 gives 2s + 0.5, while the scale followed by the scroll gives 2(s + 0.5), or 2s + 1.
        ts->matrix[r][0] = EmitOp(EmitOp(old[r][0], registers[0][0], OP_TYPE_MULTIPLY),
                                  EmitOp(old[r][1], registers[1][0], OP_TYPE_MULTIPLY), OP_TYPE_ADD);
        ts->matrix[r][1] = EmitOp(EmitOp(old[r][0], registers[0][1], OP_TYPE_MULTIPLY),
                                  EmitOp(old[r][1], registers[1][1], OP_TYPE_MULTIPLY), OP_TYPE_ADD);
        ts->matrix[r][2] = EmitOp(EmitOp(EmitOp(old[r][0], registers[0][2], OP_TYPE_MULTIPLY),
                                         EmitOp(old[r][1], registers[1][2], OP_TYPE_MULTIPLY), OP_TYPE_ADD),
                                  old[r][2], OP_TYPE_ADD);
    }
}

// Reads one stage up to its closing brace; the opening one is already consumed. The stage is built
// in the scratch slot at numStages and counted only at the end, so an early return leaves no stage
// behind, though registers and operations emitted so far remain.
void koMaterial::ParseStage(koLexer& src, const textureRepeat_t trpDefault) {
    mtrParsingData_s* pd = parseScratch;
    if (numStages >= MAX_SHADER_STAGES) {
        SetDefaulted();
        common->Warning("material '%s' exceeded %i stages", GetName(), MAX_SHADER_STAGES);
        return;
    }

    shaderStage_t* ss = &pd->parseStages[numStages];
    textureStage_t* ts = &ss->texture;
    ClearStage(ss);
    newShaderStage_t newStage;
    // Program settings gather on the stack and move to the heap after the closing brace, and only
    // if the stage names a program.
    memset(static_cast<void*>(&newStage), 0, sizeof(newStage));

    textureFilter_t tf = FILTER_DEFAULT;
    textureRepeat_t trp = trpDefault;
    cubeFiles_t cubeMap = CUBE_NONE;
    char imageName[MAX_IMAGE_NAME];
    imageName[0] = '\0';

    // a stage that is not kept gives its cinematic back
    const auto dropStage = [ts]() {
        delete ts->cinematic;
        ts->cinematic = nullptr;
    };

    koToken token;
    while (true) {
        // Keyword handlers report failure through SetDefaulted, so one check at the top of the
        // loop covers them and a failed stage is not finished.
        if (IsDefaulted()) {
            dropStage();
            return;
        }
        if (!src.ReadToken(&token)) {
            SetDefaulted();
            dropStage();
            return;
        }
        if (token == "}") {
            break;
        }

        if (!token.Icmp("name")) {
            src.SkipRestOfLine();
        } else if (!token.Icmp("if")) {
            // Assigns the condition, while scopeView and its relatives combine with the one
            // already there, so an if belongs before them in the stage.
            ss->enableRegister = ParseExpression(src);
        } else if (!token.Icmp("blend")) {
            ParseBlend(src, ss);
        } else if (!token.Icmp("map")) {
            // Only the name is kept. The image is loaded after the closing brace, when the blend,
            // filter and clamp keywords of the whole stage are known; a second map keyword simply
            // replaces the first.
            koStr::Copynz(imageName, R_ParsePastImageProgram(src), sizeof(imageName));
        } else if (!token.Icmp("nomips") || !token.Icmp("uncompressed") || !token.Icmp("highquality") ||
                   !token.Icmp("forceHighQuality") || !token.Icmp("nopicmip") || !token.Icmp("highres")) {
            continue;
        } else if (!token.Icmp("remoteRenderMap") || !token.Icmp("mirrorRenderMap") ||
                   !token.Icmp("portalRenderMap") || !token.Icmp("skyboxRenderMap") ||
                   !token.Icmp("xrayRenderMap")) {
            if (!token.Icmp("remoteRenderMap")) {
                ts->dynamic = DI_REMOTE_RENDER;
            } else {
                // The mirror, portal, skybox and x-ray views are mapped by screen position, while
                // remoteRenderMap leaves the coordinates of the stage as they are.
                ts->texgen = TG_SCREEN;
                if (!token.Icmp("mirrorRenderMap")) {
                    ts->dynamic = DI_MIRROR_RENDER;
                } else if (!token.Icmp("portalRenderMap")) {
                    ts->dynamic = DI_PORTAL_RENDER;
                } else if (!token.Icmp("skyboxRenderMap")) {
                    ts->dynamic = DI_PORTAL_SKYBOX_RENDER;
                } else {
                    ts->dynamic = DI_XRAY_RENDER;
                }
            }
            ts->width = src.ParseInt();
            ts->height = src.ParseInt();
        } else if (!token.Icmp("screen")) {
            ts->texgen = TG_SCREEN;
        } else if (!token.Icmp("screen2")) {
            ts->texgen = TG_SCREEN2;
        } else if (!token.Icmp("glassWarp")) {
            ts->texgen = TG_GLASSWARP;
        } else if (!token.Icmp("videomap")) {
            bool loop = false;
            bool named = src.ReadToken(&token) != 0;
            if (named && !token.Icmp("loop")) {
                loop = true;
                named = src.ReadToken(&token) != 0;
            }
            if (!named) {
                common->Warning("missing parameter for 'videoMap' keyword in material '%s'", GetName());
                continue;
            }
            // The stage owns its cinematic, so a second videomap has to free the first before
            // replacing it.
            delete ts->cinematic;
            ts->cinematic = koCinematic::Alloc();
            ts->cinematic->InitFromFile(token.c_str(), loop);
        } else if (!token.Icmp("soundmap") || !token.Icmp("profilemap")) {
            const bool isSound = !token.Icmp("soundmap");
            if (!src.ReadToken(&token)) {
                common->Warning(isSound ? "missing parameter for 'soundmap' keyword in material '%s'"
                                        : "missing parameter for 'profilemap' keyword in material '%s'",
                                GetName());
                continue;
            }
            delete ts->cinematic;
            // Sound and profile windows use the cinematic slot too, so the code that updates,
            // resets and frees movies handles them as well.
            ts->cinematic = new koSndWindow();
            ts->cinematic->InitFromFile(token.c_str(), true);
        } else if (!token.Icmp("cubeMap")) {
            koStr::Copynz(imageName, R_ParsePastImageProgram(src), sizeof(imageName));
            cubeMap = CUBE_NATIVE;
        } else if (!token.Icmp("cameraCubeMap")) {
            koStr::Copynz(imageName, R_ParsePastImageProgram(src), sizeof(imageName));
            cubeMap = CUBE_CAMERA;
        } else if (!token.Icmp("ignoreAlphaTest")) {
            ss->ignoreAlphaTest = true;
        } else if (!token.Icmp("nearest")) {
            tf = FILTER_NEAREST;
        } else if (!token.Icmp("linear")) {
            tf = FILTER_LINEAR;
        } else if (!token.Icmp("clamp")) {
            trp = REPEAT_CLAMP;
        } else if (!token.Icmp("noclamp")) {
            trp = REPEAT_WRAP;
        } else if (!token.Icmp("zeroclamp")) {
            trp = REPEAT_CLAMP_TO_ZERO;
        } else if (!token.Icmp("alphazeroclamp")) {
            trp = REPEAT_CLAMP_TO_ZERO_ALPHA;
        } else if (!token.Icmp("mirroredrepeat")) {
            trp = REPEAT_MIRROR;
        } else if (!token.Icmp("vertexColor")) {
            ss->vertexColor = SVC_MODULATE;
        } else if (!token.Icmp("inverseVertexColor")) {
            ss->vertexColor = SVC_INVERSE_MODULATE;
        } else if (!token.Icmp("privatePolygonOffset")) {
            // The number is optional. Without one the offset is 1, and a token that is no number
            // is put back, since it is the next keyword.
            if (!src.ReadTokenOnLine(&token)) {
                ss->privatePolygonOffset = 1.0f;
            } else if (IsNumberToken(token)) {
                ss->privatePolygonOffset = token.GetFloatValue();
            } else {
                src.UnreadToken(&token);
                ss->privatePolygonOffset = 1.0f;
            }
        } else if (!token.Icmp("texGen")) {
            if (!src.ExpectAnyToken(&token)) {
                continue;
            }
            if (!token.Icmp("normal")) {
                ts->texgen = TG_DIFFUSE_CUBE;
            } else if (!token.Icmp("reflect")) {
                ts->texgen = TG_REFLECT_CUBE;
            } else if (!token.Icmp("skybox")) {
                ts->texgen = TG_SKYBOX_CUBE;
            } else if (!token.Icmp("wobbleSky")) {
                ts->texgen = TG_WOBBLESKY_CUBE;
                // These registers are fields of the material and not of the stage, so with two
                // wobbleSky stages the values read last apply to both.
                for (int i = 0; i < 3; i++) {
                    wobbleSkyRegisters[i] = ParseExpression(src);
                }
            } else if (!token.Icmp("screen") || !token.Icmp("potCorrection")) {
                ts->texgen = TG_SCREEN;
            } else if (!token.Icmp("screen2")) {
                ts->texgen = TG_SCREEN2;
            } else if (!token.Icmp("glassWarp")) {
                ts->texgen = TG_GLASSWARP;
            } else {
                common->Warning("bad texGen '%s' in material %s", token.c_str(), GetName());
                SetDefaulted();
            }
        } else if (!token.Icmp("scroll") || !token.Icmp("translate") || !token.Icmp("scale") ||
                   !token.Icmp("centerScale") || !token.Icmp("shear")) {
            const koStr op = token;
            const int a = ParseExpression(src);
            const bool comma = MatchToken(src, ",");
            const int b = ParseExpression(src);
            // The second expression is read even without the comma; the matrix, however, is not
            // built from arguments that did not parse.
            if (!comma) {
                continue;  // defaulted: the stage ends at the loop's check
            }
            const int zero = GetExpressionConstant(0);
            const int one = GetExpressionConstant(1);
            // Each row holds the factor of s, the factor of t and an offset. A scroll by a and b
            // therefore gives s + a and t + b.
            int matrix[2][3];
            if (!op.Icmp("scroll") || !op.Icmp("translate")) {
                const int m[2][3] = {{one, zero, a}, {zero, one, b}};
                memcpy(matrix, m, sizeof(matrix));
            } else if (!op.Icmp("scale")) {
                const int m[2][3] = {{a, zero, zero}, {zero, b, zero}};
                memcpy(matrix, m, sizeof(matrix));
            } else if (!op.Icmp("centerScale")) {
                // Scales about the middle with an offset of 0.5 - 0.5a. For a = 2 the offset is
                // -0.5, and s = 0.5 maps to 1 - 0.5, which is 0.5 again.
                const int half = GetExpressionConstant(0.5f);
                const int m[2][3] = {
                    {a, zero, EmitOp(half, EmitOp(half, a, OP_TYPE_MULTIPLY), OP_TYPE_SUBTRACT)},
                    {zero, b, EmitOp(half, EmitOp(half, b, OP_TYPE_MULTIPLY), OP_TYPE_SUBTRACT)}};
                memcpy(matrix, m, sizeof(matrix));
            } else {
                // The offset keeps the middle in place: at t = 0.5 the shear adds 0.5a to s and
                // the offset of -0.5a takes it away.
                const int minusHalf = GetExpressionConstant(-0.5f);
                const int m[2][3] = {{one, a, EmitOp(minusHalf, a, OP_TYPE_MULTIPLY)},
                                     {b, one, EmitOp(minusHalf, b, OP_TYPE_MULTIPLY)}};
                memcpy(matrix, m, sizeof(matrix));
            }
            MultiplyTextureMatrix(ts, matrix);
        } else if (!token.Icmp("rotate")) {
            const int a = ParseExpression(src);
            // The angle goes through the declared tables sinTable and cosTable and not through a
            // math function, so both have to exist, or the material is defaulted.
            const koDecl* sinTable = declManager->FindType(DECL_TABLE, "sinTable", false);
            if (!sinTable) {
                common->Warning("no sinTable for rotate defined");
                SetDefaulted();
                dropStage();
                return;
            }
            const koDecl* cosTable = declManager->FindType(DECL_TABLE, "cosTable", false);
            if (!cosTable) {
                common->Warning("no cosTable for rotate defined");
                SetDefaulted();
                dropStage();
                return;
            }
            const int sinReg = EmitOp(sinTable->Index(), a, OP_TYPE_TABLE);
            const int cosReg = EmitOp(cosTable->Index(), a, OP_TYPE_TABLE);
            // The offsets turn the image about its middle. For s = t = 0.5 the first row gives
            // 0.5cos - 0.5sin - 0.5cos + 0.5sin + 0.5, which is 0.5 for any angle; the second row
            // works out the same way.
            const int half = GetExpressionConstant(0.5f);
            const int minusHalf = GetExpressionConstant(-0.5f);
            int matrix[2][3];
            matrix[0][0] = cosReg;
            // The evaluator has no negation, so the sign is changed by subtracting from 0.
            matrix[0][1] = EmitOp(GetExpressionConstant(0), sinReg, OP_TYPE_SUBTRACT);
            matrix[0][2] = EmitOp(EmitOp(EmitOp(minusHalf, cosReg, OP_TYPE_MULTIPLY),
                                         EmitOp(half, sinReg, OP_TYPE_MULTIPLY), OP_TYPE_ADD),
                                  half, OP_TYPE_ADD);
            matrix[1][0] = sinReg;
            matrix[1][1] = cosReg;
            matrix[1][2] = EmitOp(EmitOp(EmitOp(minusHalf, sinReg, OP_TYPE_MULTIPLY),
                                         EmitOp(minusHalf, cosReg, OP_TYPE_MULTIPLY), OP_TYPE_ADD),
                                  half, OP_TYPE_ADD);
            MultiplyTextureMatrix(ts, matrix);
        } else if (!token.Icmp("maskRed")) {
            ss->glStateBits |= GLS_REDMASK;
        } else if (!token.Icmp("maskGreen")) {
            ss->glStateBits |= GLS_GREENMASK;
        } else if (!token.Icmp("maskBlue")) {
            ss->glStateBits |= GLS_BLUEMASK;
        } else if (!token.Icmp("maskAlpha")) {
            ss->glStateBits |= GLS_ALPHAMASK;
        } else if (!token.Icmp("maskColor")) {
            ss->glStateBits |= GLS_COLORMASK;
        } else if (!token.Icmp("maskDepth")) {
            ss->glStateBits |= GLS_DEPTHMASK;
        } else if (!token.Icmp("alphaTest")) {
            ss->alphaTested = true;
            ss->alphaTestRegister = ParseExpression(src);
            // Chosen while the stage is read, so Parse does not derive coverage from the blend
            // bits. A forceOpaque or translucent later in the body still replaces it.
            coverage = MC_PERFORATED;
        } else if (!token.Icmp("colored")) {
            for (int i = 0; i < 4; i++) {
                // The colour points straight at parm0 to parm3. This bypasses ParseTerm, which
                // would have cleared the constant flag, so the flag is cleared by hand below.
                ss->color[i] = EXP_REG_PARM0 + i;
            }
            pd->allRegistersConstant = false;
        } else if (!token.Icmp("color")) {
            ss->color[0] = ParseExpression(src);
            MatchToken(src, ",");
            ss->color[1] = ParseExpression(src);
            MatchToken(src, ",");
            ss->color[2] = ParseExpression(src);
            MatchToken(src, ",");
            ss->color[3] = ParseExpression(src);
        } else if (!token.Icmp("red")) {
            ss->color[0] = ParseExpression(src);
        } else if (!token.Icmp("green")) {
            ss->color[1] = ParseExpression(src);
        } else if (!token.Icmp("blue")) {
            ss->color[2] = ParseExpression(src);
        } else if (!token.Icmp("alpha")) {
            ss->color[3] = ParseExpression(src);
        } else if (!token.Icmp("rgb")) {
            ss->color[0] = ss->color[1] = ss->color[2] = ParseExpression(src);
        } else if (!token.Icmp("rgba")) {
            ss->color[0] = ss->color[1] = ss->color[2] = ss->color[3] = ParseExpression(src);
        } else if (!token.Icmp("program") || !token.Icmp("fragmentProgram") || !token.Icmp("vertexProgram")) {
            // The keyword program names one file for both kinds, while the other two keywords set
            // one side each. Both flags are worked out first because token is then overwritten by
            // the file name.
            const bool vertex = !token.Icmp("program") || !token.Icmp("vertexProgram");
            const bool fragment = !token.Icmp("program") || !token.Icmp("fragmentProgram");
            if (!src.ReadTokenOnLine(&token)) {
                continue;
            }
            if (vertex) {
                newStage.vertexProgram = R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, token.c_str());
            }
            if (fragment) {
                newStage.fragmentProgram = R_FindARBProgram(GL_FRAGMENT_PROGRAM_ARB, token.c_str());
                newStage.usesInteractionInputs |=
                    R_ARBProgramUsesInteractionInputs(GL_FRAGMENT_PROGRAM_ARB, token.c_str());
            }
        } else if (!token.Icmp("megaTexture")) {
            src.ReadTokenOnLine(&token);
        } else if (!token.Icmp("vertexParm")) {
            ParseVertexParm(src, &newStage);
        } else if (!token.Icmp("fragmentParm")) {
            ParseFragmentParm(src, &newStage);
        } else if (!token.Icmp("fragmentMap")) {
            ParseFragmentMap(src, &newStage);
        } else if (!token.Icmp("glslProgram")) {
            if (!src.ReadTokenOnLine(&token)) {
                common->Warning("missing glslProgram name in material '%s'", GetName());
                SetDefaulted();
                dropStage();
                return;
            }
            if (newStage.hasGlslProgram) {
                common->Warning("multiple glslProgram declarations in material '%s'", GetName());
                SetDefaulted();
                dropStage();
                return;
            }
            newStage.hasGlslProgram = true;
            koStr::Copynz(newStage.glslProgramName, token.c_str(), MAX_GLSL_PROGRAM_NAME);
        } else if (!token.Icmp("shaderParm")) {
            ParseShaderParm(src, &newStage);
        } else if (!token.Icmp("shaderTexture")) {
            ParseShaderTexture(src, &newStage);
        } else if (!token.Icmp("glowStage")) {
            ss->glowStage = true;
        } else if (!token.Icmpn("shaderlevel", 11) || !token.Icmpn("shaderfallback", 14)) {
            // The level is the last character of the keyword itself, as in shaderLevel2, so the
            // prefix length of 11 or 14 leads to it. Only the digits 1 to 3 are accepted, with
            // nothing behind them.
            const bool isLevel = !token.Icmpn("shaderlevel", 11);
            const char* digits = token.c_str() + (isLevel ? 11 : 14);
            if (!(digits[0] >= '1' && digits[0] <= '3' && digits[1] == '\0')) {
                src.Warning(isLevel ? "bad shader level token '%s' in material '%s'"
                                    : "bad shader fallback token '%s' in material '%s'",
                            token.c_str(), GetName());
                SetDefaulted();
                dropStage();
                return;
            }
            const int level = digits[0] - '0';
            const int shaderLevel = cvarSystem->GetCVarInteger("r_shaderLevel");
            const bool skipAmbient = r_skipNewAmbient.GetInteger() != 0;
            // The two forms complement each other. At r_shaderLevel 1, shaderLevel2 is dropped and
            // shaderFallback2 is kept; at 2 it is the other way round. A nonzero r_skipNewAmbient
            // keeps the fallbacks and drops the levels.
            const bool keep =
                isLevel ? (level <= shaderLevel && !skipAmbient) : (level > shaderLevel || skipAmbient);
            if (!keep) {
                // The rest of the stage is skipped and numStages is not raised, so a dropped stage
                // leaves no gap. This is a normal outcome and does not default the material.
                src.SkipBracedSection(false);
                dropStage();
                return;
            }
        } else if (!token.Icmp("specularExp")) {
            src.SkipRestOfLine();
        } else if (!token.Icmp("scopeView") || !token.Icmp("spiritWalk") || !token.Icmp("shuttleView")) {
            const int reg = !token.Icmp("scopeView")    ? EXP_REG_SCOPEVIEW
                            : !token.Icmp("spiritWalk") ? EXP_REG_SPIRITWALK
                                                        : EXP_REG_SHUTTLEVIEW;
            // Combined with the condition so far, so an earlier if and each of these view keywords
            // all have to hold for the stage to be drawn. The register is named without ParseTerm,
            // hence the flag below.
            ss->enableRegister = EmitOp(ss->enableRegister, reg, OP_TYPE_AND);
            pd->allRegistersConstant = false;
        } else if (!token.Icmp("notScopeView") || !token.Icmp("notSpiritWalk")) {
            const int reg = !token.Icmp("notScopeView") ? EXP_REG_SCOPEVIEW : EXP_REG_SPIRITWALK;
            ss->enableRegister =
                EmitOp(ss->enableRegister, EmitOp(reg, GetExpressionConstant(0), OP_TYPE_EQ), OP_TYPE_AND);
            pd->allRegistersConstant = false;
        } else {
            src.Warning("unknown token '%s' in material '%s'", token.c_str(), GetName());
            // Unlike the keywords that are accepted and ignored, an unknown word ends the stage:
            // nothing tells how many arguments would have to be skipped.
            SetDefaulted();
            dropStage();
            return;
        }
    }

    if (newStage.vertexProgram || newStage.fragmentProgram || newStage.hasGlslProgram) {
        ss->programStage = static_cast<newShaderStage_t*>(Mem_Alloc(sizeof(newShaderStage_t), 2));
        *ss->programStage = newStage;
        // Replaces a lighting kind set by a blend keyword, so the stage also loses the image usage
        // that belonged to that kind.
        if (newStage.usesInteractionInputs) {
            ss->lighting = SL_PROGRAM_INTERACTION;
        }
    }
    numStages++;

    textureUsage_t usage;
    // The usage follows the lighting kind, and so the blend keyword, which may stand after map in
    // the text. That is one reason for loading the image this late.
    switch (ss->lighting) {
        case SL_BUMP:
            usage = USAGE_BUMP;
            break;
        case SL_DIFFUSE:
            usage = USAGE_DIFFUSE;
            break;
        case SL_SPECULAR:
            usage = USAGE_SPECULAR;
            break;
        default:
            usage = USAGE_DEFAULT;
            break;
    }
    if (imageName[0]) {
        ts->image = globalImages->ImageFromFile(imageName, tf, trp, usage, cubeMap);
        if (!ts->image) {
            ts->image = globalImages->defaultImage;
        }
    } else if (!ts->cinematic && !ts->dynamic && !ss->programStage) {
        common->Warning("material '%s' had stage with no image", GetName());
        ts->image = globalImages->defaultImage;
    }
}

/*
================================================================
Material body
================================================================
*/

bool koMaterial::MatchToken(koLexer& src, const char* match) {
    // A missing token is an error of the whole material. Callers may go on reading after false,
    // since the mark stops the parsing loops at their next check.
    if (!src.ExpectTokenString(match)) {
        SetDefaulted();
        return false;
    }
    return true;
}

void koMaterial::ParseSort(koLexer& src) {
    static const struct {
        const char* name;
        float sort;
    } sorts[] = {
        {"subview", SS_SUBVIEW},
        {"opaque", SS_OPAQUE},
        {"decal", SS_DECAL},
        {"far", SS_FAR},
        {"medium", SS_MEDIUM},
        {"close", SS_CLOSE},
        {"almostNearest", SS_ALMOST_NEAREST},
        {"nearest", SS_NEAREST},
        {"postProcess", SS_POST_PROCESS},
        {"portalSky", SS_PORTAL_SKY},
    };
    koToken token;
    if (!src.ReadTokenOnLine(&token)) {
        src.Warning("missing sort parameter");
        SetDefaulted();
        return;
    }
    for (const auto& s : sorts) {
        if (!token.Icmp(s.name)) {
            sort = s.sort;
            return;
        }
    }
    // Any other word is read as a number, so values between the named ones are possible. A word
    // that is no number gives 0.
    sort = static_cast<float>(atof(token.c_str()));
}

void koMaterial::ParseDecalInfo(koLexer& src) {
    // Seconds in the text, milliseconds in the field: decalInfo 10 4 gives 10000 and 4000. The
    // product is clamped because a large number would not fit an int.
    decalStayTime = ClampedInt(static_cast<double>(src.ParseFloat()) * 1000.0);
    koToken token;
    if (!src.ReadToken(&token)) {
        return;
    }
    // The short form with a comma, as in decalInfo 5, 0.3, means 5000 milliseconds without a fade
    // and a decalMinFacing of 0.3; the colours keep their defaults.
    if (token == ",") {
        decalFadeTime = 0;
        decalMinFacing = src.ParseFloat();
        return;
    }
    src.UnreadToken(&token);
    decalFadeTime = ClampedInt(static_cast<double>(src.ParseFloat()) * 1000.0);
    src.Parse1DMatrix(4, decalStartColor);
    src.Parse1DMatrix(4, decalEndColor);
}

void koMaterial::ParseDeform(koLexer& src) {
    koToken token;
    if (!src.ExpectAnyToken(&token)) {
        return;
    }
    if (!token.Icmp("sprite") || !token.Icmp("tube") || !token.Icmp("beam")) {
        // beam is another name for tube. Sprites, tubes, flares and coronas also become two-sided
        // and lose their shadows, but a two-sided cull mode may still be changed after the body
        // has been read.
        deform = !token.Icmp("sprite") ? DFRM_SPRITE : DFRM_TUBE;
        cullMode = CT_TWO_SIDED;
        materialFlags |= MF_NOSHADOWS;
        return;
    }
    if (!token.Icmp("flare")) {
        deform = DFRM_FLARE;
        cullMode = CT_TWO_SIDED;
        deformRegisters[0] = ParseExpression(src);
        materialFlags |= MF_NOSHADOWS;
        return;
    }
    if (!token.Icmp("corona")) {
        deform = DFRM_CORONA;
        cullMode = CT_TWO_SIDED;
        materialFlags |= MF_NOSHADOWS;
        // The expression is optional: a look at the rest of the line decides, and the constant 1
        // stands in for a missing one.
        if (src.ReadTokenOnLine(&token)) {
            src.UnreadToken(&token);
            deformRegisters[0] = ParseExpression(src);
        } else {
            deformRegisters[0] = GetExpressionConstant(1);
        }
        return;
    }
    if (!token.Icmp("jitter")) {
        if (src.ReadTokenOnLine(&token)) {
            src.UnreadToken(&token);
            // Parsed only to move past the argument, as jitter has no effect on the shape. The
            // expression can still leave registers and operations behind, and an error in it still
            // defaults the material.
            ParseExpression(src);
        }
        deform = DFRM_NONE;
        return;
    }
    if (!token.Icmp("expand")) {
        deform = DFRM_EXPAND;
        deformRegisters[0] = ParseExpression(src);
        return;
    }
    if (!token.Icmp("move")) {
        deform = DFRM_MOVE;
        deformRegisters[0] = ParseExpression(src);
        return;
    }
    if (!token.Icmp("turbulent")) {
        deform = DFRM_TURB;
        if (!src.ExpectAnyToken(&token)) {
            src.Warning("deform particle missing particle name");
            SetDefaulted();
            return;
        }
        deformTable = static_cast<const koDeclTable*>(declManager->FindType(DECL_TABLE, token.c_str(), true));
        for (int i = 0; i < 3; i++) {
            deformRegisters[i] = ParseExpression(src);
        }
        return;
    }
    if (!token.Icmp("eyeBall")) {
        deform = DFRM_EYEBALL;
        return;
    }
    src.Warning("Bad deform type '%s'", token.c_str());
    SetDefaulted();
}

// Runs generated text through ParseStage, so that shorthand and implicit stages follow the same
// rules as written ones. The text starts behind the opening brace and has to contain the closing
// one. The separate lexer leaves the position in the material's own text untouched.
void koMaterial::ParseStageText(const char* text, const char* lexerName, textureRepeat_t trpDefault) {
    koLexer newSrc(stageLexerFlags);
    newSrc.LoadMemory(text, static_cast<int>(strlen(text)), lexerName, 1);
    ParseStage(newSrc, trpDefault);
    newSrc.FreeSource();
}

// Turns a line such as bumpmap textures/wall_local into a whole stage. The image program may run
// over several lines: brackets left open on the first line are counted, and tokens are added until
// they are closed.
void koMaterial::ParseShorthandStage(koLexer& src, const char* keyword, textureRepeat_t trpDefault) {
    koStr text;
    src.ReadRestOfLine(text);
    text.StripLeading(' ');
    text.StripLeading('\t');
    text.StripTrailingWhitespace();
    int count = 0;
    for (int i = 0; i < text.Length(); i++) {
        if (text[i] == '(') {
            count++;
        } else if (text[i] == ')' && count > 0) {
            count--;
        }
    }
    koToken token;
    // For bumpmap addnormals(a, with the rest on the next line, count is 1 here, and reading stops
    // once the closing bracket brings it to 0. A program that is complete on its line does not
    // enter the loop.
    while (count > 0 && src.ReadToken(&token)) {
        text.GrowAhead(token.Length() + 1);
        text += " ";
        text += token.c_str();
        if (token == "(") {
            count++;
        } else if (token == ")") {
            count--;
        }
    }
    // Nothing stood on the line of the keyword, so the image program is looked for behind it.
    if (text.IsEmpty()) {
        text = R_ParsePastImageProgram(src);
    }
    if (text.IsEmpty()) {
        // Without an image no stage is added, and the material keeps its other settings instead of
        // being defaulted.
        src.Warning("%s expects an image program in '%s'", keyword, GetName());
        return;
    }
    char buffer[1024];
    koStr::snPrintf(buffer, sizeof(buffer), "blend %s\nmap %s\n}\n", keyword, text.c_str());
    ParseStageText(buffer, keyword, trpDefault);
}

void koMaterial::AddImplicitStages(const textureRepeat_t trpDefault) {
    // Completes a lit material: without a bump stage it gets a flat one, and with bump stages
    // alone and no reflection it gets a white diffuse one. The second case requires a bump stage
    // to be there already, so at most one stage is added and one free slot is enough.
    const shaderStage_t* parseStages = parseScratch->parseStages;
    if (numStages == 0) {
        return;
    }
    bool hasBump = false;
    bool hasDiffuse = false;
    bool hasSpecular = false;
    bool hasReflection = false;
    for (int i = 0; i < numStages; i++) {
        hasBump |= parseStages[i].lighting == SL_BUMP;
        hasDiffuse |= parseStages[i].lighting == SL_DIFFUSE;
        hasSpecular |= parseStages[i].lighting == SL_SPECULAR;
        hasReflection |= parseStages[i].texture.texgen == TG_REFLECT_CUBE;
    }
    // A material without lit stages gets nothing added.
    if (!hasBump && !hasDiffuse && !hasSpecular) {
        return;
    }
    if (numStages == MAX_SHADER_STAGES) {
        return;
    }
    if (!hasBump) {
        ParseStageText("blend bumpmap\nmap _flat\n}\n", "bumpmap", trpDefault);
    }
    if (!hasDiffuse && !hasSpecular && !hasReflection) {
        ParseStageText("blend diffusemap\nmap _white\n}\n", "diffusemap", trpDefault);
    }
}

void koMaterial::SortInteractionStages() {
    // Orders the stages by the value of their lighting kind within each bump group. A group runs
    // from one bump stage to the stage before the next, so a bump map keeps the diffuse and
    // specular stages that follow it. If the first stage is of another kind, all stages are sorted
    // as one group.
    shaderStage_t* parseStages = parseScratch->parseStages;
    for (int i = 0; i < numStages;) {
        int j;
        if (parseStages[i].lighting == SL_BUMP) {
            for (j = i + 1; j < numStages; j++) {
                if (parseStages[j].lighting == SL_BUMP) {
                    break;
                }
            }
        } else {
            j = numStages;
        }
        // bubble sort keeps stages of one lighting kind in their order
        for (int end = j - 1; end > i; end--) {
            for (int k = i; k < end; k++) {
                if (parseStages[k].lighting > parseStages[k + 1].lighting) {
                    const shaderStage_t temp = parseStages[k];
                    parseStages[k] = parseStages[k + 1];
                    parseStages[k + 1] = temp;
                }
            }
        }
        i = j;
    }
}

// Reads the body from behind its opening brace to the closing one. Keywords take effect as they
// are read, so where two of them set the same field the later one wins. An unknown keyword, an
// early end of the text or a failure in a nested parser leaves the material defaulted, and the
// steps after the loop do not run.
void koMaterial::ParseMaterial(koLexer& src) {
    mtrParsingData_s* pd = parseScratch;
    numOps = 0;
    // Constants and results are numbered after the predefined registers, so the fixed indices of
    // the latter are not handed out again.
    numRegisters = EXP_REG_NUM_PREDEFINED;
    for (int i = 0; i < EXP_REG_NUM_PREDEFINED; i++) {
        // Keeps EmitOp from folding these registers: their scratch values are not set, and the
        // real ones are known only at evaluation.
        pd->registerIsTemporary[i] = true;
    }
    memset(pd->constantSlots, 0, sizeof(pd->constantSlots));
    numStages = 0;
    // Clamp keywords in the body change this for the stages that come after them; stages already
    // read keep the mode they were given.
    textureRepeat_t trpDefault = REPEAT_WRAP;
    pd->allRegistersConstant = true;

    koToken token;
    while (true) {
        if (IsDefaulted()) {
            return;
        }
        if (!src.ReadToken(&token)) {
            SetDefaulted();
            return;
        }

        if (!token.Icmp("qer_editorimage")) {
            if (src.ReadTokenOnLine(&token)) {
                editorImageName = token.c_str();
            }
            src.SkipRestOfLine();
        } else if (!token.Icmp("materialImage")) {
            src.ReadTokenOnLine(&token);
        } else if (!token.Icmp("description")) {
            if (src.ReadTokenOnLine(&token)) {
                description = token.c_str();
            }
        } else if (CheckSurfaceParm(&token)) {
            continue;
        } else if (!token.Icmpn("matter_", 7)) {
            if (token.Length() > 7) {
                // matter_wood acts like wood. A suffix that is no surface parameter is ignored
                // without a warning.
                ApplySurfaceParm(token.c_str() + 7);
            }
        } else if (!token.Icmp("polygonOffset")) {
            materialFlags |= MF_POLYGONOFFSET;
            // The keyword alone means an offset of 1, and a word that is no number means 0. The
            // flag is set either way.
            if (!src.ReadTokenOnLine(&token)) {
                polygonOffset = 1.0f;
            } else {
                polygonOffset = IsNumberToken(token) ? token.GetFloatValue() : 0.0f;
            }
        } else if (!token.Icmp("noShadows")) {
            materialFlags |= MF_NOSHADOWS;
        } else if (!token.Icmp("notfix") || !token.Icmp("sightClip") || !token.Icmp("sky") ||
                   !token.Icmp("needCurrentRender") || !token.Icmp("skipClip") || !token.Icmp("noseethru") ||
                   !token.Icmp("lightWholeMesh") || !token.Icmp("overlay_macro") ||
                   !token.Icmp("glass_macro") || !token.Icmp("skybox_macro") || !token.Icmp("seeThru")) {
            continue;
        } else if (!token.Icmp("suppressInSubview")) {
            suppressInSubview = true;
        } else if (!token.Icmp("materialType")) {
            if (!src.ReadToken(&token)) {
                SetDefaulted();
                return;
            }
            materialType = declManager->FindMaterialType(token.c_str(), true);
        } else if (!token.Icmp("directportal")) {
            // Setting sort and coverage here keeps Parse from deriving them, and SS_SUBVIEW makes
            // it raise needsSubview. The discrete parameter also takes the solid bit away, so the
            // portal surface itself does not block movement.
            directPortalRegister = ParseExpression(src);
            materialFlags |= MF_NOSHADOWS;
            sort = SS_SUBVIEW;
            portalKind = 1;
            coverage = MC_OPAQUE;
            ApplySurfaceParm("discrete");
        } else if (!token.Icmp("skyboxportal")) {
            src.SkipRestOfLine();
            materialFlags |= MF_NOSHADOWS;
            sort = SS_SUBVIEW;
            portalKind = 2;
            coverage = MC_OPAQUE;
            ApplySurfaceParm("discrete");
        } else if (!token.Icmp("portalDistanceNear")) {
            portalDistanceNear = src.ParseFloat();
        } else if (!token.Icmp("portalDistanceFar")) {
            portalDistanceFar = src.ParseFloat();
        } else if (!token.Icmp("portalImage")) {
            if (src.ReadTokenOnLine(&token)) {
                portalImage = globalImages->ImageFromFile(token.c_str(), FILTER_DEFAULT, REPEAT_WRAP,
                                                          USAGE_DEFAULT, CUBE_NONE);
                src.SkipRestOfLine();
            } else {
                src.Warning("missing parameter for 'portalImage' in '%s'", GetName());
            }
        } else if (!token.Icmp("portalSky")) {
            portalSky = true;
        } else if (!token.Icmp("noSelfShadow")) {
            materialFlags |= MF_NOSELFSHADOW;
        } else if (!token.Icmp("noPortalFog")) {
            materialFlags |= MF_NOPORTALFOG;
        } else if (!token.Icmp("forceShadows")) {
            materialFlags |= MF_FORCESHADOWS;
        } else if (!token.Icmp("noOverlays")) {
            overlaysAllowed = false;
        } else if (!token.Icmp("forceOverlays")) {
            pd->forceOverlays = true;
        } else if (!token.Icmp("translucent")) {
            coverage = MC_TRANSLUCENT;
        } else if (!token.Icmp("zeroclamp") || !token.Icmp("alphazeroclamp")) {
            trpDefault = REPEAT_CLAMP_TO_ZERO;
        } else if (!token.Icmp("clamp")) {
            trpDefault = REPEAT_CLAMP;
        } else if (!token.Icmp("mirroredrepeat")) {
            trpDefault = REPEAT_MIRROR;
        } else if (!token.Icmp("forceOpaque")) {
            coverage = MC_OPAQUE;
        } else if (!token.Icmp("twoSided")) {
            // May be taken back after the loop if a stage is lit or has a texgen; the loss of
            // shadows stays.
            cullMode = CT_TWO_SIDED;
            materialFlags |= MF_NOSHADOWS;
        } else if (!token.Icmp("backSided")) {
            cullMode = CT_BACK_SIDED;
            materialFlags |= MF_NOSHADOWS;
        } else if (!token.Icmp("fogLight")) {
            fogLight = true;
        } else if (!token.Icmp("blendLight")) {
            blendLight = true;
        } else if (!token.Icmp("ambientLight")) {
            ambientLight = true;
        } else if (!token.Icmp("mirror")) {
            sort = SS_SUBVIEW;
            coverage = MC_OPAQUE;
        } else if (!token.Icmp("noFog")) {
            noFog = true;
        } else if (!token.Icmp("unsmoothedTangents")) {
            unsmoothedTangents = true;
        } else if (!token.Icmp("lightFalloffImage")) {
            const char* str = R_ParsePastImageProgram(src);
            lightFalloffImage =
                globalImages->ImageFromFile(str, FILTER_DEFAULT, REPEAT_CLAMP, USAGE_DEFAULT, CUBE_NONE);
        } else if (!token.Icmp("guisurf")) {
            if (!src.ReadTokenOnLine(&token)) {
                continue;
            }
            // entity, entity2 and entity3 only note a number from 1 to 3, while any other word
            // names a GUI that is looked up now. Without a GUI manager such a name has no effect.
            if (!token.Icmp("entity")) {
                entityGui = 1;
            } else if (!token.Icmp("entity2")) {
                entityGui = 2;
            } else if (!token.Icmp("entity3")) {
                entityGui = 3;
            } else if (uiManager) {
                gui = uiManager->FindGui(token.c_str(), true, false, false);
            }
        } else if (!token.Icmp("sort")) {
            ParseSort(src);
        } else if (!token.Icmp("spectrum")) {
            if (src.ReadTokenOnLine(&token)) {
                spectrum = atoi(token.c_str());
            }
        } else if (!token.Icmp("deform")) {
            ParseDeform(src);
        } else if (!token.Icmp("decalInfo")) {
            ParseDecalInfo(src);
        } else if (!token.Icmp("renderbump")) {
            src.ParseRestOfLine(renderBump);
        } else if (!token.Icmp("inlineGuide") || !token.Icmp("guide")) {
            src.ReadToken(&token);
            // Guides are accepted and skipped together with their argument list. depth counts
            // nested brackets, so the skipping ends at the bracket that closes the first one.
            if (src.CheckTokenString("(")) {
                int depth = 1;
                while (depth > 0 && src.ReadToken(&token)) {
                    if (token == "(") {
                        depth++;
                    } else if (token == ")") {
                        depth--;
                    }
                }
            }
        } else if (!token.Icmp("diffusemap") || !token.Icmp("specularmap") || !token.Icmp("bumpmap")) {
            const char* keyword = !token.Icmp("diffusemap")    ? "diffusemap"
                                  : !token.Icmp("specularmap") ? "specularmap"
                                                               : "bumpmap";
            ParseShorthandStage(src, keyword, trpDefault);
        } else if (!token.Icmp("DECAL_MACRO") || !token.Icmp("decal_alphatest_macro") ||
                   !token.Icmp("scorch_macro")) {
            // These macros stand for a fixed set of decal settings. They are plain assignments, so
            // a keyword further down can still change them; solid, for example, would bring the
            // solid bit back.
            surfaceFlags |= SURF_DISCRETE;
            contentFlags &= ~CONTENTS_SOLID;
            polygonOffset = 1.0f;
            materialFlags |= MF_POLYGONOFFSET | MF_NOSHADOWS;
            sort = SS_DECAL;
            coverage = MC_TRANSLUCENT;
        } else if (token == "{") {
            ParseStage(src, trpDefault);
        } else if (token == "}") {
            break;
        } else {
            src.Warning("unknown general material parameter '%s' in '%s'", token.c_str(), GetName());
            SetDefaulted();
            return;
        }
    }

    // Comes before the sorting, so that an added stage, which is appended at the end, is moved to
    // its place among the others.
    AddImplicitStages();
    SortInteractionStages();

    const shaderStage_t* parseStages = pd->parseStages;
    // Two-sided drawing is kept only for ambient stages with explicit coordinates. If a stage is
    // lit or has a texgen, the material becomes front-sided and addBackSides asks for separate
    // back sides instead.
    if (cullMode == CT_TWO_SIDED) {
        for (int i = 0; i < numStages; i++) {
            if (parseStages[i].lighting != SL_AMBIENT || parseStages[i].texture.texgen != TG_EXPLICIT) {
                cullMode = CT_FRONT_SIDED;
                addBackSides = true;
                break;
            }
        }
    }

    // A mix of kinds only gives a warning. Texgen returns the first kind it meets, so it says
    // nothing about a different one in a later stage.
    int firstTexgen = TG_EXPLICIT;
    for (int i = 0; i < numStages; i++) {
        const int texgen = parseStages[i].texture.texgen;
        if (texgen == TG_EXPLICIT) {
            continue;
        }
        if (firstTexgen == TG_EXPLICIT) {
            firstTexgen = texgen;
        } else if (texgen != firstTexgen) {
            common->Warning("material '%s' has multiple stages with a texgen", GetName());
            break;
        }
    }
}

// Returns false when the default took the place of the text. The order of steps is fixed: old data
// is freed, then come defaults, keywords, derived state, copies of the scratch arrays and the
// constant registers. It may be called again on a loaded material, but that resets fields such as
// refCount.
bool koMaterial::Parse(const char* text, const int textLength) {
    koLexer src;
    // A material without a declaration body has no file name or line to show in messages.
    src.LoadMemory(text, textLength, body ? GetFileName() : "", body ? GetLineNum() : 1);
    src.SetFlags(materialLexerFlags);
    // Skips what stands in front of the body, such as the type and the name; ParseMaterial expects
    // to start behind the brace.
    src.SkipUntilString("{");

    // Has to come before CommonInit, which clears the pointers that are freed here. The material's
    // own old bytes also leave the total now, so parsing it again does not count them against the
    // bound.
    koMaterial::FreeData();
    CommonInit();

    // The default text stays allowed: a refused material becomes it.
    const char* defaultText = DefaultDefinition();
    // Materials count in what all loaded assets hold, but a full shared
    // bound never leaves one default: its surface flags are collision.
    const bool materialsFull = loadedMaterialBytes >= MAX_LOADED_MATERIAL_BYTES;
    // The total is tested before the parse, so the material that crosses the bound is still loaded
    // and the next one is refused.
    if (materialsFull &&
        !(textLength == static_cast<int>(strlen(defaultText)) && !memcmp(text, defaultText, textLength))) {
        if (!warnedLoadedMaterialBytes) {
            src.Warning("materials past the %zu bytes of all loaded materials are left default",
                        MAX_LOADED_MATERIAL_BYTES);
            warnedLoadedMaterialBytes = true;
        }
        if (body) {
            MakeDefault();
        } else {
            // The nested call gets past the test above because its text is the default one.
            koMaterial::Parse(defaultText, static_cast<int>(strlen(defaultText)));
        }
        return false;
    }

    // the scratch record is large: it lives on the heap for the parse; its
    // arrays are written before they are read, so only the flags are cleared
    mtrParsingData_s* pd = static_cast<mtrParsingData_s*>(Mem_Alloc(sizeof(mtrParsingData_s)));
    // ParseMaterial sets this to true once it starts reading; the other flags keep their value
    // until a keyword or a limit changes them.
    pd->allRegistersConstant = false;
    pd->forceOverlays = false;
    pd->saidRegistersFull = false;
    pd->saidOpsFull = false;
    parseScratch = pd;
    // A parse error leaves by an exception; the scratch record goes either way.
    struct scratchOwner_t {
        koMaterial* material;
        ~scratchOwner_t() {
            Mem_Free(material->parseScratch);
            material->parseScratch = nullptr;
        }
    } scratchOwner{this};

    ParseMaterial(src);

    // With fs_copyFiles set, the editor image is loaded during the parse; otherwise GetEditorImage
    // does it on first use.
    if (cvarSystem && cvarSystem->GetCVarInteger("fs_copyFiles")) {
        editorImage = !editorImageName.IsEmpty()
                          ? globalImages->ImageFromFile(editorImageName.c_str(), FILTER_DEFAULT, REPEAT_WRAP,
                                                        USAGE_DEFAULT, CUBE_NONE)
                          : globalImages->defaultImage;
    }

    shaderStage_t* parseStages = pd->parseStages;
    ambientStageCount = 0;
    for (int i = 0; i < numStages; i++) {
        if (parseStages[i].lighting == SL_AMBIENT) {
            ambientStageCount++;
        }
    }

    // Either the surface itself is a view, as with mirrors and portals, or one of its stages shows
    // a rendered one.
    if (sort == SS_SUBVIEW) {
        needsSubview = true;
    } else {
        for (int i = 0; i < numStages; i++) {
            if (parseStages[i].texture.dynamic) {
                needsSubview = true;
            }
        }
    }

    // No keyword chose a coverage. If all stages are ambient, the first one decides: gl_one,
    // gl_zero replaces the picture and is opaque, while add keeps the destination and is
    // translucent. filter has a zero destination factor too, but its source factor reads the
    // destination, so it is translucent as well. One stage of another lighting kind makes the
    // material opaque.
    if (coverage == MC_BAD) {
        if (numStages == 0) {
            coverage = MC_TRANSLUCENT;
        } else if (ambientStageCount == numStages) {
            const int bits = parseStages[0].glStateBits;
            const int srcBlend = bits & GLS_SRCBLEND_BITS;
            if ((bits & GLS_DSTBLEND_BITS) != GLS_DSTBLEND_ZERO || srcBlend == GLS_SRCBLEND_DST_COLOR ||
                srcBlend == GLS_SRCBLEND_ONE_MINUS_DST_COLOR || srcBlend == GLS_SRCBLEND_DST_ALPHA ||
                srcBlend == GLS_SRCBLEND_ONE_MINUS_DST_ALPHA) {
                coverage = MC_TRANSLUCENT;
            } else {
                coverage = MC_OPAQUE;
            }
        } else {
            coverage = MC_OPAQUE;
        }
    }

    if (coverage == MC_OPAQUE || coverage == MC_PERFORATED) {
        contentFlags |= CONTENTS_OPAQUE;
        editorAlpha = 1.0f;
        // Only SS_BAD is replaced, so a sort keyword stays in force. A polygon offset puts the
        // surface among the decals whichever coverage it has.
        if (sort == SS_BAD) {
            sort = TestMaterialFlag(MF_POLYGONOFFSET) ? SS_DECAL : SS_OPAQUE;
        }
    } else if (coverage == MC_TRANSLUCENT) {
        editorAlpha = 0.5f;
        materialFlags |= MF_NOSHADOWS;
        if (sort == SS_BAD) {
            sort = TestMaterialFlag(MF_POLYGONOFFSET) ? SS_DECAL : SS_MEDIUM;
        }
    }

    for (int i = 0; i < numStages; i++) {
        const shaderStage_t& ss = parseStages[i];
        // A stage that samples the current render needs that picture to exist, so the material
        // moves to the post-process class and becomes translucent, even against a sort keyword;
        // only the portal sky stays where it is. Images used by programs count too.
        bool samplesCurrentRender = ss.texture.image && ss.texture.image == globalImages->currentRenderImage;
        if (ss.programStage) {
            for (int j = 0; j < ss.programStage->numFragmentProgramImages; j++) {
                samplesCurrentRender |=
                    ss.programStage->fragmentProgramImages[j] &&
                    ss.programStage->fragmentProgramImages[j] == globalImages->currentRenderImage;
            }
            for (int j = 0; j < ss.programStage->numShaderTextures; j++) {
                samplesCurrentRender |=
                    ss.programStage->shaderTextureImages[j] &&
                    ss.programStage->shaderTextureImages[j] == globalImages->currentRenderImage;
            }
        }
        if (samplesCurrentRender) {
            if (sort != SS_PORTAL_SKY) {
                sort = SS_POST_PROCESS;
                coverage = MC_TRANSLUCENT;
            }
            break;
        }
    }

    // Runs once the sort is final, because post-process materials keep the depth bits written in
    // their stages. Elsewhere, stages that are neither translucent nor marked ignoreAlphaTest pass
    // only where their depth equals the stored one, so that depth has to be laid down before they
    // are drawn.
    if (sort != SS_POST_PROCESS) {
        for (int i = 0; i < numStages; i++) {
            shaderStage_t& ss = parseStages[i];
            if (coverage == MC_TRANSLUCENT || ss.ignoreAlphaTest) {
                ss.glStateBits |= GLS_DEPTHMASK;
            } else {
                ss.glStateBits |= GLS_DEPTHMASK | GLS_DEPTHFUNC_EQUAL;
            }
        }
    }

    // forceOverlays wins over noOverlays and over the rules below. Without it, overlays are
    // refused by surfaces that are not opaque or carry noimpact, and by those with neither stages
    // nor a GUI.
    if (pd->forceOverlays) {
        overlaysAllowed = true;
    } else {
        if (coverage != MC_OPAQUE || (surfaceFlags & SURF_NOIMPACT)) {
            overlaysAllowed = false;
        }
        if (numStages == 0 && entityGui == 0 && gui == nullptr) {
            overlaysAllowed = false;
        }
    }

    // The copies are made for a defaulted parse too. Finished stages own cinematics and program
    // records, and the FreeData of the following default parse can reach them only through stages.
    if (numStages) {
        stages =
            static_cast<shaderStage_t*>(R_StaticAlloc(numStages * static_cast<int>(sizeof(shaderStage_t))));
        // A plain copy hands the ownership over: the scratch array is later released without
        // freeing what its stages point to.
        memcpy(static_cast<void*>(stages), parseStages, numStages * sizeof(shaderStage_t));
    }
    if (numOps) {
        ops = static_cast<expOp_t*>(R_StaticAlloc(numOps * static_cast<int>(sizeof(expOp_t))));
        memcpy(ops, pd->shaderOps, numOps * sizeof(expOp_t));
    }
    if (numRegisters) {
        // Holds result registers as well as constants, so that the indices stored in stages and
        // operations can be used unchanged.
        registerTemplate = static_cast<float*>(R_StaticAlloc(numRegisters * static_cast<int>(sizeof(float))));
        memcpy(registerTemplate, pd->shaderRegisters, numRegisters * sizeof(float));
    }

    CheckForConstantRegisters();

    // Two floats are counted per register, one for registerTemplate and one for constantRegisters,
    // even when the material is not constant and has no second array.
    heldBytes = static_cast<size_t>(numStages) * sizeof(shaderStage_t) +
                static_cast<size_t>(numOps) * sizeof(expOp_t) +
                static_cast<size_t>(numRegisters) * 2 * sizeof(float);
    for (int i = 0; i < numStages; i++) {
        if (stages[i].programStage != nullptr) {
            heldBytes += sizeof(newShaderStage_t);
        }
    }
    loadedMaterialBytes += heldBytes;
    koAssetMemory::Count(static_cast<int64_t>(heldBytes));

    // Cleared so that scratchOwner does not free the record a second time, and so that the nested
    // parse below starts with a record of its own.
    parseScratch = nullptr;
    Mem_Free(pd);

    // Tested only after the arrays are copied and counted, so the default parse finds a complete
    // material to free and the byte counts stay balanced.
    if (IsDefaulted()) {
        if (body) {
            MakeDefault();
        } else {
            // a material held outside the declaration manager defaults itself
            const char* defaultText = DefaultDefinition();
            koMaterial::Parse(defaultText, static_cast<int>(strlen(defaultText)));
        }
        return false;
    }
    return true;
}

/*
================================================================
Queries
================================================================
*/

void koMaterial::Print() const {
    // Predefined registers are left out, since their values come from the view and the entity and
    // not from the material.
    for (int i = EXP_REG_NUM_PREDEFINED; i < numRegisters; i++) {
        common->Printf("register %i: %f\n", i, registerTemplate[i]);
    }
    common->Printf("\n");
    for (int i = 0; i < numOps; i++) {
        const expOp_t& op = ops[i];
        // For a table, op.a is a declaration index and not a register, so the name of the table is
        // printed in its place.
        if (op.opType == OP_TYPE_TABLE) {
            const koDecl* table = declManager->DeclByIndex(DECL_TABLE, op.a, false);
            common->Printf("%i = %s[ %i ]\n", op.c, table ? table->GetName() : "?", op.b);
        } else if (op.opType == OP_TYPE_SOUND) {
            common->Printf("%i = sound\n", op.c);
        } else {
            common->Printf("%i = %i %s %i\n", op.c, op.a, opNames[op.opType], op.b);
        }
    }
}

const char* koMaterial::ImageName() const {
    // Only the first stage is asked. One that shows a movie or runs a program may have no image
    // and then answers with _scratch, as does a material without stages.
    if (numStages == 0 || !stages[0].texture.image) {
        return "_scratch";
    }
    return stages[0].texture.image->GetName();
}

koImage* koMaterial::GetEditorImage() const {
    // The choice is cached, so a const method writes editorImage here. It goes from the named
    // editor image to the image of the first diffuse stage, then to that of the first stage and
    // last to the default image.
    if (editorImage) {
        return editorImage;
    }
    if (!editorImageName.IsEmpty()) {
        editorImage = globalImages->ImageFromFile(editorImageName.c_str(), FILTER_DEFAULT, REPEAT_WRAP,
                                                  USAGE_DEFAULT, CUBE_NONE);
    } else if (numStages > 0) {
        for (int i = 0; i < numStages; i++) {
            if (stages[i].lighting == SL_DIFFUSE) {
                editorImage = stages[i].texture.image;
                break;
            }
        }
        if (!editorImage) {
            editorImage = stages[0].texture.image;
        }
    } else {
        editorImage = globalImages->defaultImage;
    }
    if (!editorImage) {
        editorImage = globalImages->defaultImage;
    }
    return editorImage;
}

bool koMaterial::CheckSurfaceParm(const koToken* token) {
    return ApplySurfaceParm(token->c_str());
}

bool koMaterial::ApplySurfaceParm(const char* name) {
    // Returns false for an unknown name and changes nothing, which lets ParseMaterial try the word
    // as another keyword. Content bits add up over several parameters, while the surface type is
    // replaced.
    const infoParm_t* parm = FindInfoParm(name);
    if (!parm) {
        return false;
    }
    // The surface type shares one masked field within the flags. With metal followed by wood, the
    // old type has to be cleared first, or the bits of both would mix into a value that is
    // neither.
    if (parm->surfaceFlags & SURF_TYPE_MASK) {
        surfaceFlags &= ~SURF_TYPE_MASK;
    }
    surfaceFlags |= parm->surfaceFlags;
    contentFlags |= parm->contents;
    // Done after the contents are added, so within one row the clearing wins. Between keywords the
    // later one counts: solid after nonsolid makes the surface solid again.
    if (parm->clearSolid) {
        contentFlags &= ~CONTENTS_SOLID;
    }
    return true;
}

void koMaterial::AddReference() {
    // The images of the stages and the portal image are counted up together with the material,
    // once for each stage that uses one.
    refCount++;
    for (int i = 0; i < numStages; i++) {
        if (stages[i].texture.image) {
            stages[i].texture.image->refCount++;
        }
    }
    if (portalImage) {
        portalImage->refCount++;
    }
}

void koMaterial::SetGui(const char* name) const {
    // Writes gui although the method is const. Without a GUI manager the old value stays.
    if (uiManager) {
        gui = uiManager->FindGui(name, true, false, true);
    }
}

void koMaterial::Save(const char*) {
    // A material without a declaration body has no source text to replace. The file name passed in
    // is not used.
    if (body) {
        ReplaceSourceFileText();
    }
}

int koMaterial::Texgen() const {
    // The first stage with generated coordinates answers for the whole material; ParseMaterial
    // warns when stages differ.
    for (int i = 0; i < numStages; i++) {
        if (stages[i].texture.texgen) {
            return stages[i].texture.texgen;
        }
    }
    return TG_EXPLICIT;
}

// A material without stages, or whose first stage has no image, has no size.
int koMaterial::GetImageWidth() const {
    return numStages > 0 && stages[0].texture.image ? stages[0].texture.image->GetUploadWidth() : 0;
}

int koMaterial::GetImageHeight() const {
    return numStages > 0 && stages[0].texture.image ? stages[0].texture.image->GetUploadHeight() : 0;
}

int koMaterial::CinematicLength() const {
    // Only the first stage is asked, as in UpdateCinematic, so a movie in a later stage counts as
    // length 0.
    if (numStages == 0 || !stages[0].texture.cinematic) {
        return 0;
    }
    return stages[0].texture.cinematic->AnimationLength();
}

void koMaterial::UpdateCinematic(int) const {
    // the frame of the primary view's time, while the back end draws a view
    if (numStages == 0 || !stages[0].texture.cinematic || backEnd.view == nullptr) {
        return;
    }
    stages[0].texture.cinematic->ImageForTime(tr.primaryRenderView.time);
}

void koMaterial::CloseCinematic() const {
    // Frees the cinematics and not just their files. The pointers become null, so FreeData and the
    // time functions pass these stages by, and playing them again takes a new parse.
    for (int i = 0; i < numStages; i++) {
        if (stages[i].texture.cinematic) {
            stages[i].texture.cinematic->Close();
            delete stages[i].texture.cinematic;
            stages[i].texture.cinematic = nullptr;
        }
    }
}

void koMaterial::ResetCinematicTime(int time) const {
    for (int i = 0; i < numStages; i++) {
        if (stages[i].texture.cinematic) {
            stages[i].texture.cinematic->ResetTime(time);
        }
    }
}

const shaderStage_t* koMaterial::GetBumpStage() const {
    // With several bump stages this is the one of the first group; null means that the material
    // has none.
    for (int i = 0; i < numStages; i++) {
        if (stages[i].lighting == SL_BUMP) {
            return &stages[i];
        }
    }
    return nullptr;
}

void koMaterial::ReloadImages(bool force) const {
    for (int i = 0; i < numStages; i++) {
        const newShaderStage_t* program = stages[i].programStage;
        // A stage with a program reloads the images of that program, and a stage without one
        // reloads its own. Entries can be null because program units may be skipped in the text.
        if (program) {
            for (int j = 0; j < program->numFragmentProgramImages; j++) {
                if (program->fragmentProgramImages[j]) {
                    program->fragmentProgramImages[j]->Reload(force);
                }
            }
            for (int j = 0; j < program->numShaderTextures; j++) {
                if (program->shaderTextureImages[j]) {
                    program->shaderTextureImages[j]->Reload(force);
                }
            }
        } else if (stages[i].texture.image) {
            stages[i].texture.image->Reload(force);
        }
    }
    if (portalImage) {
        portalImage->Reload(force);
    }
}

void koMaterial::SetImageClassifications(int) const {}

void R_InstallCollisionMaterials() {
    // Gives the collision code its access to materials as a set of functions. They are matched to
    // the fields of cm_materialAccess by position, so their order is fixed by that type, and a new
    // field needs its function at the same place.
    cm_materialAccess = {
        [](const koMaterial* material) { return material->GetName(); },
        [](const koMaterial* material) { return material->GetContentFlags(); },
        [](const koMaterial* material) { return material->GetSurfaceFlags(); },
        [](const koMaterial* material) { return material->GetCullType() == CT_TWO_SIDED; },
        [](const koMaterial* material) { return material->ShouldCreateBackSides(); },
        [](const koMaterial* material) { return material->GetMaterialType(); },
    };
}

void R_InstallSkinMaterials() {
    // The skin code gets its question about a material as a function in the same way.
    skinMaterialIsDrawn = [](const koMaterial* material) { return material->IsDrawn(); };
}

void R_RegisterDeclTypes(koDeclManager& manager) {
    // The name given here is the word that SetDefaultText writes in front of a generated material,
    // so the two have to agree.
    manager.RegisterDeclType("material", DECL_MATERIAL, DeclAllocator<koMaterial>);
}
