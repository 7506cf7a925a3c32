#ifndef TW_FRAMEWORK_DECLMATTYPE_H
#define TW_FRAMEWORK_DECLMATTYPE_H

#include "framework/DeclManager.h"
#include "library/Str.h"

// A class of surface material with a description and a colour; the game
// module reads both.
class wyDeclMatType : public koDecl {
public:
    ~wyDeclMatType() override { description.Clear(); }
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override { return sizeof(wyDeclMatType); }
    virtual bool RebuildTextSource() { return false; }

    koStr description;
    unsigned char rgb[3] = {0, 0, 0};
};

#endif
