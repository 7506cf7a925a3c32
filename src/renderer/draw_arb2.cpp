// The table of ARB vertex and fragment programs: fixed numbers for the
// programs the passes bind, appended rows for material programs, and the
// loader that cuts a program out of its file under glprogs/ and uploads it.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/Str.h"
#include "renderer/BackEndLocal.h"
#include "renderer/GLDispatch.h"
#include "renderer/tr_local.h"

// Turns ARB program names into GL program numbers and uploads their text. R_FindARBProgram looks a
// name up by target and stem, and on a miss appends a row and has R_LoadARBProgram fill it. The
// loader reads the file, notes on the row which textures a fragment program uses, and, for the
// interaction vertex program, sets the shared colour mode before the upload. Rows stay packed from
// index 0, and the first empty name ends each scan. R_ARB2_Init binds the GL entry points, which
// must happen before an upload; text loaded before glConfig.isInitialized is set waits for
// R_ReloadARBPrograms_f.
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

// The mode in force and the auto mode share one coding, 0 packed and 1 vector. The override below
// counts differently: 0 auto, 1 packed, 2 vector.
int g_interactionVertexProgramColorMode = 0;
int g_interactionVertexProgramAutoColorMode = 0;
int g_interactionVertexProgramOverride = 0;

namespace {

// The length of a name without its extension (the part after the last dot
// of its last path component).
int StemLength(const char* name) {
    // Scans backwards and stops at a slash, so a dot in a directory name does not count:
    // "test.vfp" gives 4, while "a.b/foo" gives its full 7.
    const int length = static_cast<int>(strlen(name));
    for (int i = length - 1; i >= 0 && name[i] != '/' && name[i] != '\\'; i--) {
        if (name[i] == '.') {
            return i;
        }
    }
    return length;
}

// Ignores the extension, so "test.vfp" and "test.vp" match with stem 4. The lengths are compared
// first because Icmpn sees just the stem; without that, "test" would match "testing".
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
    // The patterns below are in lower case without blanks because they are matched against the
    // stripped text. The exact colour statements are tried first, then looser mentions. env[17] is
    // checked before the env[16] components, so a program that mentions both counts as vector.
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
    common->Warning(
        "R_LoadARBProgram: failed to infer interaction color mode from %s, defaulting auto mode to %s", path,
        ColorModeName(0));
    return 0;
}

}  // namespace

// Replaces whatever out held. Line breaks are dropped as well, so a statement split over several
// lines becomes one run that Find can match. A '#' hides the rest of its line, which keeps
// commented-out code from being matched. text must not be null.
void RB_StripARBProgramCommentsAndWhitespace(const char* text, koStr& out) {
    out.Clear();
    bool inComment = false;
    for (const char* c = text; *c; c++) {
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

void RB_UpdateInteractionColorMode() {
    const int requested = r_interactionColorMode.GetInteger();
    const int sniffed = g_interactionVertexProgramAutoColorMode;
    const char* overrideName;
    // The request never changes this value; it sets the override and may raise the warning. With a
    // request of 2 and a sniffed 0, the override becomes 2, the warning is printed and the mode
    // stays 0.
    int mode = sniffed;
    bool incompatible = false;
    if (requested <= 0) {
        g_interactionVertexProgramOverride = 0;
        overrideName = "auto";
    } else if (requested == 1) {
        g_interactionVertexProgramOverride = 1;
        overrideName = "packed";
        incompatible = sniffed != 0;
    } else {
        g_interactionVertexProgramOverride = 2;
        overrideName = "vector";
        incompatible = sniffed != 1;
    }
    if (incompatible) {
        // An auto request never gets here, so requested is at least 1 and just the upper end needs
        // limiting: 5 is reported as 2.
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

void R_LoadARBProgram(int progIndex) {
    if (progIndex < 0 || progIndex >= MAX_ARB_PROGRAMS) {
        return;
    }
    arbProgramDef_t& prog = progs[progIndex];
    const std::string path = std::string("glprogs/") + prog.name;
    // Printed without a line break; the message of whichever exit is taken finishes the line.
    common->Printf("%s", path.c_str());

    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(path.c_str(), &buffer);
    if (!buffer || length < 0) {
        common->Printf(": File not found\n");
        return;
    }
    if (length > MAX_PROGRAM_TEXT_BYTES) {
        fileSystem->FreeFile(buffer);
        common->Printf("\n");
        common->Warning("%s is %i bytes, more than the %i a program may have; refused", path.c_str(), length,
                        MAX_PROGRAM_TEXT_BYTES);
        return;
    }
    // Copied by explicit length, so the text need not end in a zero byte and the file buffer can
    // be freed before the parsing and its early returns.
    std::string text(static_cast<const char*>(buffer), static_cast<size_t>(length));
    fileSystem->FreeFile(buffer);

    const bool vertex = prog.target == GL_VERTEX_PROGRAM_ARB;
    // A .vfp file can hold both programs; the row's target picks the header to look for.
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
    // The first capital END after the header closes the program, even inside a comment. Adding 3
    // keeps the word itself: start 100 and end 400 give 303 characters.
    const std::string program = text.substr(start, end + 3 - start);

    if (vertex) {
        // This flag is settled before the GL checks below, so R_ARBProgramUsesInteractionInputs
        // can answer before the context is ready.
        prog.usesInteractionInputs = false;
    } else {
        koStr canonical;
        RB_StripARBProgramCommentsAndWhitespace(program.c_str(), canonical);
        // Both texture units must appear. The test runs on stripped text, so a mention in a
        // comment does not count.
        prog.usesInteractionInputs = canonical.Find("texture[2]") >= 0 && canonical.Find("texture[3]") >= 0;
    }

    if (!glConfig.isInitialized) {
        // finish the line the path began; the upload waits for a reload
        common->Printf("\n");
        return;
    }
    if (vertex && !glConfig.vertexProgramAvailable) {
        common->Printf(": GL_VERTEX_PROGRAM_ARB not available\n");
        return;
    }
    if (!vertex && !glConfig.fragmentProgramAvailable) {
        common->Printf(": GL_FRAGMENT_PROGRAM_ARB not available\n");
        return;
    }

    // Appended rows arrive with 0 and get a number from their index, so it stays the same across
    // reloads. The sixteen fixed rows take indices 0 to 15, so the first appended row gets
    // ARBP_FIRST_APPENDED + 16.
    if (prog.programNumber == 0) {
        prog.programNumber = ARBP_FIRST_APPENDED + progIndex;
    }
    if (prog.programNumber == ARBP_INTERACTION_VP) {
        g_interactionVertexProgramAutoColorMode = SniffColorMode(program.c_str(), path.c_str());
        RB_UpdateInteractionColorMode();
    }

    gld.BindProgramARB(prog.target, prog.programNumber);
    // The result is dropped on purpose: this clears an earlier error so that err below speaks for
    // ProgramStringARB.
    gld.GetError();
    gld.ProgramStringARB(prog.target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(program.size()),
                         program.c_str());
    const GLenum err = gld.GetError();
    // GL reports position -1 when the program string was accepted.
    GLint ofs = -1;
    gld.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &ofs);
    if (err == GL_INVALID_OPERATION) {
        const GLubyte* str = gld.GetString(GL_PROGRAM_ERROR_STRING_ARB);
        common->Printf("\nGL_PROGRAM_ERROR_STRING_ARB: %s\n", str ? reinterpret_cast<const char*>(str) : "");
        // The position is used as an offset into the program text, so it is range-checked first;
        // one equal to the size means the error lies at the end.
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

// Returns the first match, or null for a null or unknown name. The target is compared too, since a
// vertex and a fragment row may share one file name. The pointer leads into the table itself, so a
// reload can change the fields behind it.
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

// Returns 0 when there is no usable number: an empty or refused name, a full table, or a load that
// stopped before numbering the row. The row stays after a failed load, so asking again finds it
// without reading the file; a reload tries it again.
int R_FindARBProgram(int target, const char* program) {
    if (!program || !program[0]) {
        return 0;
    }
    if (!R_IsSafeProgramPath(program)) {
        common->Warning("program name '%s' is not a relative path below glprogs/", program);
        return 0;
    }
    const arbProgramDef_t* found = R_FindARBProgramDefByName(target, program);
    if (found) {
        return static_cast<int>(found->programNumber);
    }
    int i = 0;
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
    // Zero tells the loader to assign a number. The name must be in place before the load, which
    // builds the path from it.
    prog.programNumber = 0;
    prog.usesInteractionInputs = false;
    snprintf(prog.name, sizeof(prog.name), "%s", program);
    R_LoadARBProgram(i);
    return static_cast<int>(prog.programNumber);
}

bool R_ARBProgramUsesInteractionInputs(int target, const char* program) {
    const arbProgramDef_t* def = R_FindARBProgramDefByName(target, program);
    if (!def) {
        R_FindARBProgram(target, program);
        // Looked up again because R_FindARBProgram returns a number, not the row, and that number
        // can be 0 although the row exists and its flag is set.
        def = R_FindARBProgramDefByName(target, program);
    }
    return def ? def->usesInteractionInputs : false;
}

// Reads each used row again, fixed ones included; R_FindARBProgram loads just the rows it appends.
// Numbers already handed out stay valid, as rows keep their index.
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

    // Cleared first so that the early return below leaves the path off, even if an earlier start
    // had enabled it.
    glConfig.allowARB2Path = false;
    common->Printf("---------- R_ARB2_Init ----------\n");
    // The cvar blocks the render path here, while the loader tests the glConfig flag alone, so
    // fragment programs can still be uploaded when it is set.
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
