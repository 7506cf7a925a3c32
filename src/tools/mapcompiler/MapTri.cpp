/*
 * Handles singly linked lists of map triangles and their conversion to and from windings. Clipping
 * shows the pieces together: each triangle becomes a winding, the winding is split by a plane, and
 * each half is cut back into triangles that take their texture coordinates and normals from the
 * source triangle. Functions that build a list add at the head, so order is not kept, and they
 * leave their input list to the caller.
 */
#include "tools/mapcompiler/MapTri.h"

#include <cstring>

#include "library/Heap.h"
#include "library/geometry/Winding.h"

// Every byte is zeroed, so next and the other pointers start out null and a fresh triangle is
// already a list of one.
mapTri_s* AllocTri() {
    mapTri_s* tri = static_cast<mapTri_s*>(Mem_Alloc(sizeof(mapTri_s), 2));
    std::memset(static_cast<void*>(tri), 0, sizeof(*tri));
    return tri;
}

void FreeTri(mapTri_s* tri) {
    Mem_Free(tri);
}

void FreeTriList(mapTri_s* list) {
    while (list != nullptr) {
        mapTri_s* next = list->next;
        FreeTri(list);
        list = next;
    }
}

// Walks the whole of a to find its end, so the cost grows with a and not with b. Either list may
// be null. The two must not share records, or the result would loop.
mapTri_s* MergeTriLists(mapTri_s* a, mapTri_s* b) {
    if (a == nullptr) {
        return b;
    }
    mapTri_s* last = a;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = b;
    return a;
}

mapTri_s* CopyTriList(const mapTri_s* list) {
    mapTri_s* copied = nullptr;
    for (const mapTri_s* tri = list; tri != nullptr; tri = tri->next) {
        // The copy still carries the source's next pointer, which is why it is relinked at once.
        mapTri_s* copy = CopyMapTri(tri);
        copy->next = copied;
        copied = copy;
    }
    return copied;
}

int CountTriList(const mapTri_s* list) {
    int count = 0;
    for (; list != nullptr; list = list->next) {
        count++;
    }
    return count;
}

// A plain byte copy: next, hashVertex and optVertex still point to whatever the source points to.
// The caller has to set next before using the copy as a list.
mapTri_s* CopyMapTri(const mapTri_s* tri) {
    mapTri_s* copy = static_cast<mapTri_s*>(Mem_Alloc(sizeof(mapTri_s), 2));
    std::memcpy(static_cast<void*>(copy), tri, sizeof(*copy));
    return copy;
}

float MapTriArea(const mapTri_s* tri) {
    return koWinding::TriangleArea(tri->verts[0].position, tri->verts[1].position, tri->verts[2].position);
}

// Returns copies of the triangles with a positive area, in reverse order, and leaves the input
// intact. The caller then owns both lists.
mapTri_s* RemoveBadTris(const mapTri_s* list) {
    mapTri_s* kept = nullptr;
    for (const mapTri_s* tri = list; tri != nullptr; tri = tri->next) {
        if (MapTriArea(tri) > 0.0f) {
            mapTri_s* copy = CopyMapTri(tri);
            copy->next = kept;
            kept = copy;
        }
    }
    return kept;
}

void BoundTriList(const mapTri_s* list, koBounds& bounds) {
    // An empty list leaves the bounds in this cleared state.
    bounds.Clear();
    for (; list != nullptr; list = list->next) {
        for (int i = 0; i < 3; i++) {
            bounds.AddPoint(list->verts[i].position);
        }
    }
}

void DrawTri(const mapTri_s* tri) {
    koWinding w;
    w.SetNumPoints(3);
    for (int i = 0; i < 3; i++) {
        w[i].ToVec3() = tri->verts[i].position;
    }
    DrawWinding(&w);
}

// Swapping two corners turns the facing around. The per-corner pointers are swapped along with the
// vertices, so each index still refers to the same corner.
void FlipTriList(mapTri_s* list) {
    for (mapTri_s* tri = list; tri != nullptr; tri = tri->next) {
        std::swap(tri->verts[0], tri->verts[2]);
        std::swap(tri->hashVertex[0], tri->hashVertex[2]);
        std::swap(tri->optVertex[0], tri->optVertex[2]);
    }
}

// The caller owns the returned winding. It carries positions only, so the other vertex data must
// be restored from the triangle.
koWinding* WindingForTri(const mapTri_s* tri) {
    koWinding* w = new koWinding(3);
    w->SetNumPoints(3);
    for (int i = 0; i < 3; i++) {
        (*w)[i].ToVec3() = tri->verts[i].position;
    }
    return w;
}

// Weights each original corner by the area of the triangle that the point forms with the other two
// corners. Halfway between o0 and o1 the weights are 0.5, 0.5 and 0. Positions stay as they are
// and should lie within the original.
void TriVertsFromOriginal(mapTri_s* tri, const mapTri_s* original) {
    const koVec3& o0 = original->verts[0].position;
    const koVec3& o1 = original->verts[1].position;
    const koVec3& o2 = original->verts[2].position;
    const float denom = koWinding::TriangleArea(o0, o1, o2);
    // A flat original gives no weights, so the triangle keeps the values it came with.
    if (denom == 0.0f) {
        return;
    }
    for (int i = 0; i < 3; i++) {
        koDrawVert& v = tri->verts[i];
        const float a = koWinding::TriangleArea(v.position, o1, o2) / denom;
        const float b = koWinding::TriangleArea(v.position, o2, o0) / denom;
        const float c = koWinding::TriangleArea(v.position, o0, o1) / denom;

        v.texCoord.x = a * original->verts[0].texCoord.x + b * original->verts[1].texCoord.x +
                       c * original->verts[2].texCoord.x;
        v.texCoord.y = a * original->verts[0].texCoord.y + b * original->verts[1].texCoord.y +
                       c * original->verts[2].texCoord.y;
        v.normal =
            a * original->verts[0].normal + b * original->verts[1].normal + c * original->verts[2].normal;
        if (v.normal.LengthSqr() != 0.0f) {
            v.normal.Normalize();
        }
    }
}

// Cuts the polygon into a fan around point 0: four points give 0,1,2 and 0,2,3. The polygon should
// be convex. With an original, each piece also inherits its material and merge group; without one,
// everything but the positions is zero.
mapTri_s* WindingToTriList(const koWinding* w, const mapTri_s* originalTri) {
    if (w == nullptr || w->GetNumPoints() < 3) {
        return nullptr;
    }
    mapTri_s* triList = nullptr;
    for (int i = 2; i < w->GetNumPoints(); i++) {
        mapTri_s* tri = originalTri != nullptr ? CopyMapTri(originalTri) : AllocTri();
        tri->verts[0].position = (*w)[0].ToVec3();
        tri->verts[1].position = (*w)[i - 1].ToVec3();
        tri->verts[2].position = (*w)[i].ToVec3();
        if (originalTri != nullptr) {
            TriVertsFromOriginal(tri, originalTri);
        }
        tri->next = triList;
        triList = tri;
    }
    return triList;
}

void ClipTriList(const mapTri_s* list, const koPlane& plane, float epsilon, mapTri_s** front,
                 mapTri_s** back) {
    *front = nullptr;
    *back = nullptr;
    // The input list stays whole, and a triangle on both sides of the plane adds pieces to both
    // results.
    for (const mapTri_s* tri = list; tri != nullptr; tri = tri->next) {
        koWinding* w = WindingForTri(tri);
        koWinding* frontW;
        koWinding* backW;
        w->Split(plane, epsilon, &frontW, &backW);
        if (frontW != nullptr) {
            *front = MergeTriLists(*front, WindingToTriList(frontW, tri));
        }
        if (backW != nullptr) {
            *back = MergeTriLists(*back, WindingToTriList(backW, tri));
        }
        // The pieces hold their own positions, so the windings can go; deleting a null half does
        // nothing.
        delete w;
        delete frontW;
        delete backW;
    }
}

void PlaneForTri(const mapTri_s* tri, koPlane& plane) {
    const koVec3& p0 = tri->verts[0].position;
    const koVec3& p1 = tri->verts[1].position;
    const koVec3& p2 = tri->verts[2].position;
    // Corners that run clockwise seen from the front give a normal towards the viewer: (1,0,0),
    // (0,0,0), (0,1,0) yields (0,0,1).
    plane.Normal() = (p0 - p1).Cross(p2 - p1);
    plane.MakeUnit(true);
    // Uses the unit normal, so it has to follow MakeUnit. The same triangle raised to z = 5 gets d
    // = -5, and its points satisfy normal * p + d = 0.
    plane.d = -(plane.Normal() * p1);
}
