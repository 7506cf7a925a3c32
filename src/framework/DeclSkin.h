#ifndef TW_FRAMEWORK_DECLSKIN_H
#define TW_FRAMEWORK_DECLSKIN_H

#include "framework/DeclManager.h"
#include "library/HashIndex.h"
#include "library/List.h"
#include "library/Str.h"

struct skinRemap_t {
    const koMaterial* from;  // null stands for every material
    const koMaterial* to;
};

// Whether a material is drawn at all (it has stages, an entity GUI or a GUI);
// a material that is not drawn is never remapped. The material class
// installs its test here; while none is installed every material is drawn.
typedef bool (*skinMaterialTest_t)(const koMaterial* material);
extern skinMaterialTest_t skinMaterialIsDrawn;

// Replaces the materials of a model when it is drawn, and names the models
// that belong with it.
class koDeclSkin : public koDecl {
public:
    ~koDeclSkin() override;
    bool SetDefaultText() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override;
    virtual bool RebuildTextSource() { return false; }

    const koMaterial* RemapShaderBySkin(const koMaterial* material) const;
    int GetNumModelAssociations() const { return modelNames.Num(); }
    const char* GetAssociatedModel(int index) const;

    koList<skinRemap_t> mappings;
    koList<koStr> modelNames;

private:
    void IndexMappings();

    // The first mapping of each material, and the first for every material:
    // every drawn surface asks for its remapping, and looking through a list
    // of millions each time hung the frame.
    koHashIndex firstMappings{1, 1};
    int firstEvery = -1;
};

#endif
