#include "renderer/models/Model_md5.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/Token.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/ModelOverlay.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_showSkel;
extern koCVar r_skipSuppress;
extern koCVar r_jointNameScale;
extern koCVar r_jointNameOffset;
extern koCVar r_useDeferredTangents;

namespace {

// A skinning weight as the file gives it, before it is put in vertex order.
struct fileWeight_t {
    int joint;
    float bias;
    koVec3 offset;
};

// No honest model comes near this many weights in all its meshes; it keeps
// the skinning arrays' byte sizes well inside an int. A vertex names its
// weight count in a few characters, so a bound per mesh alone let each mesh
// of a small file take hundreds of megabytes.
constexpr int64_t MAX_MODEL_WEIGHTS = 1 << 24;
// The skinning arrays of one weight.
constexpr int64_t WEIGHT_BYTES = sizeof(koVec4) + 2 * sizeof(int);

// Work arrays of one call, always on the heap and 16-byte aligned for the
// SIMD operations, whatever size the file asked for.
template <class T>
class koHeapArray16 {
public:
    explicit koHeapArray16(int count)
        : data(count > 0 ? static_cast<T*>(Mem_Alloc16(static_cast<int>(sizeof(T)) * count)) : nullptr) {}
    ~koHeapArray16() { Mem_Free16(data); }
    koHeapArray16(const koHeapArray16&) = delete;
    koHeapArray16& operator=(const koHeapArray16&) = delete;
    T* Ptr() { return data; }
    T& operator[](int index) { return data[index]; }

private:
    T* data;
};

// Each entity of a jointed model is skinned again whenever it is posed, and
// a map may show thousands of them, each of a model of millions of weights:
// a frame took seconds. The weights skinned in one frame are bounded across
// all entities (a hundred times what a scene of real characters needs); past
// the bound an entity that has been skinned before keeps its last pose.
constexpr int64_t MAX_FRAME_SKINNED_WEIGHTS = int64_t{1} << 22;

koModelFrameBudget skinFrameBudget;

// Takes a model's weights from this frame's budget; false when it is spent.
bool TakeSkinnedWeights(int64_t weights, const char* modelName) {
    bool firstRefusal = false;
    if (skinFrameBudget.Take(tr.frameNumber, weights, MAX_FRAME_SKINNED_WEIGHTS, false, firstRefusal)) {
        return true;
    }
    if (firstRefusal) {
        common->Warning(
            "%s: more than %lld weights skinned in one frame; entities past them keep their last "
            "pose",
            modelName, static_cast<long long>(MAX_FRAME_SKINNED_WEIGHTS));
    }
    return false;
}

// Far above the skeletons and meshes of any game's characters. An empty mesh
// is some fifty bytes of text and costs its record, material lookup and
// deform information: a long file of them took half a minute.
constexpr int MAX_MD5_JOINTS = 4096;
constexpr int MAX_MD5_MESHES = 4096;

// A count read from the file must be possible in what is left of it: every
// item of the list takes at least `tokensPerItem` tokens of a byte or more.
// This bounds every array sized from a count by the file's own length.
int ParseCount(koLexer& src, int fileLength, int tokensPerItem) {
    const int count = src.ParseInt();
    const int64_t left = static_cast<int64_t>(fileLength) - src.GetFileOffset();
    if (count < 0 || static_cast<int64_t>(count) * tokensPerItem > left) {
        src.Error("Invalid size: %d", count);
        return 0;
    }
    return count;
}

bool CastsShadow(const koMaterial* shader) {
    return !shader->TestMaterialFlag(MF_NOSHADOWS) || shader->TestMaterialFlag(MF_FORCESHADOWS);
}

}  // namespace

// Only the skinned kind is read here; the other file-backed kinds come from
// their own readers.
koRenderModelStatic* R_NewModelOfKind(const koStr& extension) {
    if (koRenderModelStatic* model = R_NewDynamicModelOfKind(extension)) {
        return model;
    }
    if (extension.Icmp(MD5_MESH_EXT) == 0) {
        return new koRenderModelMD5;
    }
    return nullptr;
}

//
// koMD5Mesh
//

koMD5Mesh::koMD5Mesh()
    : stCoords(16),
      weightCount(0),
      weightedOffsets(nullptr),
      weightRefs(nullptr),
      material(nullptr),
      triCount(0),
      deformInfo(nullptr),
      snapshotSurface(0) {}

koMD5Mesh::~koMD5Mesh() {
    Free();
}

koMD5Mesh::koMD5Mesh(koMD5Mesh&& other) noexcept : koMD5Mesh() {
    *this = std::move(other);
}

koMD5Mesh& koMD5Mesh::operator=(koMD5Mesh&& other) noexcept {
    if (this != &other) {
        Free();
        stCoords.Swap(other.stCoords);
        std::swap(weightCount, other.weightCount);
        std::swap(weightedOffsets, other.weightedOffsets);
        std::swap(weightRefs, other.weightRefs);
        std::swap(material, other.material);
        std::swap(triCount, other.triCount);
        std::swap(deformInfo, other.deformInfo);
        std::swap(snapshotSurface, other.snapshotSurface);
    }
    return *this;
}

void koMD5Mesh::Free() {
    Mem_Free16(weightedOffsets);
    Mem_Free16(weightRefs);
    weightedOffsets = nullptr;
    weightRefs = nullptr;
    weightCount = 0;
    if (deformInfo != nullptr) {
        R_FreeDeformInfo(deformInfo);
        deformInfo = nullptr;
    }
    stCoords.Clear();
    triCount = 0;
}

void koMD5Mesh::ParseMesh(koLexer& src, int numJoints, const koJointMat* joints, int fileLength,
                          int64_t& modelWeights, koModelGeometryShare& geometry) {
    koToken token;

    src.ExpectTokenString("{");
    if (src.CheckTokenString("name")) {
        src.ExpectAnyToken(&token);
    }
    src.ExpectTokenString("shader");
    src.ExpectAnyToken(&token);
    material = declManager->FindMaterial(token.c_str());

    // vertices: texture coordinates and the range of weights each one uses
    src.ExpectTokenString("numverts");
    const int numVerts = ParseCount(src, fileLength, 8);
    stCoords.SetGranularity(16);
    stCoords.SetNum(numVerts);
    std::vector<int> firstWeight(numVerts);
    std::vector<int> vertWeights(numVerts);
    int64_t totalWeights = 0;
    int64_t referenced = 0;
    int lowestFirst = 0;
    for (int i = 0; i < numVerts; i++) {
        src.ExpectTokenString("vert");
        src.ParseInt();
        src.Parse1DMatrix(2, stCoords[i].ToFloatPtr());
        firstWeight[i] = src.ParseInt();
        vertWeights[i] = src.ParseInt();
        if (vertWeights[i] == 0) {
            src.Error("Vertex without any joint weights.");
            return;
        }
        // a negative count would size the skinning arrays below their use
        if (vertWeights[i] < 0) {
            src.Error("Invalid size: %d", vertWeights[i]);
            return;
        }
        totalWeights += vertWeights[i];
        referenced = std::max(referenced, static_cast<int64_t>(firstWeight[i]) + vertWeights[i]);
        lowestFirst = std::min(lowestFirst, firstWeight[i]);
    }
    modelWeights += totalWeights;
    if (modelWeights > MAX_MODEL_WEIGHTS) {
        src.Error("Too many vertex weights in model (%lld).", static_cast<long long>(modelWeights));
        return;
    }
    // a model of many meshes each within the bound, or many such models
    // refused as a file that does not load is: the default model stands in
    if (!geometry.Take(totalWeights * WEIGHT_BYTES)) {
        src.Warning("%s", koModelGeometryShare::FullMessage().c_str());
        return;
    }

    // triangles, kept in file order until the deform information is built
    src.ExpectTokenString("numtris");
    triCount = ParseCount(src, fileLength, 5);
    std::vector<int> tris(static_cast<size_t>(triCount) * 3);
    // the deform information checks the indexes against the vertices
    for (int i = 0; i < triCount; i++) {
        src.ExpectTokenString("tri");
        src.ParseInt();
        for (int k = 0; k < 3; k++) {
            tris[i * 3 + k] = src.ParseInt();
        }
    }

    // weights
    src.ExpectTokenString("numweights");
    const int numFileWeights = ParseCount(src, fileLength, 9);
    if (numFileWeights < referenced) {
        src.Warning("Vertices reference out of range weights in model (%d of %d weights).",
                    static_cast<int>(referenced), numFileWeights);
    }
    // A weight outside the list is skinned as nothing on joint 0; without
    // joints there is no joint 0, and skinning would read past the matrices.
    if (numJoints == 0 && (numFileWeights < referenced || lowestFirst < 0)) {
        src.Error("Joint Index out of range(%d): %d", numJoints, 0);
        return;
    }
    std::vector<fileWeight_t> fileWeights(numFileWeights);
    for (int i = 0; i < numFileWeights; i++) {
        src.ExpectTokenString("weight");
        src.ParseInt();
        fileWeight_t& w = fileWeights[i];
        w.joint = src.ParseInt();
        if (w.joint < 0 || w.joint >= numJoints) {
            src.Error("Joint Index out of range(%d): %d", numJoints, w.joint);
            return;
        }
        w.bias = src.ParseFloat();
        src.Parse1DMatrix(3, w.offset.ToFloatPtr());
    }

    // the skinning layout: each vertex's weights in order, its last one flagged
    const int count = static_cast<int>(totalWeights);
    if (count > 0) {
        weightedOffsets = static_cast<koVec4*>(Mem_Alloc16(count * static_cast<int>(sizeof(koVec4))));
        weightRefs = static_cast<int*>(Mem_Alloc16(count * 2 * static_cast<int>(sizeof(int))));
        std::memset(weightRefs, 0, sizeof(int) * 2 * count);
    }
    weightCount = count;
    int out = 0;
    for (int i = 0; i < numVerts; i++) {
        for (int j = 0; j < vertWeights[i]; j++, out++) {
            const int64_t index = static_cast<int64_t>(firstWeight[i]) + j;
            if (index < 0 || index >= numFileWeights) {
                // a weight outside the list adds nothing: zero on joint 0, so
                // skinning reads nothing out of bounds
                weightedOffsets[out].Set(0.0f, 0.0f, 0.0f, 0.0f);
                weightRefs[out * 2] = 0;
                continue;
            }
            const fileWeight_t& w = fileWeights[index];
            weightedOffsets[out].Set(w.offset.x * w.bias, w.offset.y * w.bias, w.offset.z * w.bias, w.bias);
            weightRefs[out * 2] = w.joint * static_cast<int>(sizeof(koJointMat));
        }
        weightRefs[out * 2 - 1] = 1;
    }

    src.ExpectTokenString("}");

    // the bind-pose vertices give the deform information its topology
    std::vector<koDrawVert> verts(numVerts);
    if (numVerts > 0) {
        std::memset(static_cast<void*>(verts.data()), 0, sizeof(koDrawVert) * verts.size());
    }
    for (int i = 0; i < numVerts; i++) {
        verts[i].texCoord = stCoords[i];
    }
    TransformVerts(verts.data(), joints);
    deformInfo = R_BuildDeformInfo(numVerts, verts.data(), triCount * 3, tris.data(),
                                   material != nullptr && material->UseUnsmoothedTangents());
}

void koMD5Mesh::TransformVerts(koDrawVert* verts, const koJointMat* joints) const {
    SIMDProcessor->TransformVerts(verts, NumVerts(), joints, weightedOffsets, weightRefs, weightCount);
}

void koMD5Mesh::TransformScaledVerts(koDrawVert* verts, const koJointMat* joints, float scale) const {
    if (weightCount == 0) {
        return;
    }
    koHeapArray16<koVec4> scaled(weightCount);
    SIMDProcessor->Mul(scaled.Ptr()->ToFloatPtr(), scale, weightedOffsets->ToFloatPtr(), weightCount * 4);
    SIMDProcessor->TransformVerts(verts, NumVerts(), joints, scaled.Ptr(), weightRefs, weightCount);
}

koBounds koMD5Mesh::CalcBounds(const koJointMat* joints) const {
    koHeapArray16<koDrawVert> verts(NumVerts());
    TransformVerts(verts.Ptr(), joints);
    koBounds bounds;
    SIMDProcessor->MinMax(bounds[0], bounds[1], verts.Ptr(), NumVerts());
    return bounds;
}

void koMD5Mesh::UpdateSurface(const renderEntity_s* ent, const koJointMat* joints,
                              modelSurface_s* surf) const {
    frontEndCounters.deformedSurfaces++;
    frontEndCounters.deformedVerts += deformInfo->outputVertCount;
    frontEndCounters.deformedIndexes += deformInfo->numIndexes;

    surf->shader = material;

    if (surf->geometry != nullptr) {
        if (surf->geometry->numVerts == deformInfo->outputVertCount &&
            surf->geometry->numIndexes == deformInfo->numIndexes) {
            R_FreeStaticTriSurfVertexCaches(surf->geometry);
        } else {
            R_FreeStaticTriSurf(surf->geometry);
            surf->geometry = R_AllocStaticTriSurf();
        }
    } else {
        surf->geometry = R_AllocStaticTriSurf();
    }

    srfTriangles_s* tri = surf->geometry;
    R_UseDeformInfoTopology(tri, deformInfo);
    tri->tangentsValid = false;
    tri->facePlanesValid = false;

    if (tri->verts == nullptr) {
        R_AllocStaticTriSurfVerts(tri, tri->numVerts);
        for (int i = 0; i < deformInfo->sourceVertCount; i++) {
            std::memset(static_cast<void*>(&tri->verts[i]), 0, sizeof(koDrawVert));
            tri->verts[i].texCoord = stCoords[i];
        }
    }

    if (ent->shaderParms[8] != 0.0f) {
        TransformScaledVerts(tri->verts, joints, ent->shaderParms[8]);
    } else {
        TransformVerts(tri->verts, joints);
    }

    const int base = tri->numVerts - tri->numMirroredVerts;
    for (int i = 0; i < tri->numMirroredVerts; i++) {
        tri->verts[base + i] = tri->verts[tri->mirroredVerts[i]];
    }

    R_BoundTriSurf(tri);
    if (!r_useDeferredTangents.GetBool()) {
        R_DeriveTangents(tri, true);
    }
}

int koMD5Mesh::NearestJoint(int a, int b, int c) const {
    int vertex = -1;
    for (int v : {a, b, c}) {
        if (v >= 0 && v < NumVerts()) {
            vertex = v;
            break;
        }
    }
    if (vertex < 0) {
        return 0;
    }
    // the vertex's first weight follows the last-weight flags of those before it
    int w = 0;
    for (int seen = 0; seen < vertex; w++) {
        seen += weightRefs[w * 2 + 1];
    }
    int best = w;
    for (; weightRefs[w * 2 + 1] == 0; w++) {
        if (weightedOffsets[w + 1].w > weightedOffsets[best].w) {
            best = w + 1;
        }
    }
    return weightRefs[best * 2] / static_cast<int>(sizeof(koJointMat));
}

//
// koRenderModelMD5
//

koRenderModelMD5::~koRenderModelMD5() {
    FreeMD5Data();
}

void koRenderModelMD5::FreeMD5Data() {
    meshes.clear();
    meshGeometry.Release();
    defaultPose.Clear();
    joints.Clear();
}

void koRenderModelMD5::InitFromFile(const char* fileName) {
    name = fileName;
    LoadModel();
}

void koRenderModelMD5::PurgeModel() {
    purged = true;
    FreeMD5Data();
}

void koRenderModelMD5::ParseJoint(koLexer& src, int index, koMD5Joint* joint, koJointQuat* pose) {
    koToken token;
    src.ExpectAnyToken(&token);
    joint->name = token.c_str();

    // a parent must come first: that keeps the hierarchy free of cycles, and
    // the last joint can never be one
    const int parent = src.ParseInt();
    joint->parent = nullptr;
    if (parent >= 0) {
        if (parent >= index) {
            src.Error("Invalid parent for joint '%s'", joint->name.c_str());
            return;
        }
        joint->parent = &joints[parent];
    }

    src.Parse1DMatrix(3, pose->translation.ToFloatPtr());
    src.Parse1DMatrix(3, pose->rotation.ToFloatPtr());
    const koQuat& q = pose->rotation;
    pose->rotation.w = koMath::Sqrt(std::fabs(1.0f - (q.x * q.x + q.y * q.y + q.z * q.z)));
    pose->unused = 0.0f;
}

void koRenderModelMD5::ParseFile(koLexer& src, int fileLength) {
    koToken token;

    src.ExpectTokenString("MD5Version");
    const int version = src.ParseInt();
    if (version != MD5_VERSION) {
        src.Error("Invalid version %d.  Should be version %d\n", version, MD5_VERSION);
        return;
    }
    src.ExpectTokenString("commandline");
    src.ExpectAnyToken(&token);

    src.ExpectTokenString("numJoints");
    const int numJoints = ParseCount(src, fileLength, 11);
    // Every frame of every entity of the model poses all its joints: a small
    // file of a million joints made each frame take most of a second.
    if (numJoints > MAX_MD5_JOINTS) {
        src.Error("%d joints, more than the %d a model may have", numJoints, MAX_MD5_JOINTS);
        return;
    }
    src.ExpectTokenString("numMeshes");
    const int numMeshes = ParseCount(src, fileLength, 11);
    if (numMeshes > MAX_MD5_MESHES) {
        src.Error("%d meshes, more than the %d a model may have", numMeshes, MAX_MD5_MESHES);
        return;
    }

    // sized once: the joints' parent pointers point into this array
    joints.SetGranularity(1);
    joints.SetNum(numJoints);
    defaultPose.SetGranularity(1);
    defaultPose.SetNum(numJoints);

    koHeapArray16<koJointMat> bindPose(numJoints);
    src.ExpectTokenString("joints");
    src.ExpectTokenString("{");
    for (int i = 0; i < numJoints; i++) {
        koJointQuat& pose = defaultPose[i];
        ParseJoint(src, i, &joints[i], &pose);
        if (src.HadError()) {
            return;
        }
        bindPose[i].SetRotation(pose.rotation.ToMat3());
        bindPose[i].SetTranslation(pose.translation);

        // the default pose is relative to the parent's model-space bind pose
        if (joints[i].parent != nullptr) {
            const koJointMat& parentBind = bindPose[static_cast<int>(joints[i].parent - joints.Ptr())];
            const koMat3 a = bindPose[i].ToMat3();
            const koMat3 p = parentBind.ToMat3();
            koMat3 relative;
            for (int r = 0; r < 3; r++) {
                for (int c = 0; c < 3; c++) {
                    relative[r][c] = a[r][0] * p[c][0] + a[r][1] * p[c][1] + a[r][2] * p[c][2];
                }
            }
            const koVec3 d = pose.translation - parentBind.ToVec3();
            pose.rotation = relative.ToQuat();
            for (int c = 0; c < 3; c++) {
                pose.translation[c] = d[0] * p[c][0] + d[1] * p[c][1] + d[2] * p[c][2];
            }
        }
    }
    src.ExpectTokenString("}");

    meshes.reserve(numMeshes);
    int64_t modelWeights = 0;
    for (int i = 0; i < numMeshes; i++) {
        src.ExpectTokenString("mesh");
        meshes.emplace_back();
        meshes.back().ParseMesh(src, numJoints, bindPose.Ptr(), fileLength, modelWeights, meshGeometry);
        if (src.HadError() || meshGeometry.Refused()) {
            return;
        }
    }

    CalculateBounds(bindPose.Ptr());
}

void koRenderModelMD5::LoadModel() {
    if (!purged) {
        PurgeModel();
    }
    purged = false;

    koLexer parser(LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
    if (!parser.LoadFile(name.c_str())) {
        koRenderModelStatic::PurgeModel();
        MakeDefaultModel();
        return;
    }
    const int fileLength = fileSystem->ReadFile(name.c_str(), nullptr, &timeStamp);

    try {
        ParseFile(parser, fileLength);
    } catch (...) {
        // nothing half-read stays behind: the model draws as the default cube
        FreeMD5Data();
        koRenderModelStatic::PurgeModel();
        MakeDefaultModel();
        throw;
    }
    if (parser.HadError() || meshGeometry.Refused()) {
        FreeMD5Data();
        koRenderModelStatic::PurgeModel();
        MakeDefaultModel();
        return;
    }
    // the deform information comes on top of the skinning arrays taken
    if (!meshGeometry.Settle(MeshMemory())) {
        common->Warning("%s: %s", name.c_str(), koModelGeometryShare::FullMessage().c_str());
        FreeMD5Data();
        koRenderModelStatic::PurgeModel();
        MakeDefaultModel();
        return;
    }
    // a file mended since an earlier load failed no longer reads as the default cube
    if (defaulted) {
        koRenderModelStatic::PurgeModel();
        purged = false;
        defaulted = false;
    }
}

void koRenderModelMD5::CalculateBounds(const koJointMat* poseJoints) {
    bounds.Clear();
    for (const koMD5Mesh& mesh : meshes) {
        bounds.AddBounds(mesh.CalcBounds(poseJoints));
    }
}

void koRenderModelMD5::TouchData() {
    for (const koMD5Mesh& mesh : meshes) {
        if (mesh.material != nullptr) {
            declManager->FindMaterial(mesh.material->GetName());
        }
    }
}

koBounds koRenderModelMD5::Bounds(const renderEntity_s* ent) const {
    return ent != nullptr ? ent->bounds : bounds;
}

jointHandle_t koRenderModelMD5::GetJointHandle(const char* jointName) const {
    for (int i = 0; i < joints.Num(); i++) {
        if (joints[i].name.Icmp(jointName) == 0) {
            return static_cast<jointHandle_t>(i);
        }
    }
    return INVALID_JOINT;
}

const char* koRenderModelMD5::GetJointName(jointHandle_t handle) const {
    if (handle < 0 || handle >= joints.Num()) {
        return "<invalid joint>";
    }
    return joints[handle].name.c_str();
}

int koRenderModelMD5::NearestJoint(int surfaceNum, int a, int b, int c) const {
    if (surfaceNum > static_cast<int>(meshes.size())) {
        common->Error("koRenderModelMD5::NearestJoint: surfaceNum > meshes.Num()");
    }
    for (const koMD5Mesh& mesh : meshes) {
        if (mesh.snapshotSurface == surfaceNum) {
            return mesh.NearestJoint(a, b, c);
        }
    }
    return 0;
}

void koRenderModelMD5::Print() const {
    common->Printf("%s\n", name.c_str());
    common->Printf("Dynamic model.\n");
    common->Printf("Generated smooth normals.\n");
    common->Printf("    verts  tris weights material\n");
    int totalVerts = 0;
    int totalTris = 0;
    int totalWeights = 0;
    for (size_t i = 0; i < meshes.size(); i++) {
        const koMD5Mesh& mesh = meshes[i];
        totalVerts += mesh.NumVerts();
        totalTris += mesh.NumTris();
        totalWeights += mesh.NumWeights();
        common->Printf("%2i: %5i %5i %7i %s\n", static_cast<int>(i), mesh.NumVerts(), mesh.NumTris(),
                       mesh.NumWeights(), mesh.material != nullptr ? mesh.material->GetName() : "");
    }
    common->Printf("-----\n");
    common->Printf("%4i verts.\n", totalVerts);
    common->Printf("%4i tris.\n", totalTris);
    common->Printf("%4i weights.\n", totalWeights);
    common->Printf("%4i joints.\n", joints.Num());
}

void koRenderModelMD5::List() const {
    int totalVerts = 0;
    int totalTris = 0;
    for (const koMD5Mesh& mesh : meshes) {
        totalVerts += mesh.NumVerts();
        totalTris += mesh.NumTris();
    }
    common->Printf(" %4ik %3i %4i %4i %s(MD5)", Memory() / 1024, static_cast<int>(meshes.size()), totalVerts,
                   totalTris, Name());
    if (defaulted) {
        common->Printf(" (DEFAULTED)");
    }
    common->Printf("\n");
}

int64_t koRenderModelMD5::MeshMemory() const {
    int64_t total = static_cast<int64_t>(meshes.capacity() * sizeof(koMD5Mesh));
    for (const koMD5Mesh& mesh : meshes) {
        total += mesh.stCoords.Num() * static_cast<int64_t>(sizeof(koVec2));
        total += mesh.NumWeights() * WEIGHT_BYTES;
        total += 8;
        if (mesh.deformInfo != nullptr) {
            total += R_DeformInfoMemoryUsed(mesh.deformInfo);
        }
    }
    return total;
}

int koRenderModelMD5::Memory() const {
    int64_t total = static_cast<int64_t>(sizeof(*this));
    total += joints.Allocated() + defaultPose.Allocated();
    for (int i = 0; i < joints.Num(); i++) {
        total += joints[i].name.DynamicMemoryUsed();
    }
    return static_cast<int>(total + MeshMemory());
}

koRenderModel* koRenderModelMD5::InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                                         koRenderModel* cachedModel) {
    if (cachedModel != nullptr && !r_useCachedDynamicModels.GetBool()) {
        delete cachedModel;
        cachedModel = nullptr;
    }
    if (purged) {
        common->DWarning("model %s instantiated while purged", Name());
        LoadModel();
    }
    if (ent == nullptr || ent->joints == nullptr) {
        common->Printf("koRenderModelMD5::InstantiateDynamicModel: NULL joints on renderEntity for '%s'\n",
                       Name());
        delete cachedModel;
        return nullptr;
    }
    if (ent->numJoints != joints.Num()) {
        common->Printf(
            "koRenderModelMD5::InstantiateDynamicModel: renderEntity has different number of joints "
            "than model for '%s'\n",
            Name());
        delete cachedModel;
        return nullptr;
    }

    frontEndCounters.md5Instantiations++;

    // only a snapshot of our own making is reused
    koRenderModelStatic* staticModel = dynamic_cast<koRenderModelStatic*>(cachedModel);
    if (staticModel == nullptr) {
        delete cachedModel;
        staticModel = new koRenderModelStatic;
        staticModel->InitEmpty("_MD5_Snapshot_");
    }
    int64_t weights = 0;
    for (const koMD5Mesh& mesh : meshes) {
        weights += mesh.NumWeights();
    }
    if (!TakeSkinnedWeights(weights, Name()) && staticModel->NumSurfaces() > 0) {
        return staticModel;
    }
    staticModel->bounds.Clear();

    if (r_showSkel.GetInteger() != 0) {
        if (view != nullptr && (!r_skipSuppress.GetBool() || ent->hideSurfaceInViewId == 0 ||
                                ent->hideSurfaceInViewId != view->renderView.viewId)) {
            DrawJoints(ent, view);
        }
        if (r_showSkel.GetInteger() > 1) {
            staticModel->InitEmpty("_MD5_Snapshot_");
            return staticModel;
        }
    }

    for (size_t i = 0; i < meshes.size(); i++) {
        koMD5Mesh& mesh = meshes[i];
        const int id = static_cast<int>(i);
        const koMaterial* shader = R_RemapShaderBySkin(mesh.material, ent->customSkin, ent->customMaterial);
        if (shader == nullptr || (!shader->IsDrawn() && !CastsShadow(shader))) {
            staticModel->DeleteSurfaceWithId(id);
            mesh.snapshotSurface = -1;
            continue;
        }

        int surfaceNum;
        if (!staticModel->FindSurfaceWithId(id, surfaceNum)) {
            // overlay surfaces always follow the model's own
            koRenderModelOverlay::RemoveOverlaySurfacesFromModel(staticModel);
            modelSurface_s added = {};
            added.id = id;
            staticModel->AddSurface(added);
            surfaceNum = staticModel->NumSurfaces() - 1;
        }
        mesh.snapshotSurface = surfaceNum;
        modelSurface_s* surf = &staticModel->surfaces[surfaceNum];
        mesh.UpdateSurface(ent, ent->joints, surf);
        staticModel->bounds.AddPoint(surf->geometry->bounds[0]);
        staticModel->bounds.AddPoint(surf->geometry->bounds[1]);
    }

    // a snapshot kept across a reload may hold surfaces of meshes that are gone
    for (int i = staticModel->NumSurfaces() - 1; i >= 0; i--) {
        if (staticModel->surfaces[i].id >= static_cast<int>(meshes.size())) {
            staticModel->DeleteSurfaceWithId(staticModel->surfaces[i].id);
        }
    }
    return staticModel;
}

void koRenderModelMD5::DrawJoints(const renderEntity_s* ent, const viewDef_s* view) const {
    koRenderWorld* world = cm_sessionRenderWorld();
    if (world == nullptr) {
        return;
    }
    const int num = std::min(ent->numJoints, joints.Num());
    auto position = [ent](const koJointMat& m) { return ent->origin + m.ToVec3() * ent->axis; };

    for (int i = 0; i < num; i++) {
        if (joints[i].parent != nullptr) {
            const int parent = static_cast<int>(joints[i].parent - joints.Ptr());
            world->DebugLine(colorWhite, position(ent->joints[parent]), position(ent->joints[i]), 0, false);
        }
    }
    static const koVec4* const axisColors[3] = {&colorRed, &colorGreen, &colorBlue};
    for (int i = 0; i < num; i++) {
        const koJointMat& m = ent->joints[i];
        const koVec3 pos = position(m);
        for (int k = 0; k < 3; k++) {
            const koVec3 dir(m.elements[k], m.elements[k + 4], m.elements[k + 8]);
            world->DebugLine(*axisColors[k], pos, pos + (dir * 2.0f) * ent->axis, 0, false);
        }
    }

    koBounds bounds;
    bounds.FromTransformedBounds(ent->bounds, vec3_origin, ent->axis);
    world->DebugBounds(colorMagenta, bounds, ent->origin, 0);

    if (r_jointNameScale.GetFloat() != 0.0f) {
        bounds.ExpandSelf(128.0f);
        if (bounds.ContainsPoint(view->renderView.viewOrigin - ent->origin)) {
            const koVec3 raise(0.0f, 0.0f, r_jointNameOffset.GetFloat());
            for (int i = 0; i < num; i++) {
                world->DrawText(joints[i].name.c_str(), position(ent->joints[i]) + raise,
                                r_jointNameScale.GetFloat(), colorWhite, view->renderView.viewAxis, 1, 0,
                                false);
            }
        }
    }
}
