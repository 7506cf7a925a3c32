#ifndef TW_RENDERER_MODEL_MD5_H
#define TW_RENDERER_MODEL_MD5_H

// Skinned meshes read from ".md5mesh" text files: a joint hierarchy with its
// bind pose and meshes whose vertices are bound to joints by weights. The
// game animates the skeleton and hands one koJointMat per joint through the
// entity; every instantiation skins the meshes with them into a snapshot
// static model whose surfaces share the meshes' topology.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/Bounds.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Vector.h"
#include "renderer/Model.h"

class koLexer;
struct deformInfo_s;

constexpr int MD5_VERSION = 10;
constexpr const char* MD5_MESH_EXT = "md5mesh";

// The game module reads the joint list in place, so the layout is fixed.
class koMD5Joint {
public:
    koStr name;
    koMD5Joint* parent;  // null for a root joint
};
static_assert(sizeof(koMD5Joint) == 48, "koMD5Joint layout");
static_assert(offsetof(koMD5Joint, parent) == 40, "koMD5Joint layout");

// One mesh: its texture coordinates, the weights in the skinning layout
// (per weight a premultiplied offset (x*w, y*w, z*w, w), and the byte offset
// of its joint's matrix with a flag on each vertex's last weight) and the
// topology the snapshots share.
class koMD5Mesh {
public:
    koMD5Mesh();
    ~koMD5Mesh();
    koMD5Mesh(koMD5Mesh&& other) noexcept;
    koMD5Mesh& operator=(koMD5Mesh&& other) noexcept;
    koMD5Mesh(const koMD5Mesh&) = delete;
    koMD5Mesh& operator=(const koMD5Mesh&) = delete;

    // `fileLength` bounds the counts the mesh may claim.
    // The skinning arrays are taken from `geometry` before they are made.
    void ParseMesh(koLexer& parser, int numJoints, const koJointMat* joints, int fileLength,
                   int64_t& modelWeights, koModelGeometryShare& geometry);
    // Skins the positions of the first NumVerts() vertices.
    void TransformVerts(koDrawVert* verts, const koJointMat* joints) const;
    // The same with every weight scaled, so positions scale about the origin.
    void TransformScaledVerts(koDrawVert* verts, const koJointMat* joints, float scale) const;
    void UpdateSurface(const renderEntity_s* ent, const koJointMat* joints, modelSurface_s* surf) const;
    koBounds CalcBounds(const koJointMat* joints) const;
    int NearestJoint(int a, int b, int c) const;

    int NumVerts() const { return stCoords.Num(); }
    int NumTris() const { return triCount; }
    int NumWeights() const { return weightCount; }

    koList<koVec2> stCoords;
    int weightCount;
    koVec4* weightedOffsets;  // 16-byte aligned
    int* weightRefs;          // 16-byte aligned, two per weight
    const koMaterial* material;
    int triCount;
    deformInfo_s* deformInfo;
    int snapshotSurface;  // the snapshot surface last built from this mesh, -1 when left out

private:
    void Free();
};

class koRenderModelMD5 : public koRenderModelStatic {
public:
    koRenderModelMD5() = default;
    ~koRenderModelMD5() override;

    void InitFromFile(const char* fileName) override;
    void PurgeModel() override;
    void LoadModel() override;
    void TouchData() override;
    void Print() const override;
    void List() const override;
    int Memory() const override;
    dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
    koBounds Bounds(const renderEntity_s* ent) const override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;
    int NumJoints() const override { return joints.Num(); }
    const koMD5Joint* GetJoints() const override { return joints.Ptr(); }
    jointHandle_t GetJointHandle(const char* name) const override;
    const char* GetJointName(jointHandle_t handle) const override;
    const koJointQuat* GetDefaultPose() const override { return defaultPose.Ptr(); }
    int NearestJoint(int surfaceNum, int a, int b, int c) const override;

    // Reads joint `index`: its name, its parent (which must come earlier in
    // the list) and its model-space bind pose.
    void ParseJoint(koLexer& parser, int index, koMD5Joint* joint, koJointQuat* pose);
    void CalculateBounds(const koJointMat* joints);
    void DrawJoints(const renderEntity_s* ent, const viewDef_s* view) const;

    const std::vector<koMD5Mesh>& Meshes() const { return meshes; }

private:
    void ParseFile(koLexer& parser, int fileLength);
    void FreeMD5Data();
    // What the meshes' arrays and deform information hold.
    int64_t MeshMemory() const;

    koList<koMD5Joint> joints{1};
    koList<koJointQuat> defaultPose{1};
    std::vector<koMD5Mesh> meshes;  // sized once per load
    // what the meshes hold of all models' geometry
    koModelGeometryShare meshGeometry;
};

#endif
