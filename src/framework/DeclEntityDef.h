#ifndef TW_FRAMEWORK_DECLENTITYDEF_H
#define TW_FRAMEWORK_DECLENTITYDEF_H

#include "framework/DeclManager.h"
#include "library/Dict.h"

// A named key/value dictionary that may inherit the keys of other entity
// definitions; the finished dictionary is handed to the game module.
class koDeclEntityDef : public koDecl {
public:
    ~koDeclEntityDef() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override;
    using koDecl::Print;
    virtual void Print();
    virtual bool RebuildTextSource() { return false; }

    koDict dict;

private:
    // Pairs of dict copied from parents, counted against the bound on all
    // definitions together.
    int inheritedPairs = 0;

    void ReleaseInherited();
};

#endif
