/*
 * Reads a multiplayer character from pairs of key and value into plain fields, with the sound
 * entries gathered in a dictionary. Parse empties the fields first, so nothing of an earlier text
 * survives, then assigns each value by its key and finally checks and completes the result. A
 * model is required, while a missing head is borrowed from the other head field.
 */
#include "framework/DeclPlayerModel.h"

#include "library/Lexer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(wyDeclPlayerModel, model) == 16 && offsetof(wyDeclPlayerModel, head) == 56 &&
                  offsetof(wyDeclPlayerModel, headOffset) == 96 &&
                  offsetof(wyDeclPlayerModel, uiHead) == 112 && offsetof(wyDeclPlayerModel, team) == 152 &&
                  offsetof(wyDeclPlayerModel, skin) == 192 &&
                  offsetof(wyDeclPlayerModel, description) == 232 &&
                  offsetof(wyDeclPlayerModel, sounds) == 272,
              "wyDeclPlayerModel layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

wyDeclPlayerModel::~wyDeclPlayerModel() {
    FreeData();
}

// The head definitions are game data the engine cannot name; the default
// leaves them empty for the game to fill in.
const char* wyDeclPlayerModel::DefaultDefinition() const {
    return "{\n"
           "\t\"model\"\t\"model_player_marine\"\n"
           "\t\"def_head\"\t\"\"\n"
           "\t\"def_head_ui\"\t\"\"\n"
           "\t\"skin\"\t\"skins/multiplayer/marine\"\n"
           "}";
}

void wyDeclPlayerModel::FreeData() {
    model.Clear();
    head.Clear();
    headOffset.Zero();
    uiHead.Clear();
    team.Clear();
    skin.Clear();
    description.Clear();
    sounds.Clear();
}

bool wyDeclPlayerModel::Parse(const char* text, const int textLength) {
    FreeData();
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    koToken key;
    koToken value;
    while (src.ReadToken(&key)) {
        if (!key.Icmp("}")) {
            break;
        }
        // This key is handled before the common value read because three numbers follow it, not
        // one token. They are written straight into x, y and z, starting at the address of x.
        if (!key.Icmp("head_offset")) {
            src.Parse1DMatrix(3, &headOffset.x);
            continue;
        }
        if (!src.ReadToken(&value)) {
            src.Error("Unexpected end of file parsing key '%s' in playerModel decl '%s'", key.c_str(),
                      GetName());
            return false;
        }
        if (!key.Icmp("model")) {
            model = value;
        } else if (!key.Icmp("def_head") || !key.Icmp("head")) {
            head = value;
        } else if (!key.Icmp("def_head_ui") || !key.Icmp("ui_head")) {
            uiHead = value;
        } else if (!key.Icmp("skin")) {
            skin = value;
        } else if (!key.Icmp("team")) {
            team = value;
        } else if (!key.Icmp("description")) {
            // The whole key is kept, prefix included, and the prefix has to be lower case, unlike
            // the other keys. A key that matches nothing has its value consumed and ignored, so
            // the pairs stay in step.
            description = value;
        } else if (!key.Cmpn("snd_", 4)) {
            sounds.Set(key.c_str(), value.c_str());
        }
    }
    if (model.IsEmpty()) {
        src.Error("playerModel decl '%s' without model declaration", GetName());
        return false;
    }
    // Either head stands in for the other: with only def_head_ui given, both fields hold that
    // name. If neither is given, both stay empty and the parse still succeeds.
    if (head.IsEmpty()) {
        head = uiHead;
    } else if (uiHead.IsEmpty()) {
        uiHead = head;
    }
    return true;
}
