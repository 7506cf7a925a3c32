/*
 * Exercises the renderer's static triangle surfaces from allocation to release: pooled arrays,
 * deferred frees, arrays borrowed from another surface, and the passes that clean up, merge and
 * reorder triangles. The fixture starts cvars and pools before a test and shuts them down after
 * it, while small hand-built meshes give counts that can be worked out on paper. A test typically
 * builds a surface, runs one pass on it, checks arrays and flags, then frees the surface itself.
 * Printed text and errors are read back from the fixture's recorded services, so some tests clear
 * those records before the step they check.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "library/CmdArgs.h"
#include "library/DynamicBlockAlloc.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/RenderRecords.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

// Fixture that gives a test fresh surface pools. Surfaces made through its helpers belong to the
// test, which has to release them.
class TriSurfTest : public koServicesTest {
protected:
    koRealCVars realCVars;

    // The order matters: math, SIMD and the cvars are up before the surface data that is
    // initialised last. A null frameData makes R_FreeStaticTriSurf release at once instead of
    // queueing, so a test that wants deferral sets its own frame.
    void SetUp() override {
        koMath::Init();
        // The processor is a global that outlives a single test, so it is set up just once per
        // process.
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
        realCVars.Start(true);
        R_InitTriSurfData();
        frameData = nullptr;
    }
    // Undoes SetUp in reverse. frameData is cleared first because a test may have pointed it at a
    // frame on its own stack, which is gone by now.
    void TearDown() override {
        frameData = nullptr;
        R_ShutdownTriSurfData();
        realCVars.Stop();
    }

    // Builds a surface that owns copies of both lists, with the counts equal to the allocated
    // sizes. Indexes are not checked here, which lets tests pass in broken lists on purpose. The
    // caller frees the result.
    static srfTriangles_s* MakeSurface(const std::vector<koDrawVert>& verts,
                                       const std::vector<int>& indexes) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        tri->numVerts = static_cast<int>(verts.size());
        R_AllocStaticTriSurfVerts(tri, tri->numVerts);
        std::copy(verts.begin(), verts.end(), tri->verts);
        tri->numIndexes = static_cast<int>(indexes.size());
        R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
        std::copy(indexes.begin(), indexes.end(), tri->indexes);
        return tri;
    }

    // Value-initialises the vertex first, so tangents and other fields start at zero. The normal
    // is +z whatever the mesh looks like; tests that need real normals let a cleanup pass derive
    // them.
    static koDrawVert Vert(float x, float y, float z, float s, float t) {
        koDrawVert v{};
        v.position = koVec3(x, y, z);
        v.texCoord = koVec2(s, t);
        v.normal = koVec3(0, 0, 1);
        return v;
    }

    // A unit cube of 24 vertices, 4 per face wound outwards, with the same
    // texture orientation on every face.
    static srfTriangles_s* MakeCube() {
        // axis is the coordinate held at sign, while u and v span the face. Their order sets the
        // winding: u cross v has to point along sign times axis. For {0, 2, 1, -1}, z cross y is
        // -x, which is outwards on the face at x = -1.
        struct face_t {
            int axis, u, v;
            float sign;
        };
        const face_t faces[6] = {{0, 1, 2, 1},  {0, 2, 1, -1}, {1, 2, 0, 1},
                                 {1, 0, 2, -1}, {2, 0, 1, 1},  {2, 1, 0, -1}};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        std::vector<koDrawVert> verts;
        std::vector<int> indexes;
        for (const face_t& f : faces) {
            const int base = static_cast<int>(verts.size());
            for (int c = 0; c < 4; c++) {
                float p[3];
                p[f.axis] = f.sign;
                p[f.u] = corners[c][0];
                p[f.v] = corners[c][1];
                // Positions run from -1 to 1, so (c + 1) / 2 maps them to texture coordinates 0 to
                // 1. No vertex is shared between faces, which leaves three vertices at each of the
                // 8 corners.
                verts.push_back(Vert(p[0], p[1], p[2], (corners[c][0] + 1) / 2, (corners[c][1] + 1) / 2));
            }
            // Cuts the face along its 0-2 diagonal into two triangles with the same winding,
            // giving 36 indexes for the cube.
            for (int k : {0, 1, 2, 0, 2, 3}) {
                indexes.push_back(base + k);
            }
        }
        return MakeSurface(verts, indexes);
    }

    // Clears the recorded text first so that the result holds this one report. Anything printed
    // earlier is lost, so read that before calling.
    std::string ShowMemory() {
        services.common.printed.clear();
        R_ShowTriSurfMemory_f(koCmdArgs());
        return services.common.printed;
    }
};

TEST_F(TriSurfTest, ShowTriSurfMemoryBeforeAndAfterAllocatingAndPurging) {
    // The same text is expected at the start and after the purge, which shows that the purge gives
    // back whole base blocks and not just their contents.
    const std::string empty =
        "     0 kB in 0 triangle surfaces\n"
        "     0 kB vertex memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB index memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB shadow vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB tri plane memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB sil index memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB sil edge memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB dominant tri memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB mirror vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB dup vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
        "     0 kB total triangle memory\n";
    EXPECT_EQ(ShowMemory(), empty);

    // 16 vertices (1 kB) and 3 indexes: one base block each, split once
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, 16);
    R_AllocStaticTriSurfIndexes(tri, 3);
    // The header size is read from the index pool's allocator type but is used for the vertex pool
    // too, so both sums rely on the two headers being equally large.
    const int header = koDynamicBlockAlloc<int, 1 << 18, 1 << 10>::HEADER_SIZE;
    // Two headers are taken off because splitting the base block leaves a used block and a free
    // one. With a header of at most 512 bytes, 1048576 - 1024 - 2 * header shifts down to 1022 kB.
    const int vertFree = ((1 << 20) - 2 * header - 1024) >> 10;
    // Three indexes take 12 bytes, which the allocator rounds up to 16.
    const int indexFree = ((1 << 18) - 2 * header - 16) >> 10;
    char expected[2048];
    snprintf(expected, sizeof(expected),
             "     0 kB in 1 triangle surfaces\n"
             "  1024 kB vertex memory (%d kB free in 1 blocks, 0 empty base blocks)\n"
             "   256 kB index memory (%d kB free in 1 blocks, 0 empty base blocks)\n"
             "     0 kB shadow vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "     0 kB tri plane memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "     0 kB sil index memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "     0 kB sil edge memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "     0 kB dominant tri memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "     0 kB mirror vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "     0 kB dup vert memory (0 kB free in 0 blocks, 0 empty base blocks)\n"
             "  1280 kB total triangle memory\n",
             vertFree, indexFree);
    EXPECT_EQ(ShowMemory(), expected);

    // freed arrays leave empty base blocks until the purge returns them
    R_ReallyFreeStaticTriSurf(tri);
    // With the array freed the block is whole again and loses one header rather than two, so the
    // free size rounds down to 1023 kB. The base block still counts as memory in use.
    const std::string freed = ShowMemory();
    EXPECT_NE(freed.find("  1024 kB vertex memory (1023 kB free in 1 blocks, 1 empty base blocks)\n"),
              std::string::npos)
        << freed;
    R_PurgeTriSurfData(nullptr);
    EXPECT_EQ(ShowMemory(), empty);
}

TEST_F(TriSurfTest, AllocationsOfZeroAndFreeingRules) {
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    const int allocsBefore = R_TriSurfPoolStats(TRIPOOL_VERTEX).numAllocs;
    // A stale value, so that the check below proves the zero-sized allocation resets the field
    // rather than leaving it alone.
    tri->allocatedVerts = 7;
    R_AllocStaticTriSurfVerts(tri, 0);
    EXPECT_EQ(tri->verts, nullptr);
    EXPECT_EQ(tri->allocatedVerts, 0);
    // A request for nothing still counts as an allocation in the pool's statistics, even though it
    // yields a null array.
    EXPECT_EQ(R_TriSurfPoolStats(TRIPOOL_VERTEX).numAllocs, allocsBefore + 1);

    // The argument is a number of indexes, not of planes: 6 indexes make two triangles, while 2
    // make no whole triangle and so leave facePlanes null.
    R_AllocStaticTriSurfPlanes(tri, 6);
    ASSERT_NE(tri->facePlanes, nullptr);
    R_AllocStaticTriSurfPlanes(tri, 2);
    EXPECT_EQ(tri->facePlanes, nullptr);

    R_AllocStaticTriSurfIndexes(tri, 6);
    for (int i = 0; i < 6; i++)
        tri->indexes[i] = i;
    // Growing has to carry the old contents over, and resizing to zero acts as a free that also
    // clears the allocated count.
    R_ResizeStaticTriSurfIndexes(tri, 600);
    EXPECT_EQ(tri->indexes[5], 5);
    EXPECT_EQ(tri->allocatedIndexes, 600);
    R_ResizeStaticTriSurfIndexes(tri, 0);
    EXPECT_EQ(tri->indexes, nullptr);
    EXPECT_EQ(tri->allocatedIndexes, 0);

    // Both ways of freeing accept null and do nothing.
    R_FreeStaticTriSurf(nullptr);
    R_ReallyFreeStaticTriSurf(nullptr);
    R_ReallyFreeStaticTriSurf(tri);
    EXPECT_EQ(R_TriSurfRecordCount(), 0);
}

TEST_F(TriSurfTest, DeferredFreesWaitForTheFrameInQueueOrder) {
    frameData_t frame = {};
    // From here R_FreeStaticTriSurf queues surfaces on this frame. The frame is a local, so the
    // global must not be used after the test returns.
    frameData = &frame;
    srfTriangles_s* a = R_AllocStaticTriSurf();
    srfTriangles_s* b = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(a, 4);
    R_FreeStaticTriSurf(a);
    R_FreeStaticTriSurf(b);
    EXPECT_EQ(frame.firstDeferredFreeTriSurf, a);
    EXPECT_EQ(a->deferredNext, b);
    EXPECT_EQ(frame.lastDeferredFreeTriSurf, b);
    // Queued surfaces still count as live records, since their memory is not released until the
    // frame's queue is run.
    EXPECT_EQ(R_TriSurfRecordCount(), 2);
    EXPECT_NE(a->verts, nullptr);  // still valid until the frame is recycled

    // Queueing a surface twice would corrupt the linked list, so the second free raises an error
    // and leaves the queue as it was.
    EXPECT_THROW(R_FreeStaticTriSurf(a), koException);
    EXPECT_EQ(services.common.errors.back(), "R_FreeStaticTriSurf: freed a freed triangle");

    R_FreeDeferredTriSurfs(&frame);
    EXPECT_EQ(R_TriSurfRecordCount(), 0);
    // Both ends are reset, so the frame can collect a new queue without pointing at released
    // surfaces.
    EXPECT_EQ(frame.firstDeferredFreeTriSurf, nullptr);
    EXPECT_EQ(frame.lastDeferredFreeTriSurf, nullptr);

    frameData = nullptr;
    srfTriangles_s* c = R_AllocStaticTriSurf();
    R_FreeStaticTriSurf(c);
    EXPECT_EQ(R_TriSurfRecordCount(), 0);
}

TEST_F(TriSurfTest, SharedArraysAreNeitherFreedNorCounted) {
    srfTriangles_s* ambient =
        MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1)}, {0, 1, 2});

    // shares both arrays
    srfTriangles_s* light = R_AllocStaticTriSurf();
    // A light surface names its source, and the reference calls then make it point at that
    // surface's arrays instead of allocating its own.
    light->sourceSurface = ambient;
    light->numVerts = 3;
    light->numIndexes = 3;
    R_ReferenceStaticTriSurfVerts(light, ambient);
    R_ReferenceStaticTriSurfIndexes(light, ambient);
    // Borrowed arrays add nothing, so the size is that of the record alone even though numVerts
    // and numIndexes are 3.
    EXPECT_EQ(R_TriSurfMemory(light), static_cast<int>(sizeof(srfTriangles_s)));
    R_ReallyFreeStaticTriSurf(light);

    // shares only the vertices and frees its own indexes
    light = R_AllocStaticTriSurf();
    light->sourceSurface = ambient;
    light->numVerts = 3;
    light->numIndexes = 3;
    R_ReferenceStaticTriSurfVerts(light, ambient);
    R_AllocStaticTriSurfIndexes(light, 3);
    // The surface now owns 3 indexes of 4 bytes each, hence the extra 12. The vertices are still
    // the source's and stay uncounted.
    EXPECT_EQ(R_TriSurfMemory(light), static_cast<int>(sizeof(srfTriangles_s)) + 12);
    // An unchanged number of free vertex blocks shows that the borrowed vertices were not handed
    // back to the pool along with the light surface.
    const int freesBefore = R_TriSurfPoolStats(TRIPOOL_VERTEX).numFreeBlocks;
    R_ReallyFreeStaticTriSurf(light);
    EXPECT_EQ(R_TriSurfPoolStats(TRIPOOL_VERTEX).numFreeBlocks, freesBefore);
    EXPECT_EQ(ambient->verts[1].position.x, 1.0f);
    EXPECT_EQ(ambient->indexes[2], 2);

    EXPECT_EQ(R_TriSurfMemory(nullptr), 0);
    // A pointer with all bits set is treated like null: the size is 0 and the pointer is not
    // followed.
    EXPECT_EQ(R_TriSurfMemory(reinterpret_cast<const srfTriangles_s*>(~static_cast<uintptr_t>(0))), 0);
    EXPECT_EQ(R_TriSurfMemory(ambient),
              static_cast<int>(sizeof(srfTriangles_s) + 3 * sizeof(koDrawVert) + 12));
    // The source goes last, because surfaces that refer to it point into its arrays.
    R_ReallyFreeStaticTriSurf(ambient);
}

TEST_F(TriSurfTest, DeformInfoArraysSurviveTheSurface) {
    srfTriangles_s* cube = MakeCube();
    deformInfo_s* deform =
        R_BuildDeformInfo(cube->numVerts, cube->verts, cube->numIndexes, cube->indexes, true);
    EXPECT_EQ(deform->sourceVertCount, 24);
    EXPECT_EQ(deform->outputVertCount, 24);
    // A cube has 12 edges, and the diagonals that split its 6 faces add 6 more. The 16 duplicates
    // are the 24 vertices less one representative for each of the 8 corners.
    EXPECT_EQ(deform->numSilEdges, 18);
    EXPECT_EQ(deform->numDupVerts, 16);
    ASSERT_NE(deform->dominantTris, nullptr);
    // The terms are 36 indexes and 36 sil indexes of 4 bytes, the edges, one dominant triangle per
    // vertex, 4 bytes for each counted duplicate, and the record itself.
    EXPECT_EQ(R_DeformInfoMemoryUsed(deform),
              static_cast<int>(36 * 4 * 2 + 18 * sizeof(silEdge_t) + 24 * sizeof(dominantTri_s) + 16 * 4 +
                               sizeof(deformInfo_s)));

    srfTriangles_s* tri = R_AllocStaticTriSurf();
    tri->numVerts = deform->outputVertCount;
    R_AllocStaticTriSurfVerts(tri, tri->numVerts);
    // Marks the index and edge arrays assigned below as the deform info's property. Without the
    // flag, freeing the surface would release them and the deform info would free them a second
    // time.
    tri->usesDeformInfo = true;
    tri->numIndexes = deform->numIndexes;
    tri->indexes = deform->indexes;
    tri->silIndexes = deform->silIndexes;
    tri->silEdges = deform->silEdges;
    R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
    R_ReallyFreeStaticTriSurf(tri);
    // Reading the last index after the surface is gone shows that the shared array survived. The
    // vertices and planes were the surface's own and went with it.
    EXPECT_EQ(deform->indexes[35], cube->indexes[35]);
    R_FreeDeformInfo(deform);
    R_ReallyFreeStaticTriSurf(cube);
}

TEST_F(TriSurfTest, CubeSilhouettesWithAndWithoutRemapping) {
    srfTriangles_s* cube = MakeCube();
    R_CleanupTriangles(cube, true, true, false);
    // Collects the distinct sil indexes. Vertices at one position share a representative, so the
    // 24 vertices come down to the cube's 8 corners.
    std::vector<int> reps(cube->silIndexes, cube->silIndexes + cube->numIndexes);
    std::sort(reps.begin(), reps.end());
    reps.erase(std::unique(reps.begin(), reps.end()), reps.end());
    EXPECT_EQ(reps.size(), 8u);
    EXPECT_EQ(cube->numSilEdges, 18);
    for (int i = 0; i < cube->numSilEdges; i++) {
        // Triangles are numbered 0 to 11, and the triangle count itself, 12, stands for no second
        // triangle. A closed cube must not have such an edge.
        EXPECT_NE(cube->silEdges[i].triangle2, 12) << i;
        if (i > 0) {
            // The edge list is expected in ascending order of triangle1.
            EXPECT_LE(cube->silEdges[i - 1].triangle1, cube->silEdges[i].triangle1);
        }
    }
    EXPECT_TRUE(cube->closedHull);
    EXPECT_EQ(cube->numDupVerts, 16);
    EXPECT_EQ(cube->numMirroredVerts, 0);
    EXPECT_TRUE(cube->tangentsValid);
    EXPECT_FLOAT_EQ(cube->bounds[0].x, -1.0f);
    EXPECT_FLOAT_EQ(cube->bounds[1].z, 1.0f);
    // a corner's normals are smoothed with the other faces at its position
    EXPECT_NEAR(cube->verts[0].normal.Length(), 1.0f, 1e-3f);
    // Vertex 0 lies on the +x face, so a normal taken from that face alone would have an x of 1.
    EXPECT_LT(std::fabs(cube->verts[0].normal.x), 0.99f);
    R_ReallyFreeStaticTriSurf(cube);

    r_useSilRemap.SetBool(false);
    cube = MakeCube();
    R_CleanupTriangles(cube, true, true, false);
    // Without remapping the faces do not meet: each has 4 open borders and 1 diagonal, and 6 * 5
    // is 30. Only the 6 diagonals have a triangle on both sides, so the hull counts as open.
    EXPECT_EQ(cube->numSilEdges, 30);
    int paired = 0;
    for (int i = 0; i < cube->numSilEdges; i++) {
        paired += cube->silEdges[i].triangle2 != 12;
    }
    EXPECT_EQ(paired, 6);
    EXPECT_FALSE(cube->closedHull);
    EXPECT_EQ(cube->numDupVerts, 0);
    EXPECT_EQ(cube->dupVerts, nullptr);
    R_ReallyFreeStaticTriSurf(cube);
    r_useSilRemap.SetBool(true);
}

TEST_F(TriSurfTest, EmptySurfaceCleansUpToNothing) {
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_CleanupTriangles(tri, true, true, false);
    EXPECT_EQ(tri->silIndexes, nullptr);
    EXPECT_EQ(tri->silEdges, nullptr);
    EXPECT_EQ(tri->mirroredVerts, nullptr);
    EXPECT_EQ(tri->dupVerts, nullptr);
    // With no edges there is none left open, so an empty surface counts as closed.
    EXPECT_TRUE(tri->closedHull);
    // Bounds of no points stay inverted, with the minimum above the maximum.
    EXPECT_EQ(tri->bounds[0].x, 1e30f);
    EXPECT_EQ(tri->bounds[1].x, -1e30f);
    R_ReallyFreeStaticTriSurf(tri);
}

TEST_F(TriSurfTest, MirroredQuadSplitsTheSharedVertices) {
    // the second triangle's texture runs the other way across edge 1-2
    srfTriangles_s* quad =
        MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1), Vert(1, 1, 0, 0, 0)},
                    {0, 1, 2, 2, 1, 3});
    R_CleanupTriangles(quad, true, true, false);
    // The texture area of the first triangle is +1 and that of the second, (1, -1) against (0,
    // -1), is -1. Vertices 1 and 2 are used with both signs, so each gets a copy, while 0 and 3
    // serve one triangle and stay single.
    EXPECT_EQ(quad->numMirroredVerts, 2);
    EXPECT_EQ(quad->numVerts, 6);
    ASSERT_NE(quad->mirroredVerts, nullptr);
    // Copies are appended after the 4 original vertices, and entry i names the original of vertex
    // 4 + i.
    EXPECT_EQ(quad->mirroredVerts[0], 1);
    EXPECT_EQ(quad->mirroredVerts[1], 2);
    EXPECT_EQ(quad->indexes[3], 5);  // copy of vertex 2
    EXPECT_EQ(quad->indexes[4], 4);  // copy of vertex 1
    EXPECT_EQ(quad->indexes[5], 3);
    EXPECT_EQ(quad->indexes[0], 0);
    // the copies keep their originals' representatives and pair with them
    EXPECT_EQ(quad->numDupVerts, 2);
    R_ReallyFreeStaticTriSurf(quad);
}

TEST_F(TriSurfTest, IndexChecksAndDegenerates) {
    srfTriangles_s* tri = MakeSurface(
        {Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1), Vert(1, 0, 0, 0.5f, 0.5f)},
        {0, 1, 2, 0});
    EXPECT_THROW(R_RangeCheckIndexes(tri), koException);
    EXPECT_EQ(services.common.errors.back(), "R_RangeCheckIndexes: numIndexes % 3");
    tri->numIndexes = 3;
    // With 4 vertices the valid indexes are 0 to 3, so 4 is the first value out of range.
    tri->indexes[2] = 4;
    EXPECT_THROW(R_CleanupTriangles(tri, true, true, false), koException);
    EXPECT_EQ(services.common.errors.back(), "R_RangeCheckIndexes: index out of range");

    // corners 1 and 3 are different vertices at one position; the kept
    // triangles stay in their order
    R_ResizeStaticTriSurfIndexes(tri, 15);
    const int indexes[15] = {0, 1, 3, 0, 1, 2, 1, 3, 2, 2, 1, 0, 3, 3, 0};
    std::copy(indexes, indexes + 15, tri->indexes);
    tri->numIndexes = 15;
    services.common.printed.clear();
    // Sil indexes have to exist first: corners 1 and 3 differ as indexes and match only through
    // their shared representative. The triangles 0 1 3, 1 3 2 and 3 3 0 collapse that way, and the
    // other two are kept.
    R_CreateSilIndexes(tri);
    R_RemoveDegenerateTriangles(tri);
    ASSERT_EQ(tri->numIndexes, 6);
    const int kept[6] = {0, 1, 2, 2, 1, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(tri->indexes[i], kept[i]) << i;
        // The sil indexes are compacted in step with the indexes, so the two lists still describe
        // the same triangles.
        EXPECT_EQ(tri->silIndexes[i], kept[i]) << i;
    }
    EXPECT_EQ(services.common.printed, "removed 3 degenerate triangles\n");
    R_ReallyFreeStaticTriSurf(tri);
}

TEST_F(TriSurfTest, DuplicatedEdgeDirectionsStayUnpaired) {
    services.common.developer = true;
    srfTriangles_s* tri =
        MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1), Vert(0, -1, 0, 0, 1)},
                    {0, 1, 2, 0, 1, 3});
    R_CreateSilIndexes(tri);
    R_IdentifySilEdges(tri, true);
    // Both triangles run along 0 to 1 in the same direction. Two sides pair only when they run
    // opposite ways, so all 3 + 3 sides stay separate entries.
    EXPECT_EQ(tri->numSilEdges, 6);
    EXPECT_FALSE(tri->closedHull);
    EXPECT_NE(services.common.printed.find("1 duplicated edge directions, 0 tripled edges"),
              std::string::npos);
    R_ReallyFreeStaticTriSurf(tri);
}

// Four triangles on the edge between vertices 0 and 1: each new side of it
// counts the entries met before the newest one still open the other way.
TEST_F(TriSurfTest, EdgesOfFourTrianglesCountAsTheNewestFirstWalk) {
    services.common.developer = true;
    const struct {
        std::vector<int> indexes;
        const char* warning;
    } cases[] = {
        {{0, 1, 2, 1, 0, 3, 1, 0, 4, 0, 1, 5}, "0 duplicated edge directions, 1 tripled edges"},
        {{0, 1, 2, 1, 0, 3, 0, 1, 4, 1, 0, 5}, "1 duplicated edge directions, 0 tripled edges"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        services.common.printed.clear();
        srfTriangles_s* tri = MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1),
                                           Vert(0, -1, 0, 0, 1), Vert(0, 0, 1, 0, 1), Vert(0, 0, -1, 0, 1)},
                                          c.indexes);
        R_CreateSilIndexes(tri);
        R_IdentifySilEdges(tri, true);
        // The shared edge ends up with two paired entries, and the four triangles add 2 outer
        // edges each: 2 + 8 is 10.
        EXPECT_EQ(tri->numSilEdges, 10);
        EXPECT_NE(services.common.printed.find(c.warning), std::string::npos) << services.common.printed;
        R_ReallyFreeStaticTriSurf(tri);
    }
}

TEST_F(TriSurfTest, UnusedFilters) {
    // a repeat with the same winding goes, a mirrored one stays
    srfTriangles_s* tri = MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1),
                                       Vert(5, 5, 5, 0, 0), Vert(1, 0, 0, 0.5f, 0.5f)},
                                      {0, 1, 2, 1, 2, 0, 2, 1, 0, 0, 4, 2});
    // Triangles are compared by sil indexes. 1 2 0 is 0 1 2 rotated, and 0 4 2 becomes 0 1 2
    // because vertex 4 lies where vertex 1 does, so both are dropped.
    R_CreateSilIndexes(tri);
    services.common.printed.clear();
    R_RemoveDuplicatedTriangles(tri);
    EXPECT_EQ(tri->numIndexes, 6);
    EXPECT_EQ(tri->indexes[3], 2);
    EXPECT_EQ(services.common.printed, "removed 2 duplicated triangles\n");

    // vertices 1 and 3 are unused: 2 and 4 move down in order
    R_FreeStaticTriSurfSilIndexes(tri);
    const int indexes[3] = {0, 4, 2};
    tri->numIndexes = 3;
    std::copy(indexes, indexes + 3, tri->indexes);
    R_RemoveUnusedVerts(tri);
    EXPECT_EQ(tri->numVerts, 3);
    // Old vertex 4 is now 2 and old vertex 2 is now 1, so the triangle 0 4 2 reads 0 2 1.
    EXPECT_EQ(tri->indexes[1], 2);
    EXPECT_EQ(tri->indexes[2], 1);
    EXPECT_EQ(tri->verts[2].texCoord.x, 0.5f);
    R_ReallyFreeStaticTriSurf(tri);
}

TEST_F(TriSurfTest, ReverseTwiceRestores) {
    srfTriangles_s* tri = MakeCube();
    srfTriangles_s* copy = R_CopyStaticTriSurf(tri);
    R_ReverseTriangles(copy);
    // Reversal swaps the first two corners, so 0 1 2 becomes 1 0 2, and it negates the normals.
    // Both steps undo themselves, which is why a second call restores the surface.
    EXPECT_EQ(copy->indexes[0], tri->indexes[1]);
    EXPECT_EQ(copy->verts[0].normal.z, -1.0f);
    R_ReverseTriangles(copy);
    EXPECT_TRUE(std::equal(copy->indexes, copy->indexes + 36, tri->indexes));
    EXPECT_EQ(copy->verts[0].normal.z, 1.0f);
    R_ReallyFreeStaticTriSurf(copy);
    R_ReallyFreeStaticTriSurf(tri);
}

TEST_F(TriSurfTest, TangentPaths) {
    // valid tangents are left alone and not counted
    srfTriangles_s* tri = MakeCube();
    tri->tangentsValid = true;
    frontEndCounters.tangentIndexes = 0;
    R_DeriveTangents(tri, true);
    EXPECT_EQ(frontEndCounters.tangentIndexes, 0);
    EXPECT_EQ(tri->facePlanes, nullptr);

    // without planes and without leave to allocate them
    tri->tangentsValid = false;
    R_DeriveTangents(tri, false);
    EXPECT_EQ(frontEndCounters.tangentIndexes, 36);
    EXPECT_EQ(tri->facePlanes, nullptr);
    // The flag is set even though no plane array exists, so code that reads planes has to test the
    // pointer as well.
    EXPECT_TRUE(tri->facePlanesValid);

    // dominant triangles take over whatever allocPlanes says
    tri->tangentsValid = false;
    tri->facePlanesValid = false;
    // Both valid flags are cleared first, or the derivation would return early. Once dominant
    // triangles exist they decide the path, and no planes are allocated although the call permits
    // it.
    R_BuildDominantTris(tri);
    R_DeriveTangents(tri, true);
    EXPECT_EQ(tri->facePlanes, nullptr);
    EXPECT_TRUE(tri->tangentsValid);
    R_ReallyFreeStaticTriSurf(tri);

    // collinear texture coordinates contribute no tangents
    tri = MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 1), Vert(0, 1, 0, 2, 2)}, {0, 1, 2});
    // A leftover value that has to be wiped. The texture edges (1, 1) and (2, 2) have a zero cross
    // product, so nothing is added after the clearing.
    tri->verts[0].tangents[0] = koVec3(5, 5, 5);
    R_DeriveTangentsWithoutNormals(tri);
    EXPECT_EQ(tri->verts[0].tangents[0], koVec3(0, 0, 0));
    EXPECT_TRUE(tri->tangentsValid);
    R_ReallyFreeStaticTriSurf(tri);
}

TEST_F(TriSurfTest, DominantTriangles) {
    // vertex 0 is in two triangles of equal area: the later one wins
    srfTriangles_s* tri =
        MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 1, 0), Vert(0, 1, 0, 0, 1), Vert(-1, 0, 0, 1, 1),
                     Vert(0.001f, 0, 0, 0, 0), Vert(0, 0.5f, 0, 0, 0)},
                    {0, 1, 2, 0, 2, 3, 4, 5, 0});
    R_BuildDominantTris(tri);
    // The two corners are those that follow vertex 0 in the winning triangle 0 2 3.
    EXPECT_EQ(tri->dominantTris[0].corner2, 2);
    EXPECT_EQ(tri->dominantTris[0].corner3, 3);
    // scales[2] is the reciprocal of twice the triangle's area, here 1 / 1.
    EXPECT_FLOAT_EQ(tri->dominantTris[0].scales[2], 1.0f);
    EXPECT_FLOAT_EQ(tri->dominantTris[1].scales[1], 1.0f);
    // twice the area 0.0005 is below 0.001
    EXPECT_EQ(tri->dominantTris[4].scales[2], 999.99994f);
    R_ReallyFreeStaticTriSurf(tri);
}

TEST_F(TriSurfTest, CopyAndMerge) {
    srfTriangles_s* empty = R_AllocStaticTriSurf();
    srfTriangles_s* copy = R_CopyStaticTriSurf(empty);
    EXPECT_EQ(copy->verts, nullptr);
    EXPECT_EQ(copy->indexes, nullptr);
    EXPECT_EQ(copy->numVerts, 0);
    R_ReallyFreeStaticTriSurf(copy);
    copy = R_MergeSurfaceList(nullptr, 0);
    EXPECT_EQ(copy->numIndexes, 0);
    R_ReallyFreeStaticTriSurf(copy);

    srfTriangles_s* a =
        MakeSurface({Vert(0, 0, 0, 0, 0), Vert(1, 0, 0, 0, 0), Vert(0, 1, 0, 0, 0), Vert(1, 1, 0, 0, 0)},
                    {0, 1, 2, 2, 1, 3});
    a->deriveNormals = true;
    srfTriangles_s* b =
        MakeSurface({Vert(5, 0, 0, 0, 0), Vert(6, 0, 0, 0, 0), Vert(5, 1, 0, 0, 0)}, {0, 1, 2});
    srfTriangles_s* merged = R_MergeTriangles(a, b);
    EXPECT_EQ(merged->numVerts, 7);
    EXPECT_EQ(merged->numIndexes, 9);
    // The second surface's indexes are moved up by the first one's 4 vertices, so 0 becomes 4 and
    // 2 becomes 6.
    EXPECT_EQ(merged->indexes[6], 4);
    EXPECT_EQ(merged->indexes[8], 6);
    EXPECT_EQ(merged->verts[4].position.x, 5.0f);
    EXPECT_EQ(merged->allocatedVerts, 7);
    copy = R_CopyStaticTriSurf(a);
    // The copy does not take over deriveNormals, although the source has it set.
    EXPECT_FALSE(copy->deriveNormals);
    EXPECT_TRUE(std::equal(copy->indexes, copy->indexes + 6, a->indexes));
    const srfTriangles_s* one[1] = {a};
    srfTriangles_s* listed = R_MergeSurfaceList(one, 1);
    EXPECT_TRUE(std::equal(listed->indexes, listed->indexes + 6, a->indexes));
    // Copying and merging leave their inputs alone and produce independent arrays, so each of the
    // surfaces is freed once.
    for (srfTriangles_s* t : {empty, a, b, merged, copy, listed}) {
        R_ReallyFreeStaticTriSurf(t);
    }
}

TEST_F(TriSurfTest, OrderIndexesAndMeshCost) {
    // a strip of 6 triangles listed shuffled, triangle 0 at one end
    const int strip[6][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}, {4, 5, 6}, {5, 7, 6}};
    const int order[6] = {0, 4, 2, 5, 1, 3};
    std::vector<int> indexes;
    for (int t : order) {
        indexes.insert(indexes.end(), strip[t], strip[t] + 3);
    }
    std::vector<int> reordered = indexes;
    R_OrderIndexes(18, reordered.data());
    // Triangles that share vertices are brought together, which turns the shuffled list back into
    // the strip's own sequence.
    for (int t = 0; t < 6; t++) {
        EXPECT_EQ(reordered[t * 3 + 0], strip[t][0]) << t;
        EXPECT_EQ(reordered[t * 3 + 2], strip[t][2]) << t;
    }

    std::vector<int> apart = {0, 1, 2, 3, 4, 5};
    R_OrderIndexes(6, apart.data());
    // Triangles with no vertex in common keep their order.
    EXPECT_EQ(apart, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // An empty list is accepted without touching the pointer.
    R_OrderIndexes(0, nullptr);

    r_orderIndexes.SetBool(false);
    reordered = indexes;
    R_OrderIndexes(18, reordered.data());
    EXPECT_EQ(reordered, indexes);
    r_orderIndexes.SetBool(true);

    // A count that is not whole triangles ends in the error, reading and
    // writing nothing past the list (the address checker watches: each list
    // is its own allocation of exactly that length), whether or not the
    // leftover indexes share vertices with a whole triangle.
    for (const std::vector<int>& bad : std::vector<std::vector<int>>{{0, 1, 2, 3}, {0, 1, 2, 2, 0}, {1, 2}}) {
        std::unique_ptr<int[]> list(new int[bad.size()]);
        std::copy(bad.begin(), bad.end(), list.get());
        services.common.errors.clear();
        EXPECT_THROW(R_OrderIndexes(static_cast<int>(bad.size()), list.get()), koException);
        EXPECT_EQ(services.common.errors, std::vector<std::string>{"R_OrderIndexes: ran out of unused tris"});
    }

    std::vector<int> cost;
    for (int i = 0; i < 24; i++)
        cost.push_back(i);
    cost.push_back(0);
    // The values 0 to 23 fill the 24 cache entries, so the final 0 is still cached and costs
    // nothing.
    EXPECT_EQ(R_MeshCost(25, cost.data()), 24);
    EXPECT_EQ(R_MeshCost(3, cost.data()), 3);
}

// The count matches a plain first-in-first-out cache of 24 entries on lists
// that the library counts (whole triangles) and on those it cannot take
// (partial triangles, negative numbers, which meet the empty entries, and
// numbers far beyond the list's length).
TEST(TriSurfMeshCost, MatchesAFifoCache) {
    auto fifo = [](const std::vector<int>& indexes) {
        std::vector<int> cache(24, -1);
        int loads = 0;
        for (int v : indexes) {
            if (std::find(cache.begin(), cache.end(), v) == cache.end()) {
                // Slots are filled in turn, so loads % 24 is always the oldest entry. A hit
                // changes nothing, which is what sets this apart from a least-recently-used cache.
                cache[static_cast<size_t>(loads % 24)] = v;
                loads++;
            }
        }
        return loads;
    };
    unsigned seed = 12345;
    auto next = [&seed](int range) {
        // A fixed seed and wrapping unsigned arithmetic give the same lists on every run. The low
        // 8 bits are dropped, as they repeat quickly in this kind of generator.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<unsigned>(range));
    };
    std::vector<std::vector<int>> lists;
    // The ranges lie below, at, just above and far above the cache size. With 3 or 24 values
    // nothing is ever evicted, and from 25 on entries start to be replaced.
    for (int range : {3, 24, 25, 40, 500}) {
        std::vector<int> list;
        for (int i = 0; i < 3000; i++) {
            list.push_back(next(range));
        }
        lists.push_back(list);
        // 3000 is a whole number of triangles and 3001 is not, so each list is tried in both
        // forms.
        list.push_back(0);
        lists.push_back(list);
    }
    // -1 matches the cache's empty entries and so is never loaded: the cost is 3, for 0, 1 and 2.
    lists.push_back({-1, 0, 1, -1, 2, -1});
    lists.push_back({0, 1, 2, 2000000000, 1, 0});
    for (const std::vector<int>& list : lists) {
        EXPECT_EQ(R_MeshCost(static_cast<int>(list.size()), list.data()), fifo(list)) << list.size();
    }
}

}  // namespace
