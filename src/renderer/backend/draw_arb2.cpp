// The table of ARB vertex and fragment programs: fixed numbers for the
// programs the passes bind, appended rows for material programs, and the
// loader that cuts a program out of its file under glprogs/ and uploads it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/Str.h"
#include "library/geometry/DrawVert.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

// Resolves program names to the numbers that passes bind, then lights the view's surfaces with
// those programs. A lookup returns an existing row or appends one and loads it at once; rows fill
// from the front, and the first empty name ends the table. RB_ARB2_DrawInteractions walks the
// lights, alternating shadow volumes with surface chains. For a surface,
// RB_CreateSingleDrawInteractions gathers material stages into a record, and RB_SubmittInteraction
// passes complete ones to the draw function. These steps communicate through backEnd, so the
// light, blend state and vertex pointers must be in place before a surface is drawn.
arbProgramDef_t progs[MAX_ARB_PROGRAMS] = {
    {GL_VERTEX_PROGRAM_ARB, ARBP_TEST_VP, "test.vfp", false},
    {GL_FRAGMENT_PROGRAM_ARB, ARBP_TEST_FP, "test.vfp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_INTERACTION_VP, "interaction.vfp", false},
    {GL_FRAGMENT_PROGRAM_ARB, ARBP_INTERACTION_FP, "interaction.vfp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_BUMPY_ENVIRONMENT_VP, "bumpyEnvironment.vfp", false},
    {GL_FRAGMENT_PROGRAM_ARB, ARBP_BUMPY_ENVIRONMENT_FP, "bumpyEnvironment.vfp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_AMBIENT_VP, "ambientLight.vfp", false},
    {GL_FRAGMENT_PROGRAM_ARB, ARBP_AMBIENT_FP, "ambientLight.vfp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_STENCIL_SHADOW_VP, "shadow.vp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_R200_INTERACTION_VP, "R200_interaction.vp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_NV20_BUMP_AND_LIGHT_VP, "nv20_bumpAndLight.vp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_NV20_DIFFUSE_COLOR_VP, "nv20_diffuseColor.vp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_NV20_SPECULAR_COLOR_VP, "nv20_specularColor.vp", false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_NV20_DIFFUSE_AND_SPECULAR_COLOR_VP, "nv20_diffuseAndSpecularColor.vp",
     false},
    {GL_VERTEX_PROGRAM_ARB, ARBP_ENVIRONMENT_VP, "environment.vfp", false},
    {GL_FRAGMENT_PROGRAM_ARB, ARBP_ENVIRONMENT_FP, "environment.vfp", false},
};

// The layout LoadVertexColorEnv writes: 0 packs modulate and add into env 16 x and y, 1 spreads
// them over env 16 and env 17. It must agree with the loaded interaction vertex program, or vertex
// colours are scaled by the wrong constants.
int g_interactionVertexProgramColorMode = 0;
// What SniffColorMode read from the program text at the last load; RB_UpdateInteractionColorMode
// copies it into the mode above.
int g_interactionVertexProgramAutoColorMode = 0;
// The request from r_interactionColorMode: 0 auto, 1 packed, 2 vector. It is recorded even when
// the program text overrules it.
int g_interactionVertexProgramOverride = 0;

namespace {

// The length of a name without its extension (the part after the last dot
// of its last path component).
int StemLength(const char* name) {
    // Scanning backwards and stopping at either slash keeps a dot in a directory name from
    // counting: "a.b/test" keeps its full length of 8, while "test.vfp" gives 4.
    const int length = static_cast<int>(strlen(name));
    for (int i = length - 1; i >= 0 && name[i] != '/' && name[i] != '\\'; i--) {
        if (name[i] == '.') {
            return i;
        }
    }
    return length;
}

// Compares without case or extension, so "Test.vp" matches the row "test.vfp". The equal-length
// check comes first because Icmpn looks at the first stem characters alone and would otherwise
// accept a longer name with the same beginning.
bool SameProgramName(const char* a, const char* b) {
    const int stem = StemLength(a);
    return stem == StemLength(b) && koStr::Icmpn(a, b, stem) == 0;
}

const char* ColorModeName(int mode) {
    switch (mode) {
        case 0:
            return "packed env16.xy";
        case 1:
            return "vector env16/env17";
        default:
            return "unknown";
    }
}

// The colour convention the interaction vertex program was written for.
int SniffColorMode(const char* programText, const char* path) {
    // The tests run from the most specific to the loosest: first the exact MAD instruction of
    // either layout, then a mere mention of env 17, which the packed layout has no use for, then
    // env 16 read by its x and y components. The search strings are lower case without blanks
    // because the text has been stripped to that form.
    koStr text;
    RB_StripARBProgramCommentsAndWhitespace(programText, text);
    if (text.Find("madresult.color,vertex.color,program.env[16].x,program.env[16].y;") >= 0) {
        return 0;
    }
    if (text.Find("madresult.color,vertex.color,program.env[16],program.env[17];") >= 0) {
        return 1;
    }
    if (text.Find("program.env[17]") >= 0) {
        return 1;
    }
    if (text.Find("program.env[16].x") >= 0 && text.Find("program.env[16].y") >= 0) {
        return 0;
    }
    // Neither layout was recognised, so packed is assumed and the log says so. A program that
    // spells its colour arithmetic in some other way ends up here.
    common->Warning(
        "R_LoadARBProgram: failed to infer interaction color mode from %s, defaulting auto mode to %s", path,
        ColorModeName(0));
    return 0;
}

}  // namespace

// Reduces program text to one lower-case run without comments, blanks or line ends, so that a
// plain substring search finds an instruction however it was laid out. "MAD result.color,
// vertex.color;" becomes "madresult.color,vertex.color;". The result is for searching, not for
// upload.
void RB_StripARBProgramCommentsAndWhitespace(const char* text, koStr& out) {
    out.Clear();
    bool inComment = false;
    for (const char* c = text; *c; c++) {
        // The line-end test must precede the comment test, since a line end is what closes a
        // comment; in the other order the first # would swallow the rest of the program.
        if (*c == '\r' || *c == '\n') {
            inComment = false;
            continue;
        }
        if (inComment) {
            continue;
        }
        if (*c == '#') {
            inComment = true;
            continue;
        }
        if (*c == ' ' || *c == '\t') {
            continue;
        }
        out.Append(koStr::ToLower(*c));
    }
}

// Runs after the interaction vertex program is loaded and again when the cvar changes. It turns
// the request into an override value and a log line, while the mode in use stays the sniffed one.
void RB_UpdateInteractionColorMode() {
    const int requested = r_interactionColorMode.GetInteger();
    const int sniffed = g_interactionVertexProgramAutoColorMode;
    const char* overrideName;
    int mode = sniffed;
    bool incompatible = false;
    if (requested <= 0) {
        g_interactionVertexProgramOverride = 0;
        overrideName = "auto";
    } else if (requested == 1) {
        g_interactionVertexProgramOverride = 1;
        overrideName = "packed";
        // Packed corresponds to sniffed mode 0 and vector to sniffed mode 1, so a request is
        // incompatible when the program text showed the other one.
        incompatible = sniffed != 0;
    } else {
        g_interactionVertexProgramOverride = 2;
        overrideName = "vector";
        incompatible = sniffed != 1;
    }
    if (incompatible) {
        // Requests above 2 count as vector, so 5 is reported as 2. The cvar values are one higher
        // than the mode numbers, hence the mapping of 2 to mode 1 for the name.
        const int clamped = requested > 2 ? 2 : requested;
        common->Warning(
            "r_interactionColorMode=%d (%s) is incompatible with interaction.vfp (%s); forcing compatible "
            "mode",
            clamped, ColorModeName(clamped == 2 ? 1 : 0), ColorModeName(sniffed));
    }
    // the program text decides; a forced mode can only confirm it
    g_interactionVertexProgramColorMode = mode;
    common->Printf(": interaction color mode = %s (auto=%s, override=%s)\n", ColorModeName(mode),
                   ColorModeName(sniffed), overrideName);
}

// Reads, cuts, inspects and uploads the program of one table row. The row's name and target must
// be filled in first. Failures are printed and end the load; the row stays in the table, so a
// later reload tries it again.
void R_LoadARBProgram(int progIndex) {
    if (progIndex < 0 || progIndex >= MAX_ARB_PROGRAMS) {
        return;
    }
    arbProgramDef_t& prog = progs[progIndex];
    const std::string path = std::string("glprogs/") + prog.name;
    common->Printf("%s", path.c_str());

    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(path.c_str(), &buffer);
    if (!buffer || length < 0) {
        common->Printf(": File not found\n");
        return;
    }
    // The copy carries the length that was read, so the file buffer can be released straight away
    // and the early returns below have nothing to free.
    std::string text(static_cast<const char*>(buffer), static_cast<size_t>(length));
    fileSystem->FreeFile(buffer);

    const bool vertex = prog.target == GL_VERTEX_PROGRAM_ARB;
    // A .vfp file can hold both a vertex and a fragment program, so the header for this row's
    // target picks the right one.
    const size_t start = text.find(vertex ? "!!ARBvp" : "!!ARBfp");
    if (start == std::string::npos) {
        common->Printf(": !!ARB not found\n");
        return;
    }
    const size_t end = text.find("END", start);
    if (end == std::string::npos) {
        common->Printf(": END not found\n");
        return;
    }
    // The cut runs from the header through the first END after it, the 3 being the length of that
    // word: a header at 10 and END at 50 give 43 characters. Whatever follows, such as the other
    // program of a .vfp file, is left out.
    const std::string program = text.substr(start, end + 3 - start);

    if (vertex) {
        prog.usesInteractionInputs = false;
    } else {
        koStr canonical;
        RB_StripARBProgramCommentsAndWhitespace(program.c_str(), canonical);
        // Units 2 and 3 are where the interaction passes bind the falloff and projection images,
        // so a fragment program that names both is taken to use the light. This is worked out
        // before the GL checks, so the answer is there even without a context.
        prog.usesInteractionInputs = canonical.Find("texture[2]") >= 0 && canonical.Find("texture[3]") >= 0;
    }

    if (!glConfig.isInitialized) {
        return;  // the upload waits for a reload
    }
    if (vertex && !glConfig.vertexProgramAvailable) {
        common->Printf(": GL_VERTEX_PROGRAM_ARB not available\n");
        return;
    }
    if (!vertex && !glConfig.fragmentProgramAvailable) {
        common->Printf(": GL_FRAGMENT_PROGRAM_ARB not available\n");
        return;
    }

    // Appended rows arrive with number 0 and get one derived from their index, which stays the
    // same over reloads. If loading stopped earlier, for a missing file or an uninitialised GL,
    // the number remains 0 until a reload gets this far.
    if (prog.programNumber == 0) {
        prog.programNumber = ARBP_FIRST_APPENDED + progIndex;
    }
    // The colour layout has to follow the text being uploaded, so a reload of an edited
    // interaction program also refreshes the mode.
    if (prog.programNumber == ARBP_INTERACTION_VP) {
        g_interactionVertexProgramAutoColorMode = SniffColorMode(program.c_str(), path.c_str());
        RB_UpdateInteractionColorMode();
    }

    gld.BindProgramARB(prog.target, prog.programNumber);
    // Takes a pending error out of the way, so that the check after the upload speaks about the
    // upload and not about some earlier call.
    gld.GetError();
    gld.ProgramStringARB(prog.target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(program.size()),
                         program.c_str());
    const GLenum err = gld.GetError();
    // GL reports position -1 for a program it accepted. Starting from -1 also means that a query
    // which writes nothing reads as no error position.
    GLint ofs = -1;
    gld.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &ofs);
    if (err == GL_INVALID_OPERATION) {
        const GLubyte* str = gld.GetString(GL_PROGRAM_ERROR_STRING_ARB);
        common->Printf("\nGL_PROGRAM_ERROR_STRING_ARB: %s\n", str ? reinterpret_cast<const char*>(str) : "");
        if (ofs < 0) {
            common->Printf("GL_PROGRAM_ERROR_POSITION_ARB < 0 with error\n");
        } else if (ofs < static_cast<GLint>(program.size())) {
            common->Printf("error at %i:\n%s", ofs, program.c_str() + ofs);
        } else {
            common->Printf("error at end of program\n");
        }
        return;
    }
    if (ofs != -1) {
        common->Printf("\nGL_PROGRAM_ERROR_POSITION_ARB != -1 without error\n");
        return;
    }
    common->Printf("\n");
}

// The target is part of the key because the vertex and fragment halves of a .vfp file are two rows
// with the same name. Returns null for a null or unknown name.
const arbProgramDef_t* R_FindARBProgramDefByName(int target, const char* name) {
    if (!name) {
        return nullptr;
    }
    for (int i = 0; i < MAX_ARB_PROGRAMS && progs[i].name[0]; i++) {
        if (progs[i].target == static_cast<uint32_t>(target) && SameProgramName(progs[i].name, name)) {
            return &progs[i];
        }
    }
    return nullptr;
}

// Gives the number to bind for a program named by a material, adding a row on first use. A result
// of 0 means no name was given, the table is full, or the program has not been numbered yet. Later
// calls find the row and do not read the file again.
int R_FindARBProgram(int target, const char* program) {
    if (!program || !program[0]) {
        return 0;
    }
    const arbProgramDef_t* found = R_FindARBProgramDefByName(target, program);
    if (found) {
        return static_cast<int>(found->programNumber);
    }
    int i = 0;
    // The first empty name marks the free row; ending at MAX_ARB_PROGRAMS instead means that all
    // rows are taken.
    while (i < MAX_ARB_PROGRAMS && progs[i].name[0]) {
        i++;
    }
    if (i == MAX_ARB_PROGRAMS) {
        common->Warning("R_FindARBProgram: no room for %s, the table holds %i programs", program,
                        MAX_ARB_PROGRAMS);
        return 0;
    }
    arbProgramDef_t& prog = progs[i];
    prog.target = static_cast<uint32_t>(target);
    // Zero asks R_LoadARBProgram to assign a number. The name must be written before that call,
    // which builds the file path from it.
    prog.programNumber = 0;
    prog.usesInteractionInputs = false;
    snprintf(prog.name, sizeof(prog.name), "%s", program);
    R_LoadARBProgram(i);
    return static_cast<int>(prog.programNumber);
}

bool R_ARBProgramUsesInteractionInputs(int target, const char* program) {
    // An unknown program is loaded first, since the flag is set by the load. The second lookup can
    // still come back null, for a null name or a full table, and the answer is then false.
    const arbProgramDef_t* def = R_FindARBProgramDefByName(target, program);
    if (!def) {
        R_FindARBProgram(target, program);
        def = R_FindARBProgramDefByName(target, program);
    }
    return def ? def->usesInteractionInputs : false;
}

// Goes through fixed and appended rows alike. Programs requested before GL was ready are uploaded
// and numbered here.
void R_ReloadARBPrograms_f(const koCmdArgs&) {
    common->Printf("----- R_ReloadARBPrograms -----\n");
    for (int i = 0; i < MAX_ARB_PROGRAMS && progs[i].name[0]; i++) {
        R_LoadARBProgram(i);
    }
    common->Printf("-------------------------------\n");
}

void R_ARB2_Init() {
    // GL start-up calls this once the extension loader has run: the back end
    // takes its entry points from the new context here.
    GL_BindDispatch();

    // Cleared first so that the early return below leaves the path disabled, even if a previous
    // context had enabled it.
    glConfig.allowARB2Path = false;
    common->Printf("---------- R_ARB2_Init ----------\n");
    // The cvar hides fragment programs from this check alone; glConfig keeps reporting what the
    // driver offers.
    const bool fragmentPrograms = glConfig.fragmentProgramAvailable && !r_inhibitFragmentProgram.GetBool();
    if (!glConfig.vertexProgramAvailable || !fragmentPrograms) {
        common->Printf("Not available.\n");
        return;
    }
    common->Printf("Available.\n");
    common->Printf("---------------------------------\n");
    glConfig.allowARB2Path = true;
}

int init_explicit_Cg() {
    return 0;
}

// ---------------------------------------------------------------------------
// Interactions: every surface lit by every light, drawn with the interaction
// programs after the light's shadow volumes are in the stencil buffer.

extern koCVar r_skipInteractions;
extern koCVar r_skipTranslucent;
extern koCVar r_skipDiffuse;
extern koCVar r_skipSpecular;
extern koCVar r_skipBump;
extern koCVar r_useShadowVertexProgram;
extern koCVar r_offsetFactor;
extern koCVar r_offsetUnits;

// Supplies the value the stencil buffer is cleared to before a light's shadow volumes are counted.
int RB_StencilClearValue();

namespace {

// Generic attribute slots that the vertex programs read. The four numbers must stay consecutive,
// because the arrays are switched on and off by a loop from ATTRIB_TEXCOORD to ATTRIB_NORMAL.
constexpr int ATTRIB_TEXCOORD = 8;
constexpr int ATTRIB_TANGENT0 = 9;
constexpr int ATTRIB_TANGENT1 = 10;
constexpr int ATTRIB_NORMAL = 11;
// Byte offsets into koDrawVert, given to GL as they stand. The tail adds up: tangents at 32 and 44
// take 12 bytes each, and the two texture coordinate floats at 56 end at 64. The asserts below
// cover the size, normal and texture coordinate; the colour and tangent offsets must be kept in
// step by hand.
constexpr size_t DRAWVERT_COLOR_OFFSET = 12;
constexpr size_t DRAWVERT_NORMAL_OFFSET = 16;
constexpr size_t DRAWVERT_TANGENT0_OFFSET = 32;
constexpr size_t DRAWVERT_TANGENT1_OFFSET = 44;
constexpr size_t DRAWVERT_TEXCOORD_OFFSET = 56;
static_assert(sizeof(koDrawVert) == 64, "interaction arrays use the 64-byte vertex");
static_assert(offsetof(koDrawVert, normal) == DRAWVERT_NORMAL_OFFSET, "normal offset");
static_assert(offsetof(koDrawVert, texCoord) == DRAWVERT_TEXCOORD_OFFSET, "texture coordinate offset");

// A missing image unbinds the unit, so the previous draw's texture is not sampled in its place.
void BindImage(koImage* image) {
    if (image) {
        image->Bind();
    } else {
        globalImages->BindNull();
    }
}

float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Large scroll offsets lose precision in the texture unit; only the
// fraction matters for a repeating texture.
float WrapTranslation(float v) {
    // Dropping whole repeats leaves the picture unchanged: 41.25 becomes 0.25 and -41.25 becomes
    // -0.25, since trunc rounds towards zero. Values from -40 to 40 pass through as they are.
    if (v < -40.0f || v > 40.0f) {
        return v - std::trunc(v);
    }
    return v;
}

// What unit 0 samples: the light direction through the normalisation cube,
// or the fixed ambient normal for ambient lights.
koImage* LightVectorImage() {
    const viewLight_s* vLight = backEnd.light;
    if (vLight && vLight->lightMaterial && vLight->lightMaterial->IsAmbientLight()) {
        return globalImages->ambientNormalMap;
    }
    return globalImages->normalCubeMapImage;
}

// Used at the start of a chain and again after a material program has drawn, so both places pick
// the same pair, including the test pair chosen by r_testARBProgram.
void BindInteractionPrograms() {
    if (r_testARBProgram.GetBool()) {
        gld.BindProgramARB(GL_VERTEX_PROGRAM_ARB, ARBP_TEST_VP);
        gld.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, ARBP_TEST_FP);
    } else {
        gld.BindProgramARB(GL_VERTEX_PROGRAM_ARB, ARBP_INTERACTION_VP);
        gld.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, ARBP_INTERACTION_FP);
    }
}

// Env parameters belong to the target and not to a program, so values set here hold across program
// binds; local parameters do not.
void VertexEnv(int index, const koVec4& v) {
    gld.ProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(index), v.ToFloatPtr());
}

void FragmentEnv(int index, const koVec4& v) {
    gld.ProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(index), v.ToFloatPtr());
}

// Vertex env 4-15: light and view origins, projection planes, texture rows.
void LoadInteractionEnv(const drawInteraction_t* din) {
    // The slot numbers are a contract with the vertex programs. A material's own vertex program
    // gets the same slots, so moving one means changing the programs under glprogs/ too.
    VertexEnv(4, din->lightOriginInModel);
    VertexEnv(5, din->viewOriginInModel);
    for (int i = 0; i < 4; i++) {
        VertexEnv(6 + i, din->projectionPlanes[i]);
    }
    VertexEnv(10, din->bumpTexRows[0]);
    VertexEnv(11, din->bumpTexRows[1]);
    VertexEnv(12, din->diffuseTexRows[0]);
    VertexEnv(13, din->diffuseTexRows[1]);
    VertexEnv(14, din->specularTexRows[0]);
    VertexEnv(15, din->specularTexRows[1]);
}

// Vertex env 16 and 17: colour = vertex colour x modulate + add, in the
// layout the interaction vertex program reads.
void LoadVertexColorEnv(stageVertexColor_t mode) {
    // The starting values ignore the vertex colour, as 0 x colour + 1 is 1. Modulate gives the
    // colour itself, and inverse modulate gives 1 - colour, so 0.25 becomes 0.75.
    float modulate = 0.0f;
    float add = 1.0f;
    if (mode == SVC_MODULATE) {
        modulate = 1.0f;
        add = 0.0f;
    } else if (mode == SVC_INVERSE_MODULATE) {
        modulate = -1.0f;
        add = 1.0f;
    }
    // The packed layout reads both numbers from env 16, so env 17 is zeroed there. The vector
    // layout needs them repeated in the four components.
    if (g_interactionVertexProgramColorMode == 0) {
        VertexEnv(16, koVec4(modulate, add, 0.0f, 0.0f));
        VertexEnv(17, koVec4(0.0f, 0.0f, 0.0f, 0.0f));
    } else {
        VertexEnv(16, koVec4(modulate, modulate, modulate, modulate));
        VertexEnv(17, koVec4(add, add, add, add));
    }
}

// The light stage's texture matrix applied to the S, T and Q planes (the
// falloff plane keeps its own). Mends a fault: folded into S and T alone the
// matrix loses its translation, so a light stage's scroll or centring left
// the projected light where it was.
void BakeTextureMatrix(koVec4 planes[4], const float m[16]) {
    // The old planes are copied first because the results overwrite them. The translation, m[12]
    // and m[13], is multiplied by Q so that it survives the later division by Q: with m[12] = 0.5
    // and no other change, S becomes S + 0.5Q, and S/Q moves by exactly 0.5.
    const koVec4 s = planes[0], t = planes[1], q = planes[2];
    planes[0] = s * m[0] + t * m[4] + q * m[12];
    planes[1] = s * m[1] + t * m[5] + q * m[13];
    planes[2] = s * m[3] + t * m[7] + q * m[15];
}

// Alpha is left out: a tint with black colour adds no light whatever its w holds.
bool AnyPositive(const koVec4& v) {
    return v.x > 0.0f || v.y > 0.0f || v.z > 0.0f;
}

}  // namespace

void R_SetDrawInteraction(const shaderStage_t* surfaceStage, const float* surfaceRegs, koImage** image,
                          koVec4 matrix[2], float color[4]) {
    *image = surfaceStage->texture.image;
    // The matrix entries are register indices, so the surface's registers supply the actual
    // numbers. Each row is laid out as (x, y, 0, translation), to be dotted with a texture
    // coordinate of the form (s, t, 0, 1); without a matrix the rows are the identity.
    const textureStage_t& texture = surfaceStage->texture;
    if (texture.hasTextureMatrix) {
        matrix[0].Set(surfaceRegs[texture.matrix[0][0]], surfaceRegs[texture.matrix[0][1]], 0.0f,
                      WrapTranslation(surfaceRegs[texture.matrix[0][2]]));
        matrix[1].Set(surfaceRegs[texture.matrix[1][0]], surfaceRegs[texture.matrix[1][1]], 0.0f,
                      WrapTranslation(surfaceRegs[texture.matrix[1][2]]));
    } else {
        matrix[0].Set(1.0f, 0.0f, 0.0f, 0.0f);
        matrix[1].Set(0.0f, 1.0f, 0.0f, 0.0f);
    }
    // Bump stages pass null here, having no tint. The clamp applies to the material colour alone;
    // the caller multiplies by the light colour afterwards, so a finished tint can exceed 1.
    if (color) {
        for (int i = 0; i < 4; i++) {
            color[i] = Clamp01(surfaceRegs[surfaceStage->color[i]]);
        }
    }
}

void RB_SubmittInteraction(drawInteraction_t* din, drawInteractionFn_t drawInteraction) {
    // Without a bump map there is no interaction yet. This lets callers submit freely at stage
    // boundaries, for instance at the first bump stage, when nothing has been gathered.
    if (!din->bumpMapImage) {
        return;
    }
    // Mends a fault: with the defaults written into the caller's record, a
    // later diffuse or specular stage took the filled-in black image for a
    // term already set and submitted again, drawing the other term twice.
    // The defaults go into the draw only.
    drawInteraction_t draw = *din;
    koImage* black = globalImages->blackImage;
    if (!draw.diffuseMapImage || r_skipDiffuse.GetBool()) {
        draw.diffuseMapImage = black;
    }
    // Ambient lights have no specular term, so it is replaced by black and drops out of the test
    // below as well.
    if (!draw.specularMapImage || r_skipSpecular.GetBool() || draw.isAmbient) {
        draw.specularMapImage = black;
    }
    if (r_skipBump.GetBool()) {
        draw.bumpMapImage = globalImages->flatNormalMap;
    }
    // nothing to add when both terms are black
    if ((AnyPositive(draw.diffuseTint) && draw.diffuseMapImage != black) ||
        (AnyPositive(draw.specularTint) && draw.specularMapImage != black)) {
        drawInteraction(&draw);
    }
}

// Draws one completed record. Units 0 and 6, the programs, the blend state and the vertex pointers
// come from the chain set-up; this fills the env parameters and units 1 to 5.
void RB_ARB2_DrawInteraction(const drawInteraction_t* din) {
    LoadInteractionEnv(din);
    // The test fragment program also gets the two origins, in fragment env 2 and 3.
    if (r_testARBProgram.GetBool()) {
        FragmentEnv(2, din->lightOriginInModel);
        FragmentEnv(3, din->viewOriginInModel);
    }
    LoadVertexColorEnv(din->vertexColorMode);
    FragmentEnv(0, din->diffuseTint);
    FragmentEnv(1, din->specularTint);
    // A threshold of -1 means no alpha test was requested, since alpha does not go below 0. The
    // value is repeated so that the program can read it from whichever component it likes.
    const float threshold = din->alphaTestThreshold;
    FragmentEnv(7, koVec4(threshold, threshold, threshold, threshold));

    GL_SelectTextureNoClient(1);
    BindImage(din->bumpMapImage);
    GL_SelectTextureNoClient(2);
    BindImage(din->falloffImage);
    GL_SelectTextureNoClient(3);
    BindImage(din->projectionImage);
    GL_SelectTextureNoClient(4);
    BindImage(din->diffuseMapImage);
    GL_SelectTextureNoClient(5);
    BindImage(din->specularMapImage);

    RB_DrawElementsWithCounters(din->drawSurface->geo);
}

// Draws a surface stage that brings its own fragment program, once for the current light stage. It
// changes blend state, programs and texture units in the middle of a chain, so the end of the
// function must restore what later plain interactions do not set themselves.
void RB_ARB2_DrawShaderInteraction(const drawInteraction_t* din, const shaderStage_t* stage,
                                   const float* surfaceRegs, const float lightColor[4]) {
    const newShaderStage_t* program = stage->programStage;
    if (!program || !program->fragmentProgram) {
        return;
    }
    // Mends a fault: the stage's blend is its own, and the plain interactions
    // after it in the chain drew with it, replacing the light already added
    // instead of adding to it; they get the additive state back.
    const int previousState = backEnd.gl.stateBits;

    koVec4 color;
    for (int i = 0; i < 4; i++) {
        color[i] = Clamp01(surfaceRegs[stage->color[i]]) * lightColor[i];
    }
    // The stage supplies its blend, but the depth test stays that of the chain and depth writes
    // stay off, as for the plain interactions.
    GL_State(stage->glStateBits | backEnd.depthTestBits | STATE_NO_DEPTH_WRITE);

    // A material may name a fragment program alone; the standard interaction vertex program then
    // feeds it.
    const GLuint vertexProgram = program->vertexProgram ? static_cast<GLuint>(program->vertexProgram)
                                                        : static_cast<GLuint>(ARBP_INTERACTION_VP);
    gld.BindProgramARB(GL_VERTEX_PROGRAM_ARB, vertexProgram);
    gld.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(program->fragmentProgram));

    LoadInteractionEnv(din);
    LoadVertexColorEnv(stage->vertexColor);
    FragmentEnv(0, color);
    FragmentEnv(1, color);

    // Local parameters go to the program currently bound to the target, so both binds above must
    // come first. The count is capped at the size of the parameter arrays, and the entries are
    // register indices, resolved for this surface.
    const int numVertexParms = std::min(program->numVertexParms, MAX_VERTEX_PARMS);
    for (int i = 0; i < numVertexParms; i++) {
        float parm[4];
        for (int k = 0; k < 4; k++) {
            parm[k] = surfaceRegs[program->vertexParms[i][k]];
        }
        gld.ProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(i), parm);
    }
    const int numFragmentParms = std::min(program->numFragmentParms, MAX_VERTEX_PARMS);
    for (int i = 0; i < numFragmentParms; i++) {
        float parm[4];
        for (int k = 0; k < 4; k++) {
            parm[k] = surfaceRegs[program->fragmentParms[i][k]];
        }
        gld.ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(i), parm);
    }

    koImage* const vectorImage = LightVectorImage();
    // Units 0, 2 and 3 belong to the light, so material images in those slots are not used. Slot 1
    // may replace the flat normal map, and slots from 4 up replace the defaults bound below; a
    // slot left null keeps its default.
    const int numImages = std::min(program->numFragmentProgramImages, MAX_FRAGMENT_IMAGES);
    GL_SelectTextureNoClient(0);
    BindImage(vectorImage);
    GL_SelectTextureNoClient(1);
    BindImage(numImages >= 2 && program->fragmentProgramImages[1] ? program->fragmentProgramImages[1]
                                                                  : globalImages->flatNormalMap);
    GL_SelectTextureNoClient(2);
    BindImage(din->falloffImage);
    GL_SelectTextureNoClient(3);
    BindImage(din->projectionImage);
    for (const int unit : {4, 5, 7}) {
        GL_SelectTextureNoClient(unit);
        BindImage(globalImages->blackImage);
    }
    GL_SelectTextureNoClient(6);
    BindImage(globalImages->specularTableImage);
    for (int i = 4; i < numImages && i < MAX_MULTITEXTURE_UNITS; i++) {
        if (program->fragmentProgramImages[i]) {
            GL_SelectTextureNoClient(i);
            program->fragmentProgramImages[i]->Bind();
        }
    }

    RB_DrawElementsWithCounters(din->drawSurface->geo);

    // back to what the chain's plain interactions draw with
    GL_SelectTextureNoClient(7);
    globalImages->BindNull();
    GL_SelectTextureNoClient(6);
    BindImage(globalImages->specularTableImage);
    GL_SelectTextureNoClient(0);
    BindImage(vectorImage);
    // Units 1 to 5 need no repair, since RB_ARB2_DrawInteraction binds them for each draw.
    // Programs and state are set once per chain, so they have to be put back here.
    BindInteractionPrograms();
    GL_State(previousState);
}

// Turns one surface under backEnd.light into draws, for each enabled light stage in turn. The
// vertex pointers must already refer to this surface. The early returns stand ahead of the GL
// changes, so they have nothing to undo.
void RB_CreateSingleDrawInteractions(const drawSurf_s* surf, drawInteractionFn_t drawInteraction) {
    const viewLight_s* vLight = backEnd.light;
    const koMaterial* surfaceShader = surf->material;
    const float* surfaceRegs = surf->shaderRegisters;
    const koMaterial* lightShader = vLight->lightMaterial;
    const float* lightRegs = vLight->shaderRegisters;

    if (r_skipInteractions.GetBool() || !surf->geo || !surf->geo->vertexBlock) {
        return;
    }
    // a surface or light without evaluated registers has nothing to draw with
    if (!surfaceShader || !surfaceRegs || !lightShader || !lightRegs) {
        return;
    }
    if (tr.logFile) {
        RB_LogComment("---------- RB_CreateSingleDrawInteractions %s on %s ----------\n",
                      lightShader->GetName(), surfaceShader->GetName());
    }

    const viewEntity_s* space = surf->space;
    // Surfaces of one entity often follow each other; remembering the space avoids loading the
    // same matrix again.
    if (space != backEnd.space) {
        backEnd.space = space;
        gld.LoadMatrixf(space->modelViewMatrix);
    }
    if (r_useScissor.GetBool() && !backEnd.scissor.Equals(surf->scissorRect)) {
        backEnd.scissor = surf->scissorRect;
        const koScreenRect& viewport = backEnd.view->viewport;
        const koScreenRect& rect = backEnd.scissor;
        // Rectangles include their last pixel, hence the + 1: x1 = 10 and x2 = 19 give a width of
        // 10. They are relative to the viewport, whose origin is added.
        gld.Scissor(viewport.x1 + rect.x1, viewport.y1 + rect.y1, rect.x2 + 1 - rect.x1,
                    rect.y2 + 1 - rect.y1);
    }

    const bool polygonOffset = surfaceShader->TestMaterialFlag(MF_POLYGONOFFSET);
    if (polygonOffset) {
        gld.Enable(GL_POLYGON_OFFSET_FILL);
        gld.PolygonOffset(r_offsetFactor.GetFloat(),
                          r_offsetUnits.GetFloat() * surfaceShader->GetPolygonOffset());
    }
    // Both hacks may apply to one surface, so a single flag records that the depth range must be
    // restored at the end.
    bool depthHack = false;
    if (space->weaponDepthHack) {
        RB_EnterWeaponDepthHack();
        depthHack = true;
    }
    if (space->modelDepthHack != 0.0f) {
        RB_EnterModelDepthHack(space->modelDepthHack);
        depthHack = true;
    }

    // Starts with null images and zero tints. The origins and light planes are moved into model
    // space once for the surface, because the vertices reach the program untransformed.
    drawInteraction_t inter = {};
    inter.drawSurface = surf;
    inter.falloffImage = vLight->falloffImage;
    inter.alphaTestThreshold = -1.0f;
    koVec3 local;
    R_GlobalPointToLocal(space->modelMatrix, vLight->lightOrigin, local);
    inter.lightOriginInModel.Set(local.x, local.y, local.z, 0.0f);
    R_GlobalPointToLocal(space->modelMatrix, backEnd.view->renderView.viewOrigin, local);
    inter.viewOriginInModel.Set(local.x, local.y, local.z, 1.0f);
    inter.isAmbient = lightShader->IsAmbientLight() ? 1 : 0;
    for (koVec4* rows : {inter.bumpTexRows, inter.diffuseTexRows, inter.specularTexRows}) {
        rows[0].Set(1.0f, 0.0f, 0.0f, 0.0f);
        rows[1].Set(0.0f, 1.0f, 0.0f, 0.0f);
    }
    koVec4 lightProject[4];
    // Kept apart from the record because a light stage's texture matrix is folded into the
    // record's copy. Starting each stage from these planes keeps one stage's scroll out of the
    // next.
    for (int i = 0; i < 4; i++) {
        koPlane plane;
        R_GlobalPlaneToLocal(space->modelMatrix, vLight->projectPlanes[i], plane);
        lightProject[i].Set(plane[0], plane[1], plane[2], plane[3]);
    }

    for (int lightStageNum = 0; lightStageNum < lightShader->GetNumStages(); lightStageNum++) {
        const shaderStage_t* lightStage = lightShader->GetStage(lightStageNum);
        if (!lightRegs[lightStage->enableRegister]) {
            continue;
        }
        for (int i = 0; i < 4; i++) {
            inter.projectionPlanes[i] = lightProject[i];
        }
        inter.projectionImage = lightStage->texture.image;
        if (lightStage->texture.hasTextureMatrix) {
            RB_GetShaderTextureMatrix(lightRegs, &lightStage->texture, backEnd.lightTexMatrix);
            BakeTextureMatrix(inter.projectionPlanes, backEnd.lightTexMatrix);
        }

        // The surface stages are walked afresh for the next light stage, so nothing gathered for
        // the previous one may be left over.
        inter.bumpMapImage = nullptr;
        inter.diffuseMapImage = nullptr;
        inter.specularMapImage = nullptr;
        inter.alphaTestThreshold = -1.0f;
        inter.diffuseTint.Set(0.0f, 0.0f, 0.0f, 0.0f);
        inter.specularTint.Set(0.0f, 0.0f, 0.0f, 0.0f);

        float lightColor[4];
        for (int i = 0; i < 4; i++) {
            lightColor[i] = lightRegs[lightStage->color[i]];
        }
        // The light scale applies to red, green and blue but not to alpha: with a scale of 2,
        // (0.5, 0.5, 0.5, 1) becomes (1, 1, 1, 1).
        for (int i = 0; i < 3; i++) {
            lightColor[i] *= backEnd.lightScale;
        }

        for (int surfaceStageNum = 0; surfaceStageNum < surfaceShader->GetNumStages(); surfaceStageNum++) {
            const shaderStage_t* surfaceStage = surfaceShader->GetStage(surfaceStageNum);
            if (!surfaceRegs[surfaceStage->enableRegister]) {
                continue;
            }
            // Stages are gathered until one arrives that does not fit into the pending record,
            // which is then submitted. Bump, diffuse and specular in a row thus make one draw,
            // issued after the loop.
            switch (surfaceStage->lighting) {
                case SL_BUMP:
                    // A new bump map opens a new group. The pending record must go out first,
                    // while it still holds the bump map its terms belong to.
                    RB_SubmittInteraction(&inter, drawInteraction);
                    inter.diffuseMapImage = nullptr;
                    inter.specularMapImage = nullptr;
                    inter.alphaTestThreshold = -1.0f;
                    R_SetDrawInteraction(surfaceStage, surfaceRegs, &inter.bumpMapImage, inter.bumpTexRows,
                                         nullptr);
                    break;
                case SL_DIFFUSE:
                    // The record has room for one diffuse image, so a second one under the same
                    // bump map sends off the first. The threshold is reset because it belonged to
                    // the earlier stage.
                    if (inter.diffuseMapImage) {
                        RB_SubmittInteraction(&inter, drawInteraction);
                        inter.alphaTestThreshold = -1.0f;
                    }
                    R_SetDrawInteraction(surfaceStage, surfaceRegs, &inter.diffuseMapImage,
                                         inter.diffuseTexRows, inter.diffuseTint.ToFloatPtr());
                    for (int i = 0; i < 4; i++) {
                        inter.diffuseTint[i] *= lightColor[i];
                    }
                    if (surfaceStage->alphaTested) {
                        // One 8-bit step above the register value, so 0.5 becomes about 0.504.
                        inter.alphaTestThreshold =
                            surfaceRegs[surfaceStage->alphaTestRegister] + 1.0f / 255.0f;
                    }
                    inter.vertexColorMode = surfaceStage->vertexColor;
                    break;
                case SL_SPECULAR:
                    if (inter.specularMapImage) {
                        RB_SubmittInteraction(&inter, drawInteraction);
                    }
                    R_SetDrawInteraction(surfaceStage, surfaceRegs, &inter.specularMapImage,
                                         inter.specularTexRows, inter.specularTint.ToFloatPtr());
                    // The record holds one vertex colour mode for the whole draw, so the later of
                    // a diffuse and a specular stage decides it.
                    inter.vertexColorMode = surfaceStage->vertexColor;
                    for (int i = 0; i < 4; i++) {
                        inter.specularTint[i] *= lightColor[i];
                    }
                    break;
                case SL_PROGRAM_INTERACTION:
                    RB_SubmittInteraction(&inter, drawInteraction);
                    // Clearing the bump map closes the group: plain stages after this one draw
                    // nothing until another bump stage appears.
                    inter.bumpMapImage = nullptr;
                    inter.diffuseMapImage = nullptr;
                    inter.specularMapImage = nullptr;
                    inter.alphaTestThreshold = -1.0f;
                    inter.diffuseTint.Set(0.0f, 0.0f, 0.0f, 0.0f);
                    inter.specularTint.Set(0.0f, 0.0f, 0.0f, 0.0f);
                    if (tr.backEndRenderer == 0 && surfaceStage->programStage) {
                        RB_ARB2_DrawShaderInteraction(&inter, surfaceStage, surfaceRegs, lightColor);
                    }
                    break;
                default:
                    break;
            }
        }
        // Sends off the last group; no later stage would do it.
        RB_SubmittInteraction(&inter, drawInteraction);
    }

    if (polygonOffset) {
        gld.Disable(GL_POLYGON_OFFSET_FILL);
    }
    if (depthHack) {
        RB_LeaveDepthHack();
    }
}

// Sets up GL for one chain linked by nextOnLight, draws it and undoes the set-up. It leaves the
// vertex program target disabled, so a caller that wants a vertex program afterwards must enable
// it again. An empty chain returns before touching GL.
void RB_ARB2_CreateDrawInteractions(const drawSurf_s* surf) {
    if (!surf) {
        return;
    }
    // additive, no depth writes, the depth test of this chain
    GL_State(backEnd.depthTestBits | STATE_SRC_ONE | STATE_DST_ONE | STATE_NO_DEPTH_WRITE);

    BindInteractionPrograms();
    gld.Enable(GL_VERTEX_PROGRAM_ARB);
    gld.Enable(GL_FRAGMENT_PROGRAM_ARB);
    for (int attrib = ATTRIB_TEXCOORD; attrib <= ATTRIB_NORMAL; attrib++) {
        gld.EnableVertexAttribArrayARB(static_cast<GLuint>(attrib));
    }
    gld.EnableClientState(GL_COLOR_ARRAY);

    // Units 0 and 6 hold the same images throughout the chain, so they are bound once here; the
    // other units change from draw to draw.
    GL_SelectTextureNoClient(0);
    BindImage(LightVectorImage());
    GL_SelectTextureNoClient(6);
    BindImage(globalImages->specularTableImage);

    for (; surf; surf = surf->nextOnLight) {
        if (!surf->geo || !surf->geo->vertexBlock) {
            continue;
        }
        // offsets into the bound buffer object are summed as integers
        const uintptr_t base = reinterpret_cast<uintptr_t>(vertexCache.Position(surf->geo->vertexBlock));
        const GLsizei stride = sizeof(koDrawVert);
        gld.ColorPointer(4, GL_UNSIGNED_BYTE, stride,
                         reinterpret_cast<const void*>(base + DRAWVERT_COLOR_OFFSET));
        gld.VertexAttribPointerARB(ATTRIB_NORMAL, 3, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<const void*>(base + DRAWVERT_NORMAL_OFFSET));
        gld.VertexAttribPointerARB(ATTRIB_TANGENT1, 3, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<const void*>(base + DRAWVERT_TANGENT1_OFFSET));
        gld.VertexAttribPointerARB(ATTRIB_TANGENT0, 3, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<const void*>(base + DRAWVERT_TANGENT0_OFFSET));
        gld.VertexAttribPointerARB(ATTRIB_TEXCOORD, 2, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<const void*>(base + DRAWVERT_TEXCOORD_OFFSET));
        gld.VertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(base));
        RB_CreateSingleDrawInteractions(surf, RB_ARB2_DrawInteraction);
    }

    for (int attrib = ATTRIB_TEXCOORD; attrib <= ATTRIB_NORMAL; attrib++) {
        gld.DisableVertexAttribArrayARB(static_cast<GLuint>(attrib));
    }
    gld.DisableClientState(GL_COLOR_ARRAY);

    for (int unit = 6; unit >= 1; unit--) {
        GL_SelectTextureNoClient(unit);
        globalImages->BindNull();
    }
    // the client unit was never changed: make the next selection reach GL
    backEnd.gl.unit = -1;
    GL_SelectTexture(0);

    gld.Disable(GL_VERTEX_PROGRAM_ARB);
    gld.Disable(GL_FRAGMENT_PROGRAM_ARB);
}

// Records the rectangle even when scissoring is off. Surfaces compare their own rectangle with it,
// so those with the light's rectangle make no further scissor call.
static void RB_SetLightScissor(const viewLight_s* vLight) {
    backEnd.scissor = vLight->scissorRect;
    if (r_useScissor.GetBool()) {
        const koScreenRect& viewport = backEnd.view->viewport;
        const koScreenRect& rect = backEnd.scissor;
        gld.Scissor(viewport.x1 + rect.x1, viewport.y1 + rect.y1, rect.x2 + 1 - rect.x1,
                    rect.y2 + 1 - rect.y1);
    }
}

// Called before both shadow passes, because the chain drawn between them disables the vertex
// program target and binds other programs.
static void RB_BeginShadowPass() {
    if (r_useShadowVertexProgram.GetBool()) {
        gld.Enable(GL_VERTEX_PROGRAM_ARB);
        gld.BindProgramARB(GL_VERTEX_PROGRAM_ARB, ARBP_STENCIL_SHADOW_VP);
    }
}

// Draws the lit part of the view, light by light, adding to what is in the colour buffer. Fog and
// blend lights are skipped. It relies on backEnd.depthTestBits being right for opaque surfaces on
// entry, as that is set again only after a translucent chain.
void RB_ARB2_DrawInteractions() {
    if (r_interactionColorMode.IsModified()) {
        r_interactionColorMode.ClearModified();
        RB_UpdateInteractionColorMode();
    }

    GL_SelectTexture(0);
    // Texture coordinates travel in a generic attribute here, so the conventional array is
    // switched off for the whole pass and restored at the end.
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);

    for (const viewLight_s* vLight = backEnd.view->viewLights; vLight; vLight = vLight->next) {
        // Set before any drawing, since the surface code takes the light from backEnd and not from
        // an argument.
        backEnd.light = vLight;
        const koMaterial* lightShader = vLight->lightMaterial;
        if (!lightShader || lightShader->IsFogLight() || lightShader->IsBlendLight()) {
            continue;
        }
        if (!vLight->localInteractions && !vLight->globalInteractions && !vLight->translucentInteractions) {
            continue;
        }

        if (vLight->globalShadows || vLight->localShadows) {
            // a fresh count for this light's volumes, inside its scissor only
            RB_SetLightScissor(vLight);
            gld.ClearStencil(RB_StencilClearValue());
            gld.Clear(GL_STENCIL_BUFFER_BIT);
        } else {
            // A light without shadows needs no clear: the stencil test is made to pass everywhere,
            // whatever an earlier light left in the buffer.
            gld.StencilFunc(GL_ALWAYS, 128, 255);
        }

        RB_BeginShadowPass();
        // The order decides who shadows whom. Local interactions are drawn when only the global
        // volumes have been counted, so local shadows do not fall on them. The local volumes are
        // then added without a clear, and global interactions see both.
        RB_StencilShadowPass(vLight->globalShadows);
        RB_ARB2_CreateDrawInteractions(vLight->localInteractions);
        RB_BeginShadowPass();
        RB_StencilShadowPass(vLight->localShadows);
        RB_ARB2_CreateDrawInteractions(vLight->globalInteractions);
        // An empty interaction chain returns without disabling the target, so the shadow program
        // could still be active here.
        if (r_useShadowVertexProgram.GetBool()) {
            gld.Disable(GL_VERTEX_PROGRAM_ARB);
        }

        if (!r_skipTranslucent.GetBool()) {
            // translucent surfaces wrote no depth: test against what is in front
            gld.StencilFunc(GL_ALWAYS, 128, 255);
            backEnd.depthTestBits = 0;
            RB_ARB2_CreateDrawInteractions(vLight->translucentInteractions);
            // Back to the equal test, which the next light's opaque chains expect.
            backEnd.depthTestBits = STATE_DEPTH_EQUAL;
        }
    }

    // Leaves the stencil test passing everywhere, so the last light's shadows do not mask whatever
    // is drawn next.
    gld.StencilFunc(GL_ALWAYS, 128, 255);
    GL_SelectTexture(0);
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);
}
