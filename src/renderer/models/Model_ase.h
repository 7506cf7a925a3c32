#ifndef TW_RENDERER_MODEL_ASE_H
#define TW_RENDERER_MODEL_ASE_H

// ASE files (the ASCII scene export of a modelling package) read into a
// record tree of materials and geometry objects. One parse at a time: the
// scanner keeps its state in one static record.

#include <cstdint>

#include "library/List.h"
#include "library/math/Vector.h"

struct aseFace_s {
    int vertexNum[3];
    int tVertexNum[3];
    koVec3 faceNormal;
    koVec3 vertexNormals[3];
    unsigned char vertexColors[3][4];
};

struct aseMesh_s {
    int timeValue;
    int numVertexes;
    int numTVertexes;
    int numCVertexes;
    int numFaces;
    int numTVFaces;
    int numCVFaces;
    koVec3 transform[4];
    bool colorsParsed;
    bool normalsParsed;
    koVec3* vertexes;
    koVec2* tvertexes;
    koVec3* cvertexes;
    aseFace_s* faces;
};

struct aseMaterial_s {
    char name[128];
    float uOffset, vOffset;
    float uTiling, vTiling;
    float angle;
};

struct aseObject_s {
    char name[128];
    int materialRef;
    aseMesh_s mesh;
    koList<aseMesh_s*> frames;
};

// Far above the objects and materials of any real model.
constexpr int MAX_ASE_OBJECTS = 65536;
constexpr int MAX_ASE_MATERIALS = 65536;

struct aseModel_s {
    int64_t timestamp;
    koList<aseMaterial_s*> materials;
    koList<aseObject_s*> objects;
};

// The whole file parsed; null when it cannot be read. Errors in the file go
// through the engine's Error.
aseModel_s* ASE_Load(const char* fileName);
aseModel_s* ASE_Parse(const char* text, bool verbose, const char* fileName = "ASE text");
void ASE_Free(aseModel_s* ase);

#endif
