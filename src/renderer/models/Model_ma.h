#ifndef TW_RENDERER_MODEL_MA_H
#define TW_RENDERER_MODEL_MA_H

// Maya ASCII scene files read into polygon meshes placed by their transform
// chains and linked through shading nodes to the texture that names their
// material. One parse at a time: the reader keeps its state in one global
// record.

#include <cstdint>

#include "library/HashTable.h"
#include "library/List.h"
#include "library/math/Vector.h"

struct maNodeHeader_t {
    char name[128];
    char parent[128];
};

struct maAttribHeader_t {
    char name[128];
    int size;
};

struct maTransformRec_t {
    koVec3 translate;
    koVec3 rotate;
    koVec3 scale;
    maTransformRec_t* parent;
};

struct maTriFace_t {
    int edgeRefs[3];
    int verts[3];
    int uvRefs[3];
    int colorRefs[3];
    koVec3 normals[3];
};

struct maMeshData_t {
    maTransformRec_t* transform;
    int vertexCount;
    koVec3* vertexes;
    int offsetCount;
    koVec4* vertexOffsets;
    int nextOffset;
    int uvCount;
    koVec2* uvs;
    int edgeCount;
    koVec3* edges;
    int colorCount;
    unsigned char* colors;
    int faceCount;
    maTriFace_t* faces;
    int normalCount;
    koVec3* normals;
    bool hasNormals;
    int nextNormal;
};

struct maMeshObject_t {
    char name[128];
    int materialRef;
    char materialName[128];
    maMeshData_t mesh;
};

struct maMaterialRec_t {
    char name[128];
};

struct maFileRec_t {
    char name[128];
    char path[1024];
};

struct maShadingNode_t {
    char name[128];
    maShadingNode_t* next;
    maFileRec_t* file;
};

struct maModel_s {
    int64_t timestamp;
    koList<maMaterialRec_t*> materials;
    koList<maMeshObject_t*> objects;
    koHashTable<maTransformRec_t*> transforms;
    koHashTable<maFileRec_t*> fileNodes;
    koHashTable<maShadingNode_t*> shadingNodes;
    // every table record made, replaced ones included, so all are released
    koList<void*> tableRecords;
};

maModel_s* MA_Load(const char* fileName);
maModel_s* MA_Parse(const char* text, const char* fileName, bool verbose);
void MA_Free(maModel_s* ma);

#endif
