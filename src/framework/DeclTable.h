#ifndef TW_FRAMEWORK_DECLTABLE_H
#define TW_FRAMEWORK_DECLTABLE_H

#include "framework/DeclManager.h"
#include "library/List.h"

// A named list of numbers looked up with interpolation, wrapping around or
// clamped at the ends.
class koDeclTable : public koDecl {
public:
    ~koDeclTable() override {}
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override;
    virtual float TableLookup(float index) const;
    virtual bool RebuildTextSource() { return false; }

    bool clamp = false;
    bool snap = false;
    koList<float> values;  // the parsed values, then a copy of the first
};

#endif
