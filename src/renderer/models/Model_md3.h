#ifndef TW_RENDERER_MODEL_MD3_H
#define TW_RENDERER_MODEL_MD3_H

// Frame-animated meshes in the binary MD3 form: every frame stores all vertex
// positions as 16-bit integers in 1/64 units. The file is kept as one block
// converted to host order in place; each instantiation interpolates two
// frames the entity picks through its shader parameters.

#include <cstddef>
#include <cstdint>

#include "renderer/Model.h"

constexpr int MD3_VERSION = 15;
constexpr int MD3_MAX_VERTS = 1000;
constexpr int MD3_MAX_TRIANGLES = 2000;
constexpr float MD3_XYZ_SCALE = 1.0f / 64.0f;

struct md3Header_s {
    int ident;
    int version;
    char name[64];
    int flags;
    int numFrames;
    int numTags;
    int numSurfaces;
    int numSkins;
    int ofsFrames;
    int ofsTags;
    int ofsSurfaces;
    int ofsEnd;
};
static_assert(sizeof(md3Header_s) == 108, "md3Header_s layout");

struct md3Frame_s {
    float bounds[2][3];
    float localOrigin[3];
    float radius;
    char name[16];
};
static_assert(sizeof(md3Frame_s) == 56, "md3Frame_s layout");

struct md3Tag_s {
    char name[64];
    float origin[3];
    float axis[3][3];
};
static_assert(sizeof(md3Tag_s) == 112, "md3Tag_s layout");

struct md3Surface_s {
    int ident;
    char name[64];
    int flags;
    int numFrames;
    int numShaders;
    int numVerts;
    int numTriangles;
    int ofsTriangles;
    int ofsShaders;
    int ofsSt;
    int ofsXyzNormals;
    int ofsEnd;
};
static_assert(sizeof(md3Surface_s) == 108, "md3Surface_s layout");

// The loader puts the material found for the name over the 8 bytes at 64.
struct md3Shader_s {
    char name[64];
    const koMaterial* material;
};
static_assert(sizeof(md3Shader_s) == 72 && offsetof(md3Shader_s, material) == 64, "md3Shader_s layout");

struct md3XyzNormal_s {
    short xyz[3];
    short normal;
};
static_assert(sizeof(md3XyzNormal_s) == 8, "md3XyzNormal_s layout");

class koRenderModelMD3 : public koRenderModelStatic {
public:
    koRenderModelMD3() : fileImage(nullptr) {}
    ~koRenderModelMD3() override;

    void InitFromFile(const char* fileName) override;
    dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
    koBounds Bounds(const renderEntity_s* ent = nullptr) const override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cached) override;

    // Appends one surface's interpolated positions at tri->numVerts. The
    // frames must be within the surface's frame count.
    void LerpMeshVertexes(srfTriangles_s* tri, const md3Surface_s* surf, float backlerp, int frame,
                          int oldframe) const;

    // The loaded block, null while the model has no usable data.
    const md3Header_s* FileImage() const { return fileImage; }

private:
    void FreeFileImage();
    // Checks every count, offset and index of the copied block against its
    // size; false with a warning when anything lies outside it.
    bool Validate();

    md3Header_s* fileImage;
    // what the block holds of all models' geometry
    koModelGeometryShare imageGeometry;
    // The material of each surface's first shader record (null without one),
    // kept beside the block so that no write lands in the file's bytes.
    koList<const koMaterial*> surfaceMaterials;
};

#endif
