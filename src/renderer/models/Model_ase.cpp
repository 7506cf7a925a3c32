/*
 * Reads the text of an ASE model into a tree of materials and objects, where an object has one
 * mesh and possibly a list of animation frames. ASE_Parse walks the top-level keys; nested blocks
 * go through ASE_ParseBracedBlock, which hands tokens to the handler for that block, and handlers
 * read their values from the same stream. Position, current token and the records being filled
 * live in one shared state, so only one parse may run at a time. Failed checks end in
 * common->Error, and the code after them counts on it not returning; ASE_Parse then frees the
 * partial tree and passes the exception on.
 */
#include "renderer/models/Model_ase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Str.h"

namespace {

// State of the parse in progress. The current pointers refer to records owned by the model tree,
// while the text belongs to the caller of ASE_Parse.
struct ase_t {
    const char* buffer;
    const char* curpos;
    int len;
    // Overwritten by every successful read. Handlers receive a pointer to this very buffer, so
    // they must finish comparing the key before they read a value.
    char token[1024];
    bool verbose;
    aseModel_s* model;
    aseObject_s* currentObject;
    aseMesh_s* currentMesh;
    aseMaterial_s* currentMaterial;
    // Next face to fill, set back to 0 when a face list, texture face list, colour face list or
    // normals block begins. Among normals it is one past the face last named.
    int currentFace;
    // Next entry to fill in the vertex, texture vertex or colour list being read; those lists
    // share this counter, and each starts it again at 0.
    int currentVertex;
    const char* fileName;
    // Running total for all lists allocated so far, in the fewest text bytes their entries could
    // take. A list that is replaced is not subtracted.
    int64_t listBytes;
};

ase_t ase;

void VERBOSE(const char* fmt, const char* arg) {
    if (ase.verbose) {
        common->Printf(fmt, arg);
    }
}

void VERBOSE(const char* fmt, int arg) {
    if (ase.verbose) {
        common->Printf(fmt, arg);
    }
}

aseMesh_s* ASE_GetCurrentMesh() {
    return ase.currentMesh;
}

// The cast makes bytes from 128 up negative, so they separate tokens just as blanks and control
// characters do: 0xE9 becomes -23, which is below 32.
bool CharIsTokenDelimiter(int ch) {
    return static_cast<signed char>(ch) <= 32;
}

// Puts the next token, or the text up to the line end, into ase.token. Leading separators, line
// ends among them, are skipped in both modes, so asking for the rest of an exhausted line yields
// the next line. At the end of the text it returns false and leaves the old token; if only
// separators were left, it returns true with an empty token.
bool ASE_GetToken(bool restOfLine) {
    if (ase.buffer == nullptr) {
        return false;
    }
    const char* end = ase.buffer + ase.len;
    if (ase.curpos >= end) {
        return false;
    }
    // skip separators
    while (ase.curpos < end && CharIsTokenDelimiter(*ase.curpos)) {
        ase.curpos++;
    }
    int i = 0;
    // a token longer than the buffer is cut; the rest of it is consumed
    if (restOfLine) {
        while (ase.curpos < end && *ase.curpos != '\n' && *ase.curpos != '\r') {
            if (i < static_cast<int>(sizeof(ase.token)) - 1) {
                ase.token[i++] = *ase.curpos;
            }
            ase.curpos++;
        }
    } else {
        while (ase.curpos < end && !CharIsTokenDelimiter(*ase.curpos)) {
            if (i < static_cast<int>(sizeof(ase.token)) - 1) {
                ase.token[i++] = *ase.curpos;
            }
            ase.curpos++;
        }
    }
    if (ase.curpos < end) {
        ase.curpos++;  // the separator or line end that stopped it
    }
    ase.token[i] = 0;
    return true;
}

// Feeds a block to the handler until its closing brace. A handler that knows a nested block
// consumes it, braces included, through its own call. The braces of an unknown nested block are
// counted here, and its contents go to the same handler. For { a { b } } indent runs 1, 2, 1, 0
// and the loop ends. Text that stops inside a block ends the loop without an error.
void ASE_ParseBracedBlock(void (*parser)(const char* token)) {
    int indent = 0;
    while (ASE_GetToken(false)) {
        if (!strcmp(ase.token, "{")) {
            indent++;
        } else if (!strcmp(ase.token, "}")) {
            --indent;
            if (indent == 0) {
                break;
            }
            if (indent < 0) {
                common->Error("Unexpected '}'");
            }
        } else if (parser) {
            parser(ase.token);
        }
    }
}

void ASE_SkipEnclosingBraces() {
    ASE_ParseBracedBlock(nullptr);
}

void ASE_SkipRestOfLine() {
    ASE_GetToken(true);
}

// Text that does not start with a number gives 0, and whatever follows the digits is ignored, so
// "12:" reads as 12.
int ReadInt() {
    ASE_GetToken(false);
    return static_cast<int>(strtol(ase.token, nullptr, 10));
}

float ReadFloat() {
    ASE_GetToken(false);
    return static_cast<float>(strtod(ase.token, nullptr));
}

// A float from a token of at most 79 characters.
float ReadShortFloat() {
    ASE_GetToken(false);
    char value[80];
    koStr::Copynz(value, ase.token, sizeof(value));
    return static_cast<float>(strtod(value, nullptr));
}

// A declared count: it sizes an allocation, so it must fit what a text of
// this length can hold.
int ReadCount() {
    const int n = ReadInt();
    if (n < 0 || n > ase.len) {
        common->Error("ASE count out of range: %s", ase.token);
    }
    return n;
}

// No list entry is written in fewer characters ("*MESH_TVERT 0 0 0 0").
constexpr int MIN_ASE_ENTRY_BYTES = 16;

// The lists of all meshes and frames together must fit in the text at the
// shortest entry: a declared count alone sized each list, so a few
// characters asked for a list of a gigabyte, again for every frame.
template <typename T>
T* AllocArray(T* old, int count) {
    // Charged before anything is allocated. A text of 3200 bytes allows 200 entries over all lists
    // together: two lists of 100 fit, and one more entry raises the error.
    ase.listBytes += static_cast<int64_t>(count) * MIN_ASE_ENTRY_BYTES;
    if (ase.listBytes > ase.len) {
        // Raised before the old list is freed, so the mesh still holds a valid pointer when
        // ASE_Free takes the tree down.
        common->Error("%s: the lists declare more entries than the file holds", ase.fileName);
    }
    Mem_Free(old);
    // A list of no entries still asks for one byte, so that it gets a pointer; other handlers test
    // that pointer to learn whether the list has been read.
    return static_cast<T*>(Mem_ClearedAlloc(count > 0 ? count * static_cast<int>(sizeof(T)) : 1));
}

void ASE_KeyMAP_DIFFUSE(const char* token) {
    aseMaterial_s* material = ase.currentMaterial;
    if (!strcmp(token, "*BITMAP")) {
        ASE_GetToken(false);
        // the path between its quotes, with forward slashes
        char* path = ase.token;
        // The search starts after the opening quote, and the closing one becomes the end of the
        // string: "maps\wall.tga" in quotes loses both and then turns into maps/wall.tga.
        char* quote = path[0] ? strchr(path + 1, '"') : nullptr;
        if (quote) {
            *quote = 0;
        }
        koStr qpath = path[0] ? path + 1 : path;
        qpath.BackSlashesToSlashes();
        const char* relative = fileSystem ? fileSystem->OSPathToRelativePath(qpath.c_str()) : qpath.c_str();
        // Without a relative path the name is left empty. Copynz gets the size of the field, so a
        // long path is cut to fit.
        koStr::Copynz(material->name, relative ? relative : "", sizeof(material->name));
    } else if (!strcmp(token, "*UVW_U_OFFSET")) {
        material->uOffset = ReadFloat();
    } else if (!strcmp(token, "*UVW_V_OFFSET")) {
        material->vOffset = ReadFloat();
    } else if (!strcmp(token, "*UVW_U_TILING")) {
        material->uTiling = ReadFloat();
    } else if (!strcmp(token, "*UVW_V_TILING")) {
        material->vTiling = ReadFloat();
    } else if (!strcmp(token, "*UVW_ANGLE")) {
        material->angle = ReadFloat();
    }
}

void ASE_KeyMATERIAL(const char* token) {
    if (!strcmp(token, "*MAP_DIFFUSE")) {
        ASE_ParseBracedBlock(ASE_KeyMAP_DIFFUSE);
    }
}

void ASE_KeyMATERIAL_LIST(const char* token) {
    if (!strcmp(token, "*MATERIAL_COUNT")) {
        ASE_GetToken(false);
        VERBOSE("..num materials: %s\n", ase.token);
    } else if (!strcmp(token, "*MATERIAL")) {
        VERBOSE("..material %d\n", ase.model->materials.Num());
        // An empty material is a dozen bytes of text but a record of some
        // hundred and fifty: a long file of them took gigabytes.
        if (ase.model->materials.Num() >= MAX_ASE_MATERIALS) {
            common->Error("ASE file has more than %d materials", MAX_ASE_MATERIALS);
        }
        // Cleared memory gives an empty name and zero offsets and angle. Only the tiling needs
        // another start value, as 1 leaves the scale alone and 0 would flatten the coordinates.
        aseMaterial_s* material = static_cast<aseMaterial_s*>(Mem_ClearedAlloc(sizeof(aseMaterial_s)));
        material->uTiling = 1;
        material->vTiling = 1;
        ase.currentMaterial = material;
        // Appended before its block is parsed, so that ASE_Free reaches the material if the block
        // raises an error.
        ase.model->materials.Append(material);
        ASE_ParseBracedBlock(ASE_KeyMATERIAL);
    }
}

// Fills the rows of the transform of the object's own mesh; other keys of the block are ignored.
// TransformNormal uses the first three rows while normals are being read, so *NODE_TM has to come
// before the normals in the text.
void ASE_KeyNODE_TM(const char* token) {
    for (int i = 0; i < 4; i++) {
        // room for any int, which is all the compiler can tell of i
        char key[24];
        snprintf(key, sizeof(key), "*TM_ROW%d", i);
        if (!strcmp(token, key)) {
            koVec3& row = ase.currentObject->mesh.transform[i];
            row.x = ReadFloat();
            row.y = ReadFloat();
            row.z = ReadFloat();
            // The reads have overwritten the token, so going on would compare the next key with a
            // number.
            return;
        }
    }
}

// Entries are stored in the order they appear; the index written in the text is read past and not
// used. Fewer entries than declared leave the rest of the cleared list at zero.
void ASE_KeyMESH_VERTEX_LIST(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    if (!strcmp(token, "*MESH_VERTEX")) {
        ASE_GetToken(false);  // the index
        if (ase.currentVertex >= mesh->numVertexes) {
            common->Error("ase.currentVertex >= pMesh->numVertexes");
        }
        koVec3& v = mesh->vertexes[ase.currentVertex];
        v.x = ReadFloat();
        v.y = ReadFloat();
        v.z = ReadFloat();
        ase.currentVertex++;
    } else {
        common->Error("Unknown token '%s' while parsing MESH_VERTEX_LIST", token);
    }
}

void ASE_KeyMESH_TVERTLIST(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    if (!strcmp(token, "*MESH_TVERT")) {
        ASE_GetToken(false);  // the index
        const float u = ReadShortFloat();
        const float v = ReadShortFloat();
        // The third coordinate has to be consumed although it is not kept, or it would arrive as
        // the next token and be rejected as unknown.
        ReadShortFloat();
        // an entry past the declared count would write past the list
        if (ase.currentVertex >= mesh->numTVertexes) {
            common->Error("ase.currentVertex > pMesh->numTVertexes");
        }
        mesh->tvertexes[ase.currentVertex].x = u;
        // The vertical coordinate is turned over: 0.25 in the text is stored as 0.75.
        mesh->tvertexes[ase.currentVertex].y = 1.0f - v;
        ase.currentVertex++;
    } else {
        common->Error("Unknown token '%s' while parsing MESH_TVERTLIST", token);
    }
}

void ASE_KeyMESH_CVERTLIST(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    // Set only when the block holds at least one token, so an empty colour list leaves it false.
    mesh->colorsParsed = true;
    if (!strcmp(token, "*MESH_VERTCOL")) {
        ASE_GetToken(false);
        if (ase.currentVertex >= mesh->numCVertexes) {
            common->Error("ase.currentVertex > pMesh->numCVertexes");
        }
        koVec3& c = mesh->cvertexes[ase.currentVertex];
        c.x = ReadFloat();
        c.y = ReadFloat();
        c.z = ReadFloat();
        ase.currentVertex++;
    } else {
        common->Error("Unknown token '%s' while parsing MESH_CVERTLIST", token);
    }
}

// Faces past the declared count have nowhere to go.
void CheckFace(aseMesh_s* mesh, const char* list) {
    if (ase.currentFace >= mesh->numFaces) {
        common->Error("%s: more faces than *MESH_NUMFACES", list);
    }
}

// Expects an entry such as 0: A: 5 B: 6 C: 7, where labels and numbers are separate tokens. The
// second and third corners change places, which reverses the winding: this face is stored as 5, 7,
// 6. Texture and colour faces use the same swap, so corner i means the same point in all three.
void ASE_KeyMESH_FACE_LIST(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    if (!strcmp(token, "*MESH_FACE")) {
        CheckFace(mesh, "MESH_FACE_LIST");
        ASE_GetToken(false);  // face number
        ASE_GetToken(false);  // label
        const int a = ReadInt();
        ASE_GetToken(false);
        const int b = ReadInt();
        ASE_GetToken(false);
        const int c = ReadInt();
        aseFace_s& face = mesh->faces[ase.currentFace];
        face.vertexNum[0] = a;
        face.vertexNum[2] = b;
        face.vertexNum[1] = c;
        // Without this the remaining words of the line would reach this handler one by one and be
        // refused as unknown tokens.
        ASE_GetToken(true);  // edge flags, smoothing group, material
        ase.currentFace++;
    } else {
        common->Error("Unknown token '%s' while parsing MESH_FACE_LIST", token);
    }
}

// Adds texture indexes to the face records that *MESH_FACE_LIST made, matching them by order and
// not by the number in the text. The corners here carry no labels, so three numbers follow that
// number directly.
void ASE_KeyTFACE_LIST(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    if (!strcmp(token, "*MESH_TFACE")) {
        CheckFace(mesh, "MESH_TFACE_LIST");
        ASE_GetToken(false);
        const int a = ReadInt();
        const int b = ReadInt();
        const int c = ReadInt();
        aseFace_s& face = mesh->faces[ase.currentFace];
        face.tVertexNum[0] = a;
        face.tVertexNum[2] = b;
        face.tVertexNum[1] = c;
        ase.currentFace++;
    } else {
        common->Error("Unknown token '%s' in MESH_TFACE", token);
    }
}

// int(component * 255) as a byte; values no int can hold give 0
unsigned char ColorByte(float f) {
    const float v = f * 255.0f;
    return v > -2e9f && v < 2e9f ? static_cast<unsigned char>(static_cast<int>(v)) : 0;
}

void ASE_KeyCFACE_LIST(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    if (!strcmp(token, "*MESH_CFACE")) {
        CheckFace(mesh, "MESH_CFACE_LIST");
        ASE_GetToken(false);
        // Same corner swap as in the face list. The colours are copied into the face, so
        // *MESH_CVERTLIST has to be read before the colour faces; without it the check below
        // raises an error.
        static const int corners[3] = {0, 2, 1};
        for (int i = 0; i < 3; i++) {
            const int a = ReadInt();
            // Mends a fault: an index from the file read outside the colour list.
            if (a < 0 || a >= mesh->numCVertexes || !mesh->cvertexes) {
                common->Error("MESH_CFACE colour index out of range: %i", a);
            }
            unsigned char* color = mesh->faces[ase.currentFace].vertexColors[corners[i]];
            color[0] = ColorByte(mesh->cvertexes[a].x);
            color[1] = ColorByte(mesh->cvertexes[a].y);
            color[2] = ColorByte(mesh->cvertexes[a].z);
        }
        ase.currentFace++;
    } else {
        common->Error("Unknown token '%s' in MESH_CFACE", token);
    }
}

// Turns a normal by the first three rows of the mesh's transform and scales it back to length 1.
// The fourth row is left out, since moving an object does not change its directions. A result of
// zero length has no direction and is returned as it is.
koVec3 TransformNormal(const aseMesh_s* mesh, const koVec3& n) {
    koVec3 out = n.x * mesh->transform[0] + n.y * mesh->transform[1] + n.z * mesh->transform[2];
    if (out.Length() != 0.0f) {
        out.Normalize();
    }
    return out;
}

// Expects each *MESH_FACENORMAL to be followed by the vertex normals of that face. The face normal
// advances currentFace, and the vertex normals then belong to the face before it: after face 4 the
// counter is 5, and they go to face 4.
void ASE_KeyMESH_NORMALS(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    mesh->normalsParsed = true;
    // without a face list there is nothing to attach normals to
    if (!mesh->faces) {
        return;
    }
    if (!strcmp(token, "*MESH_FACENORMAL")) {
        const int f = ReadInt();
        if (f < 0 || f >= mesh->numFaces) {
            common->Error("MESH_NORMALS face index out of range: %i", f);
        }
        // Face normals must come in face order without gaps, because the counter alone links the
        // vertex normals to their face.
        if (f != ase.currentFace) {
            common->Error("MESH_NORMALS face index != currentFace");
        }
        koVec3 n;
        n.x = ReadFloat();
        n.y = ReadFloat();
        n.z = ReadFloat();
        mesh->faces[f].faceNormal = TransformNormal(mesh, n);
        ase.currentFace++;
    } else if (!strcmp(token, "*MESH_VERTEXNORMAL")) {
        const int v = ReadInt();
        if (v < 0 || v >= mesh->numVertexes) {
            common->Error("MESH_NORMALS vertex index out of range: %i", v);
        }
        koVec3 n;
        n.x = ReadFloat();
        n.y = ReadFloat();
        n.z = ReadFloat();
        // A vertex normal ahead of the first face normal gives -1 here; face is then null, no
        // corner is found, and the error below is raised.
        const int f = ase.currentFace - 1;
        aseFace_s* face = f >= 0 ? &mesh->faces[f] : nullptr;
        int corner = -1;
        // The corner is found by vertex number, so the order of the three normals does not matter
        // and the swapped corners of the face list need no special care. If a face names a vertex
        // twice, the first such corner is used.
        for (int i = 0; face && i < 3; i++) {
            if (face->vertexNum[i] == v) {
                corner = i;
                break;
            }
        }
        if (corner < 0) {
            common->Error("MESH_NORMALS vertex index doesn't match face");
        }
        face->vertexNormals[corner] = TransformNormal(mesh, n);
    }
}

// A count read after its list was sized would let entries run past the list.
void SetCount(int& count, const void* list, const char* key) {
    const int n = ReadCount();
    // Before its list is read a count may change freely; afterwards only the same value passes.
    // With a list of 8 entries, another 8 is accepted and a 9 stops the parse.
    if (list && n != count) {
        common->Error("%s changed after its list", key);
    }
    count = n;
}

// Handles the keys of a mesh, both for an object's own mesh and for animation frames. A count has
// to come before its list, which is allocated from it: a list without a count has no room, and its
// first entry raises an error. Unknown keys are passed over.
void ASE_KeyMESH(const char* token) {
    aseMesh_s* mesh = ASE_GetCurrentMesh();
    if (!strcmp(token, "*TIMEVALUE")) {
        mesh->timeValue = ReadInt();
        VERBOSE(".....timevalue: %d\n", mesh->timeValue);
    } else if (!strcmp(token, "*MESH_NUMVERTEX")) {
        SetCount(mesh->numVertexes, mesh->vertexes, token);
        VERBOSE(".....num vertexes: %d\n", mesh->numVertexes);
    } else if (!strcmp(token, "*MESH_NUMTVERTEX")) {
        SetCount(mesh->numTVertexes, mesh->tvertexes, token);
        VERBOSE(".....num tvertexes: %d\n", mesh->numTVertexes);
    } else if (!strcmp(token, "*MESH_NUMCVERTEX")) {
        SetCount(mesh->numCVertexes, mesh->cvertexes, token);
        VERBOSE(".....num cvertexes: %d\n", mesh->numCVertexes);
    } else if (!strcmp(token, "*MESH_NUMFACES")) {
        SetCount(mesh->numFaces, mesh->faces, token);
        VERBOSE(".....num faces: %d\n", mesh->numFaces);
    } else if (!strcmp(token, "*MESH_NUMTVFACES")) {
        mesh->numTVFaces = ReadInt();
        VERBOSE(".....num tvfaces: %d\n", mesh->numTVFaces);
        // Texture faces are stored in the same records as the faces, so the two counts must agree,
        // and *MESH_NUMFACES has to come first. The colour faces below follow the same rule.
        if (mesh->numTVFaces != mesh->numFaces) {
            common->Error("MESH_NUMTVFACES != MESH_NUMFACES");
        }
    } else if (!strcmp(token, "*MESH_NUMCVFACES")) {
        mesh->numCVFaces = ReadInt();
        VERBOSE(".....num cvfaces: %d\n", mesh->numCVFaces);
        if (mesh->numCVFaces != mesh->numFaces) {
            common->Error("MESH_NUMCVFACES != MESH_NUMFACES");
        }
    } else if (!strcmp(token, "*MESH_VERTEX_LIST")) {
        mesh->vertexes = AllocArray(mesh->vertexes, mesh->numVertexes);
        ase.currentVertex = 0;
        VERBOSE("%s", ".....parsing MESH_VERTEX_LIST\n");
        ASE_ParseBracedBlock(ASE_KeyMESH_VERTEX_LIST);
    } else if (!strcmp(token, "*MESH_TVERTLIST")) {
        mesh->tvertexes = AllocArray(mesh->tvertexes, mesh->numTVertexes);
        ase.currentVertex = 0;
        VERBOSE("%s", ".....parsing MESH_TVERTLIST\n");
        ASE_ParseBracedBlock(ASE_KeyMESH_TVERTLIST);
    } else if (!strcmp(token, "*MESH_CVERTLIST")) {
        mesh->cvertexes = AllocArray(mesh->cvertexes, mesh->numCVertexes);
        ase.currentVertex = 0;
        VERBOSE("%s", ".....parsing MESH_CVERTLIST\n");
        ASE_ParseBracedBlock(ASE_KeyMESH_CVERTLIST);
    } else if (!strcmp(token, "*MESH_FACE_LIST")) {
        // cleared, so corners a later list does not fill are index 0
        mesh->faces = AllocArray(mesh->faces, mesh->numFaces);
        ase.currentFace = 0;
        VERBOSE("%s", ".....parsing MESH_FACE_LIST\n");
        ASE_ParseBracedBlock(ASE_KeyMESH_FACE_LIST);
    } else if (!strcmp(token, "*MESH_TFACELIST")) {
        if (!mesh->faces) {
            common->Error("*MESH_TFACELIST before *MESH_FACE_LIST");
        }
        ase.currentFace = 0;
        VERBOSE("%s", ".....parsing MESH_TFACE_LIST\n");
        ASE_ParseBracedBlock(ASE_KeyTFACE_LIST);
    } else if (!strcmp(token, "*MESH_CFACELIST")) {
        if (!mesh->faces) {
            common->Error("*MESH_CFACELIST before *MESH_FACE_LIST");
        }
        ase.currentFace = 0;
        VERBOSE("%s", ".....parsing MESH_CFACE_LIST\n");
        ASE_ParseBracedBlock(ASE_KeyCFACE_LIST);
    } else if (!strcmp(token, "*MESH_NORMALS")) {
        if (!mesh->faces) {
            common->Warning("*MESH_NORMALS before *MESH_FACE_LIST");
        }
        ase.currentFace = 0;
        VERBOSE("%s", ".....parsing MESH_NORMALS\n");
        ASE_ParseBracedBlock(ASE_KeyMESH_NORMALS);
    }
}

void ASE_KeyMESH_ANIMATION(const char* token) {
    if (!strcmp(token, "*MESH")) {
        VERBOSE("%s", "...found MESH\n");
        aseMesh_s* mesh = static_cast<aseMesh_s*>(Mem_ClearedAlloc(sizeof(aseMesh_s)));
        // Appended before parsing, so that an error in the block leaves nothing unowned. Each
        // frame is a cleared record of its own and has to declare its counts again.
        ase.currentObject->frames.Append(mesh);
        ase.currentMesh = mesh;
        ASE_ParseBracedBlock(ASE_KeyMESH);
    } else {
        common->Error("Unknown token '%s' while parsing MESH_ANIMATION", token);
    }
}

void ASE_KeyGEOMOBJECT(const char* token) {
    aseObject_s* object = ase.currentObject;
    if (!strcmp(token, "*NODE_NAME")) {
        ASE_GetToken(true);
        VERBOSE(" %s\n", ase.token);
        koStr::Copynz(object->name, ase.token, sizeof(object->name));
    } else if (!strcmp(token, "*NODE_PARENT") || !strcmp(token, "*PROP_MOTIONBLUR") ||
               !strcmp(token, "*PROP_CASTSHADOW") || !strcmp(token, "*PROP_RECVSHADOW")) {
        ASE_SkipRestOfLine();
    } else if (!strcmp(token, "*NODE_TM") || !strcmp(token, "*TM_ANIMATION")) {
        ASE_ParseBracedBlock(ASE_KeyNODE_TM);
    } else if (!strcmp(token, "*MESH")) {
        // The mesh is part of the object, so a second *MESH block works on the same record, and
        // its lists replace the earlier ones.
        ase.currentMesh = &object->mesh;
        ase.currentMesh->timeValue = 0;
        ASE_ParseBracedBlock(ASE_KeyMESH);
    } else if (!strcmp(token, "*MATERIAL_REF")) {
        object->materialRef = ReadInt();
    } else if (!strcmp(token, "*MESH_ANIMATION")) {
        VERBOSE("%s", "..found MESH_ANIMATION\n");
        ASE_ParseBracedBlock(ASE_KeyMESH_ANIMATION);
    }
}

void ASE_ParseGeomObject() {
    VERBOSE("%s", "GEOMOBJECT");
    // An empty object is a few bytes of text but a record, a frame list and
    // a surface to convert.
    if (ase.model->objects.Num() >= MAX_ASE_OBJECTS) {
        common->Error("ASE file has more than %d objects", MAX_ASE_OBJECTS);
    }
    // The object holds a list, so it is constructed in place on the allocated memory. ASE_Free
    // therefore has to call the destructor itself before it releases that memory.
    aseObject_s* object = new (Mem_ClearedAlloc(sizeof(aseObject_s))) aseObject_s();
    object->frames.Resize(32, 32);
    ase.model->objects.Append(object);
    ase.currentObject = object;
    ASE_ParseBracedBlock(ASE_KeyGEOMOBJECT);
}

// Only objects are taken from a group. Its other keys are ignored, and the objects join the
// model's flat list with no trace of the group.
void ASE_KeyGROUP(const char* token) {
    if (!strcmp(token, "*GEOMOBJECT")) {
        ASE_ParseGeomObject();
    }
}

// Frees the lists but not the record, because an object's own mesh lies inside the object while
// frames are separate allocations.
void FreeMesh(aseMesh_s* mesh) {
    Mem_Free(mesh->vertexes);
    Mem_Free(mesh->tvertexes);
    Mem_Free(mesh->cvertexes);
    Mem_Free(mesh->faces);
}

}  // namespace

// Builds the tree from a text that must end in a zero byte, as its length is measured with strlen.
// A null buffer gives an empty model, not null. The caller owns the result and releases it with
// ASE_Free; names are copied, so the text may be freed once this returns.
aseModel_s* ASE_Parse(const char* buffer, bool verbose, const char* fileName) {
    // Clears whatever the previous parse left behind, including pointers to its text and records
    // and the total in listBytes.
    memset(&ase, 0, sizeof(ase));
    ase.fileName = fileName;
    ase.verbose = verbose;
    ase.buffer = buffer;
    ase.len = buffer ? static_cast<int>(strlen(buffer)) : 0;
    ase.curpos = ase.buffer;
    ase.currentObject = nullptr;

    aseModel_s* model = new (Mem_ClearedAlloc(sizeof(aseModel_s))) aseModel_s();
    model->materials.Resize(32, 32);
    model->objects.Resize(32, 32);
    ase.model = model;

    try {
        while (ASE_GetToken(false)) {
            if (!strcmp(ase.token, "*3DSMAX_ASCIIEXPORT") || !strcmp(ase.token, "*COMMENT")) {
                ASE_SkipRestOfLine();
            } else if (!strcmp(ase.token, "*SCENE") || !strcmp(ase.token, "*SHAPEOBJECT") ||
                       !strcmp(ase.token, "*CAMERAOBJECT")) {
                // These blocks are read past as a whole, with nested braces counted, so keys
                // inside them never reach the handlers.
                ASE_SkipEnclosingBraces();
            } else if (!strcmp(ase.token, "*GROUP")) {
                ASE_GetToken(false);  // the group name
                ASE_ParseBracedBlock(ASE_KeyGROUP);
            } else if (!strcmp(ase.token, "*MATERIAL_LIST")) {
                VERBOSE("%s", "MATERIAL_LIST\n");
                ASE_ParseBracedBlock(ASE_KeyMATERIAL_LIST);
            } else if (!strcmp(ase.token, "*GEOMOBJECT")) {
                ASE_ParseGeomObject();
            } else if (ase.token[0]) {
                // An empty token only means that separators ended the text, so it is not reported.
                common->Printf("Unknown token '%s'\n", ase.token);
            }
        }
    } catch (...) {
        // the error still drops to the menu; the tree goes first
        ase.model = nullptr;
        ASE_Free(model);
        throw;
    }
    return model;
}

// Returns null when the file cannot be read, whereas an error in its contents leaves as an
// exception. Callers have to be ready for both.
aseModel_s* ASE_Load(const char* fileName) {
    char* buf = nullptr;
    int64_t timeStamp = 0;
    if (!fileSystem || fileSystem->ReadFile(fileName, reinterpret_cast<void**>(&buf), &timeStamp) < 0 ||
        !buf) {
        return nullptr;
    }
    aseModel_s* model;
    try {
        model = ASE_Parse(buf, false, fileName);
    } catch (...) {
        // The file buffer belongs to this function, and ASE_Parse frees only its own tree, so the
        // buffer is released before the exception goes on.
        fileSystem->FreeFile(buf);
        throw;
    }
    model->timestamp = timeStamp;
    fileSystem->FreeFile(buf);
    return model;
}

// Takes down a finished or a half-built tree, which is why ASE_Parse can use it after an error.
// Null is accepted and ignored.
void ASE_Free(aseModel_s* model) {
    if (!model) {
        return;
    }
    for (int i = 0; i < model->objects.Num(); i++) {
        aseObject_s* obj = model->objects[i];
        // The frames go before the object's destructor runs, because the list that holds their
        // pointers ends with the object.
        for (int j = 0; j < obj->frames.Num(); j++) {
            FreeMesh(obj->frames[j]);
            Mem_Free(obj->frames[j]);
        }
        FreeMesh(&obj->mesh);
        obj->~aseObject_s();
        Mem_Free(obj);
    }
    for (int i = 0; i < model->materials.Num(); i++) {
        Mem_Free(model->materials[i]);
    }
    // The lists of materials and objects are destroyed with the model, after the records they
    // point to have been freed.
    model->~aseModel_s();
    Mem_Free(model);
}
