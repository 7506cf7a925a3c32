/*
 * Blends and converts joint poses, composes them through the parent hierarchy and deforms vertices
 * with the resulting matrices. A pose usually flows from BlendJoints through
 * ConvertJointQuatsToJointMats and TransformJoints into one of the skinning kernels. Those walk
 * the weight stream in step with the vertices: markers in the stream end each vertex's run, and
 * the weight count passed in is not used. Three of the four kernels also gather a bounding box of
 * the positions they write.
 */
#include "library/geometry/Bounds.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Math.h"
#include "library/simd/Simd_Generic.h"

// Joint offsets, parent numbers and weight records are trusted here: the
// model loaders validate them against the skeleton when they build the
// arrays, and skinning runs every frame, so the kernels do not test them again.

namespace {

inline const koJointMat& Simd_JointAt(const koJointMat* joints, int byteOffset) {
    // The offset counts bytes, not joints, so the pointer is stepped as bytes: joint 2 lies at 2 *
    // sizeof(koJointMat).
    return *reinterpret_cast<const koJointMat*>(reinterpret_cast<const uint8_t*>(joints) + byteOffset);
}

// p = J * v, summed left to right, translation scaled by v.w.
inline void Simd_Transform(float out[3], const float* j, const koVec4& v) {
    // j is a 3 by 4 matrix stored by rows with the translation in elements 3, 7 and 11. A vector
    // with w 0 is therefore rotated but not moved.
    out[0] = j[0] * v.x + j[1] * v.y + j[2] * v.z + j[3] * v.w;
    out[1] = j[4] * v.x + j[5] * v.y + j[6] * v.z + j[7] * v.w;
    out[2] = j[8] * v.x + j[9] * v.y + j[10] * v.z + j[11] * v.w;
}

// The bounds always start at the origin and take every position through the
// branch-free midpoint form, which the results are defined by.
class simdBounds {
public:
    // If no position is added, Store yields a box with both corners at the origin.
    simdBounds() {
        for (int a = 0; a < 3; a++) {
            lo[a] = 0.0f;
            hi[a] = 0.0f;
        }
    }
    // Midpoint minus half the distance is the smaller of two values, midpoint plus half the
    // distance the larger. For lo 0, hi 0 and v 6, m and d are both 3, so lo stays 0 and hi
    // becomes 6. Rounding can differ from a plain comparison in the last bits, so swapping in min
    // and max would change results.
    void Add(const koVec3& p) {
        for (int a = 0; a < 3; a++) {
            const float v = p[a];
            float m = (lo[a] + v) * 0.5f;
            float d = std::fabs(lo[a] - m);
            lo[a] = m - d;
            m = (hi[a] + v) * 0.5f;
            d = std::fabs(hi[a] - m);
            hi[a] = m + d;
        }
    }
    // Replaces whatever the caller's bounds held; nothing is merged with an earlier box.
    void Store(koBounds& bounds) const {
        bounds[0].Set(lo[0], lo[1], lo[2]);
        bounds[1].Set(hi[0], hi[1], hi[2]);
    }

private:
    float lo[3];
    float hi[3];
};

// m may be a joint's own elements or a weighted sum of several, as both are twelve floats in the
// same layout.
inline void Simd_TransformVector(koVec3& out, const float m[12], const koVec4& v) {
    float r[3];
    Simd_Transform(r, m, v);
    out.Set(r[0], r[1], r[2]);
}

}  // namespace

void koSIMD_Generic::BlendJoints(koJointQuat* joints, const koJointQuat* blendJoints, const float lerp,
                                 const int* index, const int numJoints) {
    // Only joints listed in index change. One listed twice is blended twice, the second time
    // starting from the first result.
    for (int i = 0; i < numJoints; i++) {
        const int j = index[i];
        koQuat q;
        q.Slerp(joints[j].rotation, blendJoints[j].rotation, lerp);
        koVec3 t;
        t.Lerp(joints[j].translation, blendJoints[j].translation, lerp);
        joints[j].rotation = q;
        joints[j].translation = t;
    }
}

void koSIMD_Generic::ConvertJointQuatsToJointMats(koJointMat* jointMats, const koJointQuat* jointQuats,
                                                  const int numJoints) {
    for (int i = 0; i < numJoints; i++) {
        jointMats[i].Set(jointQuats[i]);
    }
}

void koSIMD_Generic::ConvertJointMatsToJointQuats(koJointQuat* jointQuats, const koJointMat* jointMats,
                                                  const int numJoints) {
    for (int i = 0; i < numJoints; i++) {
        jointQuats[i] = jointMats[i].ToJointQuat();
    }
}

void koSIMD_Generic::TransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                                     const int lastJoint) {
    // Works in place and includes lastJoint. A parent must be final before its children read it,
    // so within the range parents need lower numbers than their children. For a chain 0, 1, 2 with
    // firstJoint 1, joint 1 is combined with joint 0 and joint 2 then with the finished joint 1.
    for (int i = firstJoint; i <= lastJoint; i++) {
        jointMats[i].SetComposition(jointMats[parents[i]], jointMats[i]);
    }
}

void koSIMD_Generic::UntransformJoints(koJointMat* jointMats, const int* parents, const int firstJoint,
                                       const int lastJoint) {
    // Runs backwards so that each child is undone while its parent still holds the composed
    // matrix. Going upwards would use parents that had already been made relative.
    for (int i = lastJoint; i >= firstJoint; i--) {
        jointMats[i].SetInverseComposition(jointMats[parents[i]], jointMats[i]);
    }
}

void koSIMD_Generic::MultiplyJoints(koJointMat* result, const koJointMat* joints1, const koJointMat* joints2,
                                    const int numJoints) {
    for (int i = 0; i < numJoints; i++) {
        result[i].SetComposition(joints1[i], joints2[i]);
    }
}

void koSIMD_Generic::TransformVertsNew(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                       const koJointMat* joints, const koVec4* base,
                                       const jointWeight_t* weights, const int numWeights) {
    (void)numWeights;
    // The weight field is never read here, so each base vector must already be scaled by its
    // weight, w included. For weights 0.75 and 0.25 the two w values are 0.75 and 0.25, and the
    // translations add up in the same proportion.
    simdBounds box;
    int w = 0;
    for (int v = 0; v < numVerts; v++) {
        float p[3];
        Simd_Transform(p, Simd_JointAt(joints, weights[w].jointOffset).elements, base[w]);
        // There is one base vector per weight, so w indexes both arrays. A record whose nextOffset
        // equals one record size is the last of its vertex; a vertex with three weights runs this
        // loop twice and moves w on by three. Each vertex needs at least one record.
        while (weights[w].nextOffset != static_cast<int>(sizeof(jointWeight_t))) {
            w++;
            float q[3];
            Simd_Transform(q, Simd_JointAt(joints, weights[w].jointOffset).elements, base[w]);
            p[0] += q[0];
            p[1] += q[1];
            p[2] += q[2];
        }
        w++;
        verts[v].position.Set(p[0], p[1], p[2]);
        box.Add(verts[v].position);
    }
    box.Store(bounds);
}

void koSIMD_Generic::TransformVertsAndTangents(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                               const koJointMat* joints, const koVec4* base,
                                               const jointWeight_t* weights, const int numWeights) {
    (void)numWeights;
    simdBounds box;
    int w = 0;
    // base advances by four vectors per vertex, however many weights it has: position, normal and
    // two tangents.
    for (int v = 0; v < numVerts; v++, base += 4) {
        float m[12];
        const float* j = Simd_JointAt(joints, weights[w].jointOffset).elements;
        float weight = weights[w].weight;
        // Blends the matrices first, then transforms all four vectors with the sum. The weights
        // are applied here, so the base vectors must not be scaled by them. With weights 0.75 and
        // 0.25, m is 0.75 times the first joint plus 0.25 times the second.
        for (int k = 0; k < 12; k++) {
            m[k] = weight * j[k];
        }
        while (weights[w].nextOffset != static_cast<int>(sizeof(jointWeight_t))) {
            w++;
            j = Simd_JointAt(joints, weights[w].jointOffset).elements;
            weight = weights[w].weight;
            for (int k = 0; k < 12; k++) {
                m[k] = m[k] + weight * j[k];
            }
        }
        w++;
        koDrawVert& out = verts[v];
        Simd_TransformVector(out.position, m, base[0]);
        // Normal and tangents are stored as the blended matrix gives them, without renormalising.
        Simd_TransformVector(out.normal, m, base[1]);
        Simd_TransformVector(out.tangents[0], m, base[2]);
        Simd_TransformVector(out.tangents[1], m, base[3]);
        box.Add(out.position);
    }
    box.Store(bounds);
}

void koSIMD_Generic::TransformVertsAndTangentsFast(koDrawVert* verts, const int numVerts, koBounds& bounds,
                                                   const koJointMat* joints, const koVec4* base,
                                                   const jointWeight_t* weights, const int numWeights) {
    (void)numWeights;
    simdBounds box;
    const uint8_t* record = reinterpret_cast<const uint8_t*>(weights);
    for (int v = 0; v < numVerts; v++, base += 4) {
        const jointWeight_t& first = *reinterpret_cast<const jointWeight_t*>(record);
        // Only the first record of each vertex counts, and its joint is applied in full whatever
        // its weight. The result matches TransformVertsAndTangents where a vertex has a single
        // weight of 1.
        const float* m = Simd_JointAt(joints, first.jointOffset).elements;
        koDrawVert& out = verts[v];
        Simd_TransformVector(out.position, m, base[0]);
        Simd_TransformVector(out.normal, m, base[1]);
        Simd_TransformVector(out.tangents[0], m, base[2]);
        Simd_TransformVector(out.tangents[1], m, base[3]);
        box.Add(out.position);
        // nextOffset is the distance in bytes from this record to the first record of the next
        // vertex, so the remaining weights are skipped in one step. For three weights the first
        // record holds three record sizes.
        record += first.nextOffset;
    }
    box.Store(bounds);
}

// The weight stream holds two ints per weight: the joint's byte offset, and
// 0 while more weights of the same vertex follow.
void koSIMD_Generic::TransformVerts(koDrawVert* verts, const int numVerts, const koJointMat* joints,
                                    const koVec4* base, const int* weights, const int numWeights) {
    (void)numWeights;
    const uint8_t* jointBytes = reinterpret_cast<const uint8_t*>(joints);
    int w = 0;
    for (int v = 0; v < numVerts; v++) {
        float p[3];
        Simd_Transform(p, reinterpret_cast<const float*>(jointBytes + weights[2 * w]), base[w]);
        // The second int of a pair is tested after its joint has been applied, so any nonzero
        // value marks the last weight. The stream 0, 0, 96, 1 describes one vertex with two
        // weights, at joint offsets 0 and 96. base again holds one pre-scaled vector per weight.
        while (weights[2 * w + 1] == 0) {
            w++;
            float q[3];
            Simd_Transform(q, reinterpret_cast<const float*>(jointBytes + weights[2 * w]), base[w]);
            p[0] += q[0];
            p[1] += q[1];
            p[2] += q[2];
        }
        w++;
        // Only the position is written, and no bounds are gathered.
        koVec3& out = verts[v].position;
        out.x = p[0];
        out.y = p[1];
        out.z = p[2];
    }
}
