/*
 * Reads a beam declaration: the node count, the beam count and one block per beam, each opened by
 * its material name. Parse resets all slots, walks the top level and passes each block to
 * ParseBeam, which fills the slot of that number and uses ParseCommand for the arguments of node
 * commands. Afterwards Parse settles the number of beams and gives each beam in use a material and
 * at least one command. An error recorded by the lexer defaults the whole declaration at the end.
 */
#include "framework/DeclVantorBeam.h"

#include <cstring>

#include "library/Lexer.h"
#include "library/Lib.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// The offsets also fix the array sizes: raising BEAM_MAX_BEAMS, for one, would move everything
// after thickness and stop the build.
static_assert(offsetof(guDeclBeam, numNodes) == 16 && offsetof(guDeclBeam, numBeams) == 20 &&
                  offsetof(guDeclBeam, thickness) == 24 && offsetof(guDeclBeam, flat) == 56 &&
                  offsetof(guDeclBeam, taperEnds) == 64 && offsetof(guDeclBeam, material) == 72 &&
                  offsetof(guDeclBeam, quadMaterials) == 136 && offsetof(guDeclBeam, quadSizes) == 264 &&
                  offsetof(guDeclBeam, commands) == 328,
              "guDeclBeam layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// The order has to match beamCmdKind_t, because the position of a name in this array is stored as
// the command's kind.
const char* const commandNames[BEAMCMD_COUNT] = {
    "SplineLinearToTarget", "SplineArcToTarget",  "SplineAdd",
    "SplineAddSin",         "SplineAddSinTime",   "SplineAddSinTimeScaled",
    "ConvertSplineToNodes", "NodeLinearToTarget", "NodeElectric",
};

// "(" x, y, z ")" with the commas optional.
bool ParseVector(koLexer& src, koVec3& v) {
    if (!src.ExpectTokenString("(")) {
        return false;
    }
    for (int i = 0; i < 3; i++) {
        bool error = false;
        // The components are written as they are read, so a vector that fails halfway leaves v
        // partly changed.
        v[i] = src.ParseFloat(&error);
        if (error) {
            return false;
        }
        if (i < 2) {
            src.CheckTokenString(",");
        }
    }
    return src.ExpectTokenString(")") != 0;
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

guDeclBeam::guDeclBeam() {
    // The fields have no initialisers of their own, so this call gives them their first values.
    FreeData();
}

const char* guDeclBeam::DefaultDefinition() const {
    return "{\n\tnumNodes 2\n\tnumBeams 1\n\t_default {\n\t\tthickness 1\n\t\tNodeLinearToTarget\n\t}\n}";
}

void guDeclBeam::FreeData() {
    numNodes = 2;
    numBeams = 1;
    for (int i = 0; i < BEAM_MAX_BEAMS; i++) {
        thickness[i] = 1.0f;
        flat[i] = false;
        taperEnds[i] = false;
        material[i] = nullptr;
        quadMaterials[i][0] = quadMaterials[i][1] = nullptr;
        quadSizes[i][0] = quadSizes[i][1] = 0.0f;
        commands[i].Clear();
        commands[i].SetGranularity(16);
    }
}

// Reads only the arguments its kind takes; the caller has zeroed cmd, so an index or vector that
// is not read stays zero. Kinds without arguments succeed at once.
bool guDeclBeam::ParseCommand(koLexer& src, int kind, beamCmd_t& cmd) {
    switch (kind) {
        case BEAMCMD_SplineAdd:
            cmd.index = src.ParseInt();
            return ParseVector(src, cmd.vector1);
        case BEAMCMD_SplineAddSin:
        case BEAMCMD_SplineAddSinTime:
        case BEAMCMD_SplineAddSinTimeScaled:
            cmd.index = src.ParseInt();
            return ParseVector(src, cmd.vector1) && ParseVector(src, cmd.vector2);
        case BEAMCMD_NodeElectric:
            return ParseVector(src, cmd.vector1);
        default:
            return true;
    }
}

// Reads one beam block after its material name; a beam past the last slot is
// read for its syntax only. False when the declaration must default at once.
bool guDeclBeam::ParseBeam(koLexer& src, int b) {
    // With store false the values are still consumed, which keeps the lexer in step up to the
    // closing brace without writing past the arrays.
    const bool store = b < BEAM_MAX_BEAMS;
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("thickness")) {
            const float v = src.ParseFloat();
            if (store)
                thickness[b] = v;
        } else if (!token.Icmp("flat")) {
            const bool v = src.ParseBool();
            if (store)
                flat[b] = v;
        } else if (!token.Icmp("taperEnds") || !token.Icmp("taperEndPoints")) {
            const bool v = src.ParseBool();
            if (store)
                taperEnds[b] = v;
        } else if (!token.Icmp("quadOriginShader") || !token.Icmp("quadEndShader")) {
            // Icmp gives zero for a match, so the origin name selects slot 0 and the end name slot
            // 1.
            const int which = token.Icmp("quadOriginShader") ? 1 : 0;
            koToken name;
            if (!src.ReadToken(&name)) {
                return false;
            }
            if (store)
                quadMaterials[b][which] = declManager->FindMaterial(name.c_str(), true);
        } else if (!token.Icmp("quadOriginSize") || !token.Icmp("quadEndSize")) {
            const int which = token.Icmp("quadOriginSize") ? 1 : 0;
            const float v = src.ParseFloat();
            if (store)
                quadSizes[b][which] = v;
        } else {
            int kind = 0;
            // Stops at the first matching name, or at BEAMCMD_COUNT when there is none.
            while (kind < BEAMCMD_COUNT && token.Icmp(commandNames[kind])) {
                kind++;
            }
            beamCmd_t cmd;
            std::memset(&cmd, 0, sizeof(cmd));
            cmd.kind = kind;
            // An unknown name or bad arguments cost the rest of that line, and the beam goes on
            // with the next token. Nothing is appended for the failed command.
            if (kind == BEAMCMD_COUNT || !ParseCommand(src, kind, cmd)) {
                src.Warning("Unknown beam token '%s' in decl '%s'", token.c_str(), GetName());
                src.SkipRestOfLine();
                continue;
            }
            if (store)
                commands[b].Append(cmd);
        }
    }
    return true;
}

bool guDeclBeam::Parse(const char* text, const int textLength) {
    const koMaterial* defaultMaterial = declManager->FindMaterial("_default", true);
    FreeData();
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    int b = 0;
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("numNodes")) {
            // Out of range counts are pulled to the nearest limit: 1 becomes 2 and 100 becomes 32.
            numNodes = Clamp(src.ParseInt(), 2, BEAM_MAX_NODES);
        } else if (!token.Icmp("numBeams")) {
            numBeams = Clamp(src.ParseInt(), 1, BEAM_MAX_BEAMS);
        } else {
            // Any other token is taken as the material name of a new beam, so a brace has to
            // follow it.
            if (!src.ExpectTokenString("{")) {
                MakeDefault();
                return false;
            }
            if (b < BEAM_MAX_BEAMS) {
                material[b] = declManager->FindMaterial(token.c_str(), true);
            } else {
                src.Warning("beam decl '%s' has more than %d beams, extras ignored", GetName(),
                            BEAM_MAX_BEAMS);
            }
            if (!ParseBeam(src, b)) {
                MakeDefault();
                return false;
            }
            b++;
        }
    }
    // The blocks found outrank the numBeams key: a declared 4 with two blocks gives 2, and ten
    // blocks give 8. The declared number counts only when there is no block at all.
    if (b > 0) {
        numBeams = b < BEAM_MAX_BEAMS ? b : BEAM_MAX_BEAMS;
    }
    // Fills what the text left out, so each beam in use has a material and a command. Slots from
    // numBeams on keep their null material.
    for (int i = 0; i < numBeams; i++) {
        if (material[i] == nullptr) {
            material[i] = defaultMaterial;
        }
        if (commands[i].Num() == 0) {
            beamCmd_t cmd;
            std::memset(&cmd, 0, sizeof(cmd));
            cmd.kind = BEAMCMD_NodeLinearToTarget;
            commands[i].Append(cmd);
        }
    }
    // The loops above can carry on after an error the lexer has noted, so it is checked once here
    // and the partial result is not kept.
    if (src.HadError()) {
        src.Warning("beam decl '%s' had a parse error", GetName());
        MakeDefault();
        return false;
    }
    return true;
}
