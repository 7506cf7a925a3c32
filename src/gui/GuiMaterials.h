#ifndef TW_GUI_GUIMATERIALS_H
#define TW_GUI_GUIMATERIALS_H

// What the GUI needs of materials: finding one by name (a default material
// when no declaration has that name), its sort, its defaulted flag and the
// size of its first stage's image. Drawing code reaches materials only
// through this, so tests can hand in materials of their own.

class koMaterial;

constexpr float GUI_MATERIAL_SORT = -2.0f;

class koGuiMaterials {
public:
    virtual ~koGuiMaterials() {}
    virtual const koMaterial* Find(const char* name) = 0;
    virtual void SetSort(const koMaterial* material, float sort) = 0;
    virtual bool IsDefaulted(const koMaterial* material) = 0;
    virtual int ImageWidth(const koMaterial* material) = 0;
    virtual int ImageHeight(const koMaterial* material) = 0;
    // Cinematics of a background: length (0 without one), advancing to a
    // GUI time and restarting at one.
    virtual int CinematicLength(const koMaterial* material) = 0;
    virtual void UpdateCinematic(const koMaterial* material, int time) = 0;
    virtual void ResetCinematicTime(const koMaterial* material, int time) = 0;
    // Replaces the pixels of the image of the material's first stage.
    virtual void UploadScratch(const koMaterial*, const unsigned char*, int, int) {}
    // The name the material is declared under ("" for none): a file path
    // finds the material named without its extension.
    virtual const char* Name(const koMaterial* material) = 0;
};

extern koGuiMaterials* guiMaterials;

// Finds a material the GUI draws and gives it the sort of GUI surfaces,
// unless its declaration failed to parse.
const koMaterial* GUI_FindMaterial(const char* name);

#endif
