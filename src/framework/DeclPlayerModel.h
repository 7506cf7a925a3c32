#ifndef TW_FRAMEWORK_DECLPLAYERMODEL_H
#define TW_FRAMEWORK_DECLPLAYERMODEL_H

#include "framework/DeclManager.h"
#include "library/Dict.h"
#include "library/Str.h"
#include "library/math/Vector.h"

// One selectable multiplayer character; the game module reads the fields.
class wyDeclPlayerModel : public koDecl {
public:
    ~wyDeclPlayerModel() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override { return sizeof(wyDeclPlayerModel); }
    using koDecl::Print;
    // A second print operation of the game's interface; it prints nothing.
    virtual void Print() {}
    virtual bool RebuildTextSource() { return false; }
    virtual bool Validate(const char*, int, koStr&) { return true; }

    koStr model;
    koStr head;
    koVec3 headOffset = koVec3(0.0f, 0.0f, 0.0f);
    koStr uiHead;
    koStr team;
    koStr skin;
    koStr description;
    koDict sounds;
};

#endif
