/*
 * Turns the text of a recorded movement into two curves over time, one of positions and one of
 * view angles. The sequence block has to come first, since the frame rate read there spaces the
 * samples of the data block. ParseData hands one position and one view through its calls to
 * ParseSample, which overwrites just the values a sample names. At the closing brace Parse works
 * out the bounds and final origin. Parse does not empty the curves itself, so FreeData has to run
 * before a second parse.
 */
#include "framework/DeclPlayback.h"

#include "library/Lexer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// The fields are read directly from outside, so a member added or resized ahead of positions has
// to stop the build here. The members after positions are not pinned.
static_assert(offsetof(wyDeclPlayback, frameRate) == 20 && offsetof(wyDeclPlayback, duration) == 24 &&
                  offsetof(wyDeclPlayback, origin) == 28 && offsetof(wyDeclPlayback, bounds) == 40 &&
                  offsetof(wyDeclPlayback, positions) == 64,
              "wyDeclPlayback layout");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

wyDeclPlayback::~wyDeclPlayback() {
    FreeData();
}

const char* wyDeclPlayback::DefaultDefinition() const {
    return "{ sequence { } data { } }";
}

// A reparse starts from nothing: without this a changed playback would add
// its samples to the ones already held.
void wyDeclPlayback::FreeData() {
    positions.Clear();
    angles.Clear();
    buttons.Clear();
    frameRate = 0.0f;
    duration = 0.0f;
    origin.Zero();
    bounds.Clear();
}

bool wyDeclPlayback::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    if (!ParseSequence(src)) {
        return true;
    }
    koToken token;
    while (src.ReadToken(&token)) {
        if (!token.Icmp("}")) {
            // A playback without samples keeps its origin and empty bounds.
            bounds.Clear();
            if (positions.GetKeyCount() > 0) {
                // The first key shifts the origin, while the bounds take the keys as they stand.
                // With origin 100, 0, 0 and keys 5, 0, 0 and 9, 0, 0 the origin becomes 105, 0, 0
                // and the bounds run from 5 to 9 in x.
                origin += positions.GetKeyValue(0);
                for (int i = 0; i < positions.GetKeyCount(); i++) {
                    bounds.AddPoint(positions.GetKeyValue(i));
                }
            }
            break;
        }
        if (token == "data") {
            ParseData(src);
        } else {
            src.Error("Unexpected token %s", token.c_str());
        }
    }
    return true;
}

bool wyDeclPlayback::ParseSequence(koLexer& src) {
    if (!src.ExpectTokenString("sequence") || !src.ExpectTokenString("{")) {
        return false;
    }
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            return true;
        }
        if (token == "framerate") {
            frameRate = src.ParseFloat();
        } else if (token == "origin") {
            origin.x = src.ParseFloat();
            src.ExpectTokenString(",");
            origin.y = src.ParseFloat();
            src.ExpectTokenString(",");
            origin.z = src.ParseFloat();
        } else if (token == "destination") {
            src.SkipRestOfLine();
        } else {
            src.Error("wyDeclPlayback::ParseSequence: Invalid or unexpected token %s\n", token.c_str());
            return false;
        }
    }
    return false;
}

bool wyDeclPlayback::ParseData(koLexer& src) {
    float time = 0.0f;
    // Missing values of a sample repeat the previous sample's; the first
    // sample starts from zero.
    koVec3 position(0.0f, 0.0f, 0.0f);
    koAngles view(0.0f, 0.0f, 0.0f);
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            // By now time is one step past the last key, so each sample counts as a full interval.
            // At a frame rate of 10, three samples get keys near 0, 0.1 and 0.2 and a duration
            // near 0.3.
            duration = time;
            return true;
        }
        if (token == "{") {
            ParseSample(src, position, view);
            positions.AddValue(time, position);
            angles.AddValue(time, view);
            time = static_cast<float>(static_cast<double>(time) + 1.0 / static_cast<double>(frameRate));
        } else {
            src.Error("wyDeclPlayback::ParseData: Invalid or unexpected token %s\n", token.c_str());
            return false;
        }
    }
    return false;
}

void wyDeclPlayback::ParseSample(koLexer& src, koVec3& position, koAngles& view) {
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            return;
        }
        // The number is read and dropped; left in place, it would count as an unexpected token and
        // end the sample.
        if (token == "down" || token == "up" || token == "impulse") {
            src.ParseInt();
        } else if (token == "rotate") {
            view.pitch = src.ParseFloat();
            src.ExpectTokenString(",");
            view.yaw = src.ParseFloat();
            src.ExpectTokenString(",");
            view.roll = src.ParseFloat();
        } else if (token == "ang") {
            // Only pitch and yaw are given here, so roll is zeroed; otherwise the roll of an
            // earlier rotate would carry over.
            view.pitch = src.ParseFloat();
            src.ExpectTokenString(",");
            view.yaw = src.ParseFloat();
            view.roll = 0.0f;
        } else if (token == "pos") {
            position.x = src.ParseFloat();
            src.ExpectTokenString(",");
            position.y = src.ParseFloat();
            src.ExpectTokenString(",");
            position.z = src.ParseFloat();
            // One more token after z is consumed, whatever it is, so that the loop does not take
            // it for a key.
            koToken filler;
            src.ReadToken(&filler);
        } else {
            src.Error("wyDeclPlayback::ParseSample: Invalid or unexpected token %s\n", token.c_str());
            return;
        }
    }
}

// The caller's state is a running mask: up clears the given bits and down sets them. From 5, up 1
// gives 4, and down 2 after it gives 6. The entry stores the mask as it stands when reading ends.
void wyDeclPlayback::ParseButton(koLexer& src, koList<wyButtonState>& list, uint8_t& state) {
    wyButtonState button;
    button.time = src.ParseFloat();
    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (token == "impulse") {
            button.impulse = static_cast<uint8_t>(src.ParseInt());
        } else if (token == "up") {
            state = static_cast<uint8_t>(state & ~src.ParseInt());
        } else if (token == "down") {
            state = static_cast<uint8_t>(state | src.ParseInt());
        }
    }
    button.state = state;
    list.Append(button);
}
