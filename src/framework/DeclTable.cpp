/*
 * Reads a list of numbers and samples it with a float index, where 0 to 1 spans the table. Parse
 * stores the values and then one copy of the first, and TableLookup relies on that extra entry to
 * blend from the last value back to the start. The flags clamp and snap choose what happens at the
 * ends and between values.
 */
#include "framework/DeclTable.h"

#include <cmath>

#include "library/Lexer.h"

const char* koDeclTable::DefaultDefinition() const {
    return "{ { 0 } }";
}

size_t koDeclTable::Size() const {
    return sizeof(koDeclTable) + values.Allocated();
}

void koDeclTable::FreeData() {
    clamp = false;
    snap = false;
    values.Clear();
}

bool koDeclTable::Parse(const char* text, const int textLength) {
    koLexer src;
    src.LoadMemory(text, textLength, GetFileName(), GetLineNum());
    src.SetFlags(declLexerOptions);
    src.SkipUntilString("{");

    clamp = false;
    snap = false;
    values.Clear();

    koToken token;
    while (src.ReadToken(&token)) {
        if (token == "}") {
            break;
        }
        if (!token.Icmp("snap")) {
            snap = true;
        } else if (!token.Icmp("clamp")) {
            clamp = true;
        } else if (token == "{") {
            // Values and commas alternate until the brace; any other token drops the whole table
            // to its default. A further block would append to the same list.
            while (true) {
                bool errorFlag;
                const float v = src.ParseFloat(&errorFlag);
                if (errorFlag) {
                    MakeDefault();
                    return false;
                }
                values.Append(v);
                src.ReadToken(&token);
                if (token == "}") {
                    break;
                }
                if (token == ",") {
                    continue;
                }
                src.Warning("expected comma or brace");
                MakeDefault();
                return false;
            }
        } else {
            src.Warning("unknown token '%s'", token.c_str());
            MakeDefault();
            return false;
        }
    }

    // A table without any value has nothing to copy; it reads as 1.0 everywhere.
    if (values.Num() > 0) {
        values.Append(values[0]);
    }
    return true;
}

float koDeclTable::TableLookup(float index) const {
    const int domain = values.Num() - 1;
    // The domain leaves out the copied entry. A table of one value also reads as 1.0, whatever
    // that value is, and so does the default table.
    if (domain <= 1) {
        return 1.0f;
    }
    int iIndex;
    float iFrac;
    if (clamp) {
        // Clamped, 0 to 1 runs from the first value to the last without using the copy. For 0, 10,
        // 20 an index of 0.25 becomes 0.5 and gives 5; 1 or more gives 20.
        index *= static_cast<float>(domain - 1);
        if (index >= static_cast<float>(domain - 1)) {
            return values[domain - 1];
        } else if (index <= 0.0f) {
            return values[0];
        }
        iIndex = static_cast<int>(index);
        iFrac = index - static_cast<float>(iIndex);
    } else {
        index *= static_cast<float>(domain);
        // Past this magnitude a float holds no fraction and the integer
        // conversion below would overflow.
        if (!(std::fabs(index) < 1e9f)) {
            index = 0.0f;
        }
        if (index < 0.0f) {
            // Adds enough whole turns to make the index non-negative. For 0, 10, 20 an index of
            // -0.25 becomes -0.75, then 2.25, and blends 20 with the copied 0 to give 15.
            index += static_cast<float>(domain) * std::ceil(-index / static_cast<float>(domain));
        }
        iIndex = static_cast<int>(std::floor(index));
        iFrac = index - static_cast<float>(iIndex);
        // Brings later turns back to the first, and also a tiny negative index that rounding
        // lifted to exactly domain.
        iIndex = iIndex % domain;
    }
    if (snap) {
        return values[iIndex];
    }
    return values[iIndex] * (1.0f - iFrac) + values[iIndex + 1] * iFrac;
}
