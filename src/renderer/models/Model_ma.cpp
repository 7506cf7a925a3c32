/*
 * Turns the text of a Maya ASCII scene into a maModel_s. MA_Parse makes one pass over the tokens:
 * "createNode" statements build transforms, meshes, file nodes and shading nodes, and
 * "connectAttr" statements link them by name. Names are looked up at the moment a statement is
 * read, so a link works only when its target came earlier in the text. Once the text is used up,
 * each mesh gets its material and its vertices are moved through their chain of transforms. The
 * helpers share their state through maGlobal, so only one parse may run at a time. Errors are
 * thrown, and MA_Parse frees the half-built model before passing them on.
 */
#include "renderer/models/Model_ma.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/Parser.h"
#include "library/Str.h"
#include "library/Token.h"
#include "library/math/Math.h"

namespace {

// State of the parse in progress. MA_Parse clears it at the start, so the two running totals count
// for one file and not across files.
struct ma_t {
    bool verbose;
    maModel_s* model;
    // The mesh that the attribute parsers write into. MA_ParseMesh sets it before it calls them;
    // they use it without a null check.
    maMeshObject_t* currentObject;
    const char* fileName;
    // Length of the text in characters, the upper limit CheckedSize holds the declared counts to.
    int textLength;
    // Sum over all sized attributes so far, 64 bits wide so that adding up many large counts does
    // not overflow.
    int64_t declaredBytes;
    int64_t declaredFaces;
};

ma_t maGlobal;

// Does not return: the exception unwinds to MA_Parse, which frees what hangs on the model. Memory
// must therefore be attached to the model or to one of its meshes before a call that may throw. An
// overlong message is cut to the buffer.
[[noreturn]] void MA_Throw(const char* what) {
    char text[1024];
    snprintf(text, sizeof(text), "Maya Loader '%s': %s", maGlobal.fileName ? maGlobal.fileName : "", what);
    throw koException(text);
}

// Tells whether a token starts the next statement after a node's body (Icmp gives 0 for a match).
// Callers put the token back, so that the loop in MA_Parse sees it and can act on it.
bool IsNodeComplete(const koToken& token) {
    return !token.Icmp("createNode") || !token.Icmp("connectAttr") || !token.Icmp("select");
}

// The memory is zeroed but no constructor runs, so T has to be a type for which all zero bytes are
// a usable start. The size is an int product, so count has to be limited beforehand.
template <typename T>
T* AllocCleared(int count) {
    return static_cast<T*>(Mem_ClearedAlloc(count * static_cast<int>(sizeof(T))));
}

// No item of an indexed attribute is written in fewer characters (" 0 0").
constexpr int MIN_MA_ITEM_BYTES = 4;
// Far above the faces of any real model; each is a record of hundreds of
// bytes by the time it is a triangle.
constexpr int64_t MAX_MA_FACES = 1 << 22;

// A "-s" count sizes an allocation: the counts of all meshes of the file
// together cannot exceed what its text can hold. A bound per count alone let
// each mesh of a small file ask for gigabytes.
int CheckedSize(int size) {
    // With a text of 1000 characters, a count of 200 adds 800 to the total and passes; a later
    // count of 60 brings it to 1040 and throws.
    if (size < 0 || size > maGlobal.textLength) {
        MA_Throw("Invalid attribute size.");
    }
    // Widened before the multiplication, as the product of two ints could overflow.
    maGlobal.declaredBytes += static_cast<int64_t>(size) * MIN_MA_ITEM_BYTES;
    if (maGlobal.declaredBytes > maGlobal.textLength) {
        MA_Throw("the attribute sizes ask for more items than the file holds.");
    }
    return size;
}

// Every index of a range must fall inside the array the attribute sized.
void CheckRange(int minIndex, int maxIndex, int count) {
    // With a count of 8 the range 0 to 7 passes and 0 to 8 throws. A count of 0 refuses every
    // range.
    if (minIndex < 0 || maxIndex < minIndex || maxIndex >= count) {
        MA_Throw("Index out of range.");
    }
}

// The list owns the records and MA_Free releases them from it; the name tables only point at them.
// Callers store a record right after allocating it, so that it is not lost if a later step throws.
void StoreRecord(void* record) {
    maGlobal.model->tableRecords.Append(record);
}

// Reads up to the closing ";" and keeps the values of "-n" and "-p"; a flag arrives as two tokens,
// the dash and its letter. Other flags and their values run through the loop unused. A missing
// flag leaves an empty string, which callers test before looking up a parent.
bool MA_ParseNodeHeader(koParser& parser, maNodeHeader_t* header) {
    memset(header, 0, sizeof(*header));
    koToken token;
    while (parser.ReadToken(&token)) {
        if (!token.Icmp(";")) {
            break;
        }
        if (!token.Icmp("-")) {
            parser.ReadToken(&token);
            if (!token.Icmp("n")) {
                parser.ReadToken(&token);
                koStr::Copynz(header->name, token.c_str(), sizeof(header->name));
            } else if (!token.Icmp("p")) {
                parser.ReadToken(&token);
                koStr::Copynz(header->parent, token.c_str(), sizeof(header->parent));
            }
        }
    }
    return true;
}

// Reads what follows "setAttr": for -s 8 ".vt[0:7]" the size becomes 8 and the name ".vt[0:7]".
// Without "-s" the size stays 0. With some other flag the flag's word ends up as the name, which
// matches no attribute the callers look for, so they skip the line.
bool MA_ParseAttribHeader(koParser& parser, maAttribHeader_t* header) {
    koToken token;
    memset(header, 0, sizeof(*header));
    parser.ReadToken(&token);
    if (!token.Icmp("-")) {
        parser.ReadToken(&token);
        if (!token.Icmp("s")) {
            header->size = parser.ParseInt();
            parser.ReadToken(&token);
        }
    }
    koStr::Copynz(header->name, token.c_str(), sizeof(header->name));
    return true;
}

// Runs a small parser over the attribute name to get its index range: ".vt[0:7]" gives 0 and 7,
// ".vt[5]" gives 5 and 5. A name without a bracket returns false and leaves both indices unset.
// skipString is for names with more than one bracket: in ".uvst[0].uvsp[0:3]" the search has to go
// past "uvsp" first, or the 0 of the first bracket would be taken for the range.
bool MA_ParseHeaderIndex(maAttribHeader_t* header, int& minIndex, int& maxIndex, const char* headerType,
                         const char* skipString) {
    koParser miniParse;
    miniParse.SetFlags(LEXOPT_SILENT_ERRORS | LEXOPT_SILENT_WARNINGS);
    miniParse.LoadMemory(header->name, static_cast<int>(strlen(header->name)), headerType);
    if (skipString) {
        miniParse.SkipUntilString(skipString);
    }
    if (!miniParse.SkipUntilString("[")) {
        return false;
    }
    minIndex = miniParse.ParseInt();
    koToken token;
    miniParse.ReadToken(&token);
    if (!token.Icmp("]")) {
        maxIndex = minIndex;
    } else {
        maxIndex = miniParse.ParseInt();
    }
    return true;
}

// Used for the transform attributes. The values 1 2 3 give x 1, y 3, z 2, without a change of
// sign; MA_ParseTransform negates y itself where the value is a position.
bool MA_ReadVec3(koParser& parser, koVec3& vec) {
    if (!parser.SkipUntilString("double3")) {
        MA_Throw("Invalid Vec3");
    }
    // the file's y and z change places
    vec.x = parser.ParseFloat();
    vec.z = parser.ParseFloat();
    vec.y = parser.ParseFloat();
    return true;
}

// An optional "-type <name>" before the values skips to the word.
void SkipTypeTo(koParser& parser, const char* word) {
    koToken token;
    if (!parser.ReadToken(&token)) {
        return;
    }
    // A dash may also be the sign of the first value, as in -0.5. If "type" does not follow, both
    // tokens go back, the later one first, so that the values are read from their beginning.
    if (!token.Icmp("-")) {
        koToken kind;
        if (parser.ReadToken(&kind)) {
            if (!kind.Icmp("type")) {
                parser.SkipUntilString(word);
                return;
            }
            parser.UnreadToken(&kind);
        }
    }
    parser.UnreadToken(&token);
}

// Maps a point or direction to the engine's axes: 1 2 3 becomes (1, -3, 2). MA_ParseTransform
// reaches the same mapping for translations, and the two must agree or meshes would be moved along
// the wrong axes.
void ReadEngineVec3(koParser& parser, koVec3& v) {
    // Read into locals first, because the order in which C++ evaluates call arguments is not
    // fixed.
    const float a = parser.ParseFloat();
    const float b = parser.ParseFloat();
    const float c = parser.ParseFloat();
    v.Set(a, -c, b);
}

// One block of an indexed attribute: the first block sizes the mesh's array
// from the header's count (perItem elements an item); the block's index range
// is read from the header, an optional "-type" is skipped up to typeWord, the
// range is checked against the array and readItem reads each item. False when
// the header names no range.
template <class T, class ReadItem>
bool MA_ParseIndexedAttrib(koParser& parser, maAttribHeader_t* header, T*& items, int& count, int perItem,
                           const char* headerType, const char* skipString, const char* typeWord,
                           ReadItem readItem) {
    // items and count refer to the mesh's own fields, so the array belongs to the mesh at once and
    // is freed with it if a later step throws. Further blocks of the attribute, such as
    // ".vt[166:331]", fill the same array. A first block without "-s" gives a count of 0, and
    // CheckRange then refuses its range.
    if (!items) {
        count = CheckedSize(header->size);
        items = AllocCleared<T>(count * perItem);
    }
    int minIndex, maxIndex;
    if (!MA_ParseHeaderIndex(header, minIndex, maxIndex, headerType, skipString)) {
        return false;
    }
    if (typeWord) {
        SkipTypeTo(parser, typeWord);
    }
    // Has to come before the loop: the readItem callbacks index the array without a check of their
    // own.
    CheckRange(minIndex, maxIndex, count);
    for (int i = minIndex; i <= maxIndex; i++) {
        readItem(i);
    }
    return true;
}

void MA_ParseVertex(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    MA_ParseIndexedAttrib(parser, header, mesh->vertexes, mesh->vertexCount, 1, "VertexHeader", nullptr,
                          nullptr, [&](int i) { ReadEngineVec3(parser, mesh->vertexes[i]); });
}

// Offsets are sparse, so they are appended rather than stored by index: "-s 3" with ".pt[5:7]"
// fills slots 0 to 2 and keeps 5, 6 and 7 in w as the vertices they belong to. That is why the
// limit is tested on nextOffset and not on the index range. MA_ParseMesh adds the offsets to the
// vertices at the end of the node.
void MA_ParseVertexTransforms(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    if (!mesh->vertexOffsets) {
        mesh->offsetCount = CheckedSize(header->size);
        // Leaves room for one offset that was written without a count.
        if (mesh->offsetCount == 0) {
            mesh->offsetCount = 1;
        }
        mesh->vertexOffsets = AllocCleared<koVec4>(mesh->offsetCount);
    }
    int minIndex, maxIndex;
    if (!MA_ParseHeaderIndex(header, minIndex, maxIndex, "VertexTransformHeader", nullptr)) {
        return;
    }
    SkipTypeTo(parser, "float3");
    for (int i = minIndex; i <= maxIndex; i++) {
        if (mesh->nextOffset >= mesh->offsetCount) {
            MA_Throw("Index out of range.");
        }
        koVec3 v;
        ReadEngineVec3(parser, v);
        mesh->vertexOffsets[mesh->nextOffset++].Set(v.x, v.y, v.z, static_cast<float>(i));
    }
}

// x and y are the edge's two vertex indices, kept as floats, and z is a flag that
// MA_QuickIsVertShared compares with 1. These are not coordinates, so the axes are not exchanged.
void MA_ParseEdge(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    MA_ParseIndexedAttrib(parser, header, mesh->edges, mesh->edgeCount, 1, "EdgeHeader", nullptr, nullptr,
                          [&](int i) {
                              mesh->edges[i].x = parser.ParseFloat();
                              mesh->edges[i].y = parser.ParseFloat();
                              mesh->edges[i].z = parser.ParseFloat();
                          });
}

void MA_ParseNormal(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    if (!MA_ParseIndexedAttrib(parser, header, mesh->normals, mesh->normalCount, 1, "NormalHeader", nullptr,
                               "float3", [&](int i) {
                                   koVec3& n = mesh->normals[i];
                                   ReadEngineVec3(parser, n);
                                   const float lenSqr = n.LengthSqr();
                                   // A zero normal stays zero, as it has no length to divide by.
                                   if (lenSqr != 0.0f) {
                                       n *= koMath::InvSqrt(lenSqr);
                                   }
                               })) {
        return;
    }
    // Set only after a block with a range was read, so a header that merely gives the size does
    // not make MA_ParseMesh hand out normals.
    mesh->hasNormals = true;
    mesh->nextNormal = 0;
}

// Reads the face list as keywords: "f" starts a triangle with its three edge references, and "mu",
// "mf" and "fc" add data to the triangle started last. The loop ends with the node, not with the
// statement, so further face blocks are read here too: their headers pass as unknown words while
// currentFace keeps counting. The attributes the faces depend on, edges above all, have to come
// before them in the node.
void MA_ParseFace(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    if (!mesh->faces) {
        mesh->faceCount = CheckedSize(header->size);
        // Counted over all meshes and tested before the allocation, since a face record takes far
        // more memory than the few characters CheckedSize charges for it.
        maGlobal.declaredFaces += mesh->faceCount;
        if (maGlobal.declaredFaces > MAX_MA_FACES) {
            MA_Throw("more faces than a model may have.");
        }
        mesh->faces = AllocCleared<maTriFace_t>(mesh->faceCount);
    }
    int minIndex, maxIndex;
    if (!MA_ParseHeaderIndex(header, minIndex, maxIndex, "FaceHeader", nullptr)) {
        return;
    }
    // One below the first index because each "f" advances before it stores.
    int currentFace = minIndex - 1;
    // a modifier before any face, or a face past the list, has nowhere to go
    auto face = [&]() -> maTriFace_t& {
        if (currentFace < 0 || currentFace >= mesh->faceCount) {
            MA_Throw("Index out of range.");
        }
        return mesh->faces[currentFace];
    };
    koToken token;
    while (parser.ReadToken(&token)) {
        if (IsNodeComplete(token)) {
            parser.UnreadToken(&token);
            break;
        }
        if (!token.Icmp("f")) {
            const int count = parser.ParseInt();
            if (count != 3) {
                MA_Throw("Face is not a triangle.");
            }
            currentFace++;
            maTriFace_t& f = face();
            for (int i = 0; i < 3; i++) {
                // A negative number is an edge walked backwards; EdgeVertex decodes it.
                f.edgeRefs[i] = parser.ParseInt();
                // -1 stands for no colour, as the 0 of the cleared memory would be a valid index.
                f.colorRefs[i] = -1;
            }
        } else if (!token.Icmp("mu") || !token.Icmp("mf")) {
            // "mu" names a coordinate set before the count and "mf" does not. With several sets on
            // one face the last one read stays.
            if (!token.Icmp("mu")) {
                parser.ParseInt();  // the set
            }
            const int count = parser.ParseInt();
            if (count != 3) {
                MA_Throw("Invalid texture coordinates.");
            }
            maTriFace_t& f = face();
            for (int i = 0; i < 3; i++) {
                f.uvRefs[i] = parser.ParseInt();
            }
        } else if (!token.Icmp("fc")) {
            const int count = parser.ParseInt();
            if (count != 3) {
                MA_Throw("Invalid vertex color.");
            }
            maTriFace_t& f = face();
            for (int i = 0; i < 3; i++) {
                f.colorRefs[i] = parser.ParseInt();
            }
        }
    }
}

// Scales 0..1 to 0..255 and cuts off the fraction: 0.5 gives 127.5 and so 127. The negated test
// also sends NaN to 0, which has to happen before the cast to int.
unsigned char ColorByte(float f) {
    const float v = f * 255.0f;
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 255.0f ? 255 : static_cast<unsigned char>(static_cast<int>(v));
}

// Each item is four bytes in a row, so item 2 takes bytes 8 to 11; colorCount counts items, not
// bytes.
void MA_ParseColor(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    MA_ParseIndexedAttrib(parser, header, mesh->colors, mesh->colorCount, 4, "ColorHeader", nullptr, nullptr,
                          [&](int i) {
                              for (int j = 0; j < 4; j++) {
                                  mesh->colors[i * 4 + j] = ColorByte(parser.ParseFloat());
                              }
                          });
}

void MA_ParseTVert(koParser& parser, maAttribHeader_t* header) {
    maMeshData_t* mesh = &maGlobal.currentObject->mesh;
    // the set's name, not its coordinates
    if (strstr(header->name, "uvsn")) {
        return;
    }
    // The second coordinate is turned upside down: 0.25 in the file is stored as 0.75.
    MA_ParseIndexedAttrib(parser, header, mesh->uvs, mesh->uvCount, 1, "TextureCoordHeader", "uvsp", "float2",
                          [&](int i) {
                              mesh->uvs[i].x = parser.ParseFloat();
                              mesh->uvs[i].y = 1.0f - parser.ParseFloat();
                          });
}

// The vertex an edge reference starts from, or -1 for a reference outside
// the edge list (the conversion then refuses it).
int EdgeVertex(const maMeshData_t* mesh, int ref) {
    // A reference of 0 or more starts at the edge's x, a negative one stands for edge -ref - 1 and
    // starts at its y. With edge 4 running from vertex 7 to 9, reference 4 gives 7 and reference
    // -5 gives 9.
    const int e = ref >= 0 ? ref : -ref - 1;
    if (e < 0 || e >= mesh->edgeCount) {
        return -1;
    }
    const float v = ref >= 0 ? mesh->edges[e].x : mesh->edges[e].y;
    // The limits keep the cast inside the range of int, and NaN fails them as well.
    return v >= 0.0f && v < 2147483520.0f ? static_cast<int>(v) : -1;
}

// Cheap test made before the search of MA_GetSharedFace: true when the corner's vertex is an end
// of one of the face's own edges whose z is 1. The references e and -e - 1 give the two ends of
// the same edge.
bool MA_QuickIsVertShared(const maMeshData_t* mesh, int faceIndex, int vertIndex) {
    const maTriFace_t& face = mesh->faces[faceIndex];
    const int vert = face.verts[vertIndex];
    for (int i = 0; i < 3; i++) {
        const int ref = face.edgeRefs[i];
        const int e = ref >= 0 ? ref : -ref - 1;
        if (e < 0 || e >= mesh->edgeCount || mesh->edges[e].z != 1.0f) {
            continue;
        }
        if (EdgeVertex(mesh, e) == vert || EdgeVertex(mesh, -e - 1) == vert) {
            return true;
        }
    }
    return false;
}

// The last earlier face that uses the corner's vertex, with the corner it
// uses it at; false when none does.
bool MA_GetSharedFace(const maMeshData_t* mesh, int faceIndex, int vertIndex, int& sharedFace,
                      int& sharedCorner) {
    // Looks only at faces before this one, whose normals are already assigned, so the caller can
    // copy from the result. Face 0 therefore finds nothing.
    const int vert = mesh->faces[faceIndex].verts[vertIndex];
    bool found = false;
    for (int j = 0; j < faceIndex; j++) {
        for (int c = 0; c < 3; c++) {
            if (mesh->faces[j].verts[c] == vert) {
                sharedFace = j;
                sharedCorner = c;
                found = true;
                // Leaves the corner loop only; the outer loop goes on, so that a later face
                // replaces the match.
                break;
            }
        }
    }
    return found;
}

// Reads a mesh node and then finishes it in a fixed order: corner vertices from the edges, normals
// by corner, the change of winding, and last the vertex offsets. The first three build on each
// other, since normals are matched by vertex and both are still in the file's corner order until
// the winding changes.
void MA_ParseMesh(koParser& parser) {
    maMeshObject_t* object = AllocCleared<maMeshObject_t>(1);
    // No material yet; the cleared 0 would mean the first one. MA_Parse fills it in after the
    // whole text is read.
    object->materialRef = -1;
    // Attached before anything is parsed, so that MA_Free reaches the object and its arrays if a
    // parser throws.
    maGlobal.model->objects.Append(object);
    maGlobal.currentObject = object;

    maNodeHeader_t header;
    MA_ParseNodeHeader(parser, &header);
    maTransformRec_t** parent;
    // An unknown parent leaves the transform null, and the mesh keeps its own coordinates.
    if (header.parent[0] && maGlobal.model->transforms.Get(header.parent, &parent)) {
        object->mesh.transform = *parent;
    }
    koStr::Copynz(object->name, header.name, sizeof(object->name));

    koToken token;
    while (parser.ReadToken(&token)) {
        if (IsNodeComplete(token)) {
            parser.UnreadToken(&token);
            break;
        }
        if (token.Icmp("setAttr")) {
            continue;
        }
        maAttribHeader_t attrib;
        MA_ParseAttribHeader(parser, &attrib);
        // These are substring tests because the name still carries its index range, as in
        // ".vt[0:7]". The first match wins, so a new short pattern must not stand ahead of a
        // longer name that contains it.
        if (strstr(attrib.name, ".vt")) {
            MA_ParseVertex(parser, &attrib);
        } else if (strstr(attrib.name, ".ed")) {
            MA_ParseEdge(parser, &attrib);
        } else if (strstr(attrib.name, ".pt")) {
            MA_ParseVertexTransforms(parser, &attrib);
        } else if (strstr(attrib.name, ".n")) {
            MA_ParseNormal(parser, &attrib);
        } else if (strstr(attrib.name, ".fc")) {
            MA_ParseFace(parser, &attrib);
        } else if (strstr(attrib.name, ".clr")) {
            MA_ParseColor(parser, &attrib);
        } else if (strstr(attrib.name, ".uvst")) {
            MA_ParseTVert(parser, &attrib);
        } else {
            // Skips one line only. Values on further lines go through the loop as tokens other
            // than "setAttr".
            parser.SkipRestOfLine();
        }
    }

    maMeshData_t* mesh = &object->mesh;
    for (int i = 0; i < mesh->faceCount; i++) {
        for (int j = 0; j < 3; j++) {
            // A reference to an edge that does not exist leaves -1 here instead of throwing.
            mesh->faces[i].verts[j] = EdgeVertex(mesh, mesh->faces[i].edgeRefs[j]);
        }
    }

    // The file lists a normal only for corners that do not share one. Two triangles joined by an
    // edge whose z is 1 have six corners but use four normals: three for the first face, one for
    // the second, whose other two corners copy theirs. nextNormal must not advance for a copied
    // corner, or all later normals would shift.
    if (mesh->hasNormals) {
        for (int i = 0; i < mesh->faceCount; i++) {
            for (int j = 0; j < 3; j++) {
                int sharedFace, sharedCorner;
                if (MA_QuickIsVertShared(mesh, i, j) &&
                    MA_GetSharedFace(mesh, i, j, sharedFace, sharedCorner)) {
                    mesh->faces[i].normals[j] = mesh->faces[sharedFace].normals[sharedCorner];
                    continue;
                }
                if (mesh->nextNormal >= mesh->normalCount) {
                    MA_Throw("Invalid Normals Index.");
                }
                mesh->faces[i].normals[j] = mesh->normals[mesh->nextNormal++];
            }
        }
    }

    // the engine winds the other way
    for (int i = 0; i < mesh->faceCount; i++) {
        maTriFace_t& f = mesh->faces[i];
        // The corner arrays run in parallel and must be swapped together. edgeRefs keep the file's
        // order.
        std::swap(f.verts[1], f.verts[2]);
        std::swap(f.uvRefs[1], f.uvRefs[2]);
        std::swap(f.colorRefs[1], f.colorRefs[2]);
        std::swap(f.normals[1], f.normals[2]);
    }

    // Slots that were never filled are all zero and add nothing to vertex 0. Several offsets for
    // one vertex add up, and one for a vertex outside the list is ignored.
    for (int i = 0; i < mesh->offsetCount; i++) {
        const koVec4& o = mesh->vertexOffsets[i];
        const int v = o.w >= 0.0f && o.w < 2147483520.0f ? static_cast<int>(o.w) : -1;
        if (v >= 0 && v < mesh->vertexCount) {
            mesh->vertexes[v].x += o.x;
            mesh->vertexes[v].y += o.y;
            mesh->vertexes[v].z += o.z;
        }
    }
}

void MA_ParseTransform(koParser& parser) {
    maTransformRec_t* transform = AllocCleared<maTransformRec_t>(1);
    StoreRecord(transform);
    // A transform without ".s" must leave sizes alone; the cleared 0 would collapse the mesh to a
    // point.
    transform->scale.Set(1.0f, 1.0f, 1.0f);

    maNodeHeader_t header;
    MA_ParseNodeHeader(parser, &header);

    koToken token;
    while (parser.ReadToken(&token)) {
        if (IsNodeComplete(token)) {
            parser.UnreadToken(&token);
            break;
        }
        if (token.Icmp("setAttr")) {
            continue;
        }
        parser.ReadToken(&token);
        if (!token.Icmp(".t")) {
            MA_ReadVec3(parser, transform->translate);
            // Completes the mapping of ReadEngineVec3 for positions. Scale factors have no
            // direction and stay as read; the signs of the angles are dealt with in
            // MA_ApplyTransformation.
            transform->translate.y *= -1.0f;
        } else if (!token.Icmp(".r")) {
            MA_ReadVec3(parser, transform->rotate);
        } else if (!token.Icmp(".s")) {
            MA_ReadVec3(parser, transform->scale);
        } else {
            parser.SkipRestOfLine();
        }
    }

    // The parent is looked up before this record enters the table, so a chain leads only to
    // records made earlier. It can never loop, and the walk in MA_ApplyTransformation relies on
    // that to end.
    maTransformRec_t** parent;
    if (header.parent[0] && maGlobal.model->transforms.Get(header.parent, &parent)) {
        transform->parent = *parent;
    }
    maGlobal.model->transforms.Set(header.name, transform);
}

// A record is made only when the node has a ".ftn" path, so a file node without one is not in the
// table and connections from it have no effect.
void MA_ParseFileNode(koParser& parser) {
    maNodeHeader_t header;
    MA_ParseNodeHeader(parser, &header);
    koToken token;
    while (parser.ReadToken(&token)) {
        if (IsNodeComplete(token)) {
            parser.UnreadToken(&token);
            break;
        }
        if (token.Icmp("setAttr")) {
            continue;
        }
        maAttribHeader_t attrib;
        MA_ParseAttribHeader(parser, &attrib);
        if (strstr(attrib.name, ".ftn")) {
            parser.SkipUntilString("string");
            parser.ReadToken(&token);
            // The path may stand in parentheses; the token after the opening one is then the path.
            if (!token.Icmp("(")) {
                parser.ReadToken(&token);
            }
            maFileRec_t* file = AllocCleared<maFileRec_t>(1);
            StoreRecord(file);
            koStr::Copynz(file->name, header.name, sizeof(file->name));
            koStr::Copynz(file->path, token.c_str(), sizeof(file->path));
            maGlobal.model->fileNodes.Set(file->name, file);
        } else {
            parser.SkipRestOfLine();
        }
    }
}

// Only the name is kept. The node's attributes fall through to the loop in MA_Parse, which passes
// over them, and its next and file links are set later by MA_ParseConnectAttr.
void MA_ParseMaterialNode(koParser& parser) {
    maNodeHeader_t header;
    MA_ParseNodeHeader(parser, &header);
    maShadingNode_t* node = AllocCleared<maShadingNode_t>(1);
    StoreRecord(node);
    koStr::Copynz(node->name, header.name, sizeof(node->name));
    maGlobal.model->shadingNodes.Set(node->name, node);
}

// Other node types are left unread; the main loop passes over their tokens up to the next
// statement it knows.
void MA_ParseCreateNode(koParser& parser) {
    koToken token;
    parser.ReadToken(&token);
    if (!token.Icmp("transform")) {
        MA_ParseTransform(parser);
    } else if (!token.Icmp("mesh")) {
        MA_ParseMesh(parser);
    } else if (!token.Icmp("file")) {
        MA_ParseFileNode(parser);
    } else if (!token.Icmp("shadingEngine") || !token.Icmp("lambert") || !token.Icmp("phong") ||
               !token.Icmp("blinn")) {
        MA_ParseMaterialNode(parser);
    }
}

// Splits "node.attribute" at its first '.'.
void SplitConnection(const koToken& token, koStr& node, koStr& attrib) {
    // "lambert2.oc" gives "lambert2" and "oc"; with several dots the rest stays in the attribute,
    // so "a.b.c" gives "a" and "b.c". A name without a dot ends the whole load.
    const int dot = token.Find('.');
    if (dot < 0) {
        MA_Throw("Invalid Connect Attribute.");
    }
    node = token.Left(dot);
    attrib = token.Right(token.Length() - dot - 1);
}

void MA_ParseConnectAttr(koParser& parser) {
    koToken token;
    koStr srcName, srcType, destName, destType;
    parser.ReadToken(&token);
    SplitConnection(token, srcName, srcType);
    parser.ReadToken(&token);
    SplitConnection(token, destName, destType);

    maModel_s* model = maGlobal.model;
    // An "oc" connection is stored against its direction: the destination points at its source, so
    // that MA_AddMaterial can walk from a mesh's material back to the image file. The source is
    // either a shading node or a file node, and both tables are tried.
    if (srcType.Find("oc") != -1) {
        maShadingNode_t** srcNode;
        maShadingNode_t** destNode;
        if (model->shadingNodes.Get(srcName.c_str(), &srcNode) &&
            model->shadingNodes.Get(destName.c_str(), &destNode)) {
            (*destNode)->next = *srcNode;
        }
        maFileRec_t** file;
        if (model->fileNodes.Get(srcName.c_str(), &file) &&
            model->shadingNodes.Get(destName.c_str(), &destNode)) {
            (*destNode)->file = *file;
        }
    }
    // An "iog" connection ties a mesh to a shading node. Only the name is stored, because the
    // links behind that node may still be unread; MA_Parse resolves it at the end.
    if (srcType.Find("iog") != -1) {
        for (int i = 0; i < model->objects.Num(); i++) {
            if (!strcmp(model->objects[i]->name, srcName.c_str())) {
                koStr::Copynz(model->objects[i]->materialName, destName.c_str(),
                              sizeof(model->objects[i]->materialName));
                break;
            }
        }
    }
}

// Follows the next links from the named node to the first one with a file and appends a material
// named after that file's path. Returns its index in materials, or -1 when the node is unknown or
// no file is reached. Each call that succeeds adds a record, so two meshes with the same shading
// node get two entries.
int MA_AddMaterial(const char* materialName) {
    maShadingNode_t** node;
    if (!maGlobal.model->shadingNodes.Get(materialName, &node)) {
        return -1;
    }
    // the chain may loop back on itself; no chain is longer than the nodes
    maShadingNode_t* n = *node;
    for (int steps = 0; n && steps <= maGlobal.model->shadingNodes.Num(); steps++, n = n->next) {
        if (n->file) {
            maMaterialRec_t* material = AllocCleared<maMaterialRec_t>(1);
            const char* relative =
                fileSystem ? fileSystem->OSPathToRelativePath(n->file->path) : n->file->path;
            koStr::Copynz(material->name, relative ? relative : "", sizeof(material->name));
            maGlobal.model->materials.Append(material);
            return maGlobal.model->materials.Num() - 1;
        }
    }
    return -1;
}

// Bakes the transforms into the vertices, from the mesh's own transform outwards to the last
// parent. At each level the order is scale, rotation, translation, and changing it changes the
// result. It must run once per model, since a second run would move the vertices again.
void MA_ApplyTransformation(maModel_s* model) {
    const float degToRad = 0.017453292f;
    for (int i = 0; i < model->objects.Num(); i++) {
        maMeshData_t* mesh = &model->objects[i]->mesh;
        for (maTransformRec_t* t = mesh->transform; t; t = t->parent) {
            for (int v = 0; v < mesh->vertexCount; v++) {
                koVec3 p = mesh->vertexes[v];
                p.x *= t->scale.x;
                p.y *= t->scale.y;
                p.z *= t->scale.z;
                // Turns about x, then z, then y, which is the file's x, y, z order after the
                // exchange of axes. With an x angle of 90, the engine point (0, 0, 1) goes to (0,
                // -1, 0).
                if (t->rotate.x != 0.0f) {
                    const float a = -t->rotate.x * degToRad;
                    const float c = cosf(a), s = sinf(a);
                    p.Set(p.x, c * p.y + s * p.z, -s * p.y + c * p.z);
                }
                if (t->rotate.z != 0.0f) {
                    const float a = -t->rotate.z * degToRad;
                    const float c = cosf(a), s = sinf(a);
                    p.Set(c * p.x + s * p.y, -s * p.x + c * p.y, p.z);
                }
                if (t->rotate.y != 0.0f) {
                    // Not negated like the other two angles, because the engine's y runs against
                    // the file's z.
                    const float a = t->rotate.y * degToRad;
                    const float c = cosf(a), s = sinf(a);
                    p.Set(c * p.x - s * p.z, p.y, s * p.x + c * p.z);
                }
                mesh->vertexes[v] = p + t->translate;
            }
        }
    }
}

}  // namespace

// Returns a model that the caller owns and releases with MA_Free. A null buffer counts as empty
// text and gives a model without objects. Any exception is passed on after the model is freed.
maModel_s* MA_Parse(const char* buffer, const char* fileName, bool verbose) {
    memset(&maGlobal, 0, sizeof(maGlobal));
    maGlobal.verbose = verbose;
    maGlobal.fileName = fileName;
    maGlobal.textLength = buffer ? static_cast<int>(strlen(buffer)) : 0;
    // The constructor runs on memory from Mem_ClearedAlloc, so the model must not be deleted;
    // MA_Free calls the destructor and returns the memory itself.
    maModel_s* model = new (Mem_ClearedAlloc(sizeof(maModel_s))) maModel_s();
    model->materials.Resize(32, 32);
    model->objects.Resize(32, 32);
    maGlobal.model = model;

    try {
        koParser parser;
        parser.SetFlags(LEXOPT_NO_STRING_CONCAT);
        parser.LoadMemory(buffer ? buffer : "", maGlobal.textLength, fileName);
        koToken token;
        while (parser.ReadToken(&token)) {
            if (!token.Icmp("createNode")) {
                MA_ParseCreateNode(parser);
            } else if (!token.Icmp("connectAttr")) {
                MA_ParseConnectAttr(parser);
            }
        }
        // Has to wait for the end of the text, when the connections that name the materials have
        // all been read.
        for (int i = 0; i < model->objects.Num(); i++) {
            model->objects[i]->materialRef = MA_AddMaterial(model->objects[i]->materialName);
        }
        MA_ApplyTransformation(model);
    } catch (...) {
        // Cleared first, so that the global state does not keep pointers to freed memory.
        maGlobal.model = nullptr;
        maGlobal.currentObject = nullptr;
        MA_Free(model);
        throw;
    }
    maGlobal.currentObject = nullptr;
    return model;
}

// Returns null when the file cannot be read or its text is refused; a refusal is reported as a
// warning, not passed on to the caller.
maModel_s* MA_Load(const char* fileName) {
    char* buf = nullptr;
    int64_t timeStamp = 0;
    if (!fileSystem || fileSystem->ReadFile(fileName, reinterpret_cast<void**>(&buf), &timeStamp) < 0 ||
        !buf) {
        return nullptr;
    }
    maModel_s* model = nullptr;
    try {
        model = MA_Parse(buf, fileName, false);
        model->timestamp = timeStamp;
    } catch (koException& e) {
        common->Warning("%s", e.message);
        model = nullptr;
    }
    // Reached after success and after a warning alike. The records hold copies of their names and
    // paths, so the text is no longer needed.
    fileSystem->FreeFile(buf);
    return model;
}

// Also takes a model whose parse stopped halfway: the objects were cleared when allocated, so
// arrays never reached are null here.
void MA_Free(maModel_s* model) {
    if (!model) {
        return;
    }
    for (int i = 0; i < model->objects.Num(); i++) {
        maMeshData_t& mesh = model->objects[i]->mesh;
        Mem_Free(mesh.vertexes);
        Mem_Free(mesh.vertexOffsets);
        Mem_Free(mesh.uvs);
        Mem_Free(mesh.edges);
        Mem_Free(mesh.colors);
        Mem_Free(mesh.faces);
        Mem_Free(mesh.normals);
        Mem_Free(model->objects[i]);
    }
    for (int i = 0; i < model->materials.Num(); i++) {
        Mem_Free(model->materials[i]);
    }
    // Transforms, file records and shading nodes are freed from this list and not through the name
    // tables, which do not own them.
    for (int i = 0; i < model->tableRecords.Num(); i++) {
        Mem_Free(model->tableRecords[i]);
    }
    // The lists and tables inside the model release their own storage here, so this comes after
    // the loops that read them and before the model's memory goes.
    model->~maModel_s();
    Mem_Free(model);
}
