// Trace speed against a generated 5,000-brush map: box and point
// translations of up to 1,024 units and 60-degree box rotations about the
// box's centre, beside Bullet's convex sweep of a box (and its ray test for
// points) over a bounding-volume tree of the same polygons. Before timing,
// each kind checks that the two agree on where the trace stops; the share
// of agreeing cases is reported as "agree".
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "collision/CollisionModelLocal.h"
#include "framework/DeclFixture.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Math.h"
#include "library/math/Rotation.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

constexpr int GRID = 50;  // a floor slab and a block per cell: 5,000 brushes
constexpr float CELL = 128.0f;
constexpr float HALF = 16.0f;  // the box is 32 units wide and 64 high
constexpr float HALF_HEIGHT = 32.0f;
constexpr float MAX_LENGTH = 1024.0f;
constexpr float ANGLE = 60.0f;

const koMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
const koVec3 origin(0, 0, 0);

void AppendBox(std::string& out, float x0, float y0, float z0, float x1, float y1, float z1) {
    char buffer[1024];
    snprintf(buffer, sizeof(buffer),
             "{\nbrushDef3\n{\n"
             "( 1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/bench/wall\"\n"
             "( -1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/bench/wall\"\n"
             "( 0 1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/bench/wall\"\n"
             "( 0 -1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/bench/wall\"\n"
             "( 0 0 1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/bench/wall\"\n"
             "( 0 0 -1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/bench/wall\"\n"
             "}\n}\n",
             -x1, x0, -y1, y0, -z1, z0);
    out += buffer;
}

// Floor slabs meeting face to face with a block of varying size on each.
std::string MapText() {
    std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < GRID; i++) {
        for (int j = 0; j < GRID; j++) {
            const float x = i * CELL;
            const float y = j * CELL;
            AppendBox(text, x, y, -16, x + CELL, y + CELL, 0);
            const float h = 32.0f + static_cast<float>((i * 7 + j * 13) % 5) * 24.0f;
            AppendBox(text, x + 24, y + 24, 0, x + 72 + static_cast<float>(i % 3) * 8.0f, y + 72, h);
        }
    }
    text += "}\n";
    return text;
}

struct Case {
    koVec3 start;
    koVec3 end;   // translations
    koVec3 axis;  // rotations, about the start
    btTransform from;
    btTransform to;
};

struct BenchData {
    koTestServices* services = nullptr;
    koRealCVars* cvars = nullptr;
    koDeclTestFileSystem* fs = nullptr;
    std::unique_ptr<koMapFile> map;
    koTraceModel box;

    btTriangleMesh* mesh = nullptr;
    btBvhTriangleMeshShape* meshShape = nullptr;
    btDefaultCollisionConfiguration* config = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    btDbvtBroadphase* broadphase = nullptr;
    btCollisionWorld* world = nullptr;
    btCollisionObject* object = nullptr;
    btBoxShape* boxShape = nullptr;

    std::vector<Case> moves;
    std::vector<Case> turns;
};

btVector3 Bt(const koVec3& v) {
    return btVector3(v.x, v.y, v.z);
}

// Both engines' world: the collision model of the map, and a triangle mesh
// of the same polygons.
BenchData& Data() {
    static BenchData data;
    if (data.services != nullptr) {
        return data;
    }
    data.services = new koTestServices();
    koMath::Init();
    data.cvars = new koRealCVars();
    data.cvars->Start(true);
    data.fs = new koDeclTestFileSystem();
    fileSystem = koLib::fileSystem = data.fs;
    game = new koRecordingGame;
    data.fs->Put("materials/collision.mtr", "_tracemodel { }\n");
    declManagerLocal.Init();
    data.fs->Put("maps/tracebench.map", MapText());
    data.map.reset(new koMapFile);
    data.map->Parse("maps/tracebench.map");
    collisionModelManagerLocal.LoadMap(data.map.get(), true);
    data.services->common.printed.clear();
    data.box.SetupBox(koBounds(koVec3(-HALF, -HALF, -HALF_HEIGHT), koVec3(HALF, HALF, HALF_HEIGHT)));

    const koCollisionModelLocal* model = collisionModelManagerLocal.models[0];
    data.mesh = new btTriangleMesh(true, false);
    for (int t = 0; t < model->numTokens; t++) {
        const cm_polygon_s* p = model->polygonTable[t];
        if (p == nullptr || p->numEdges < 3) {
            continue;
        }
        const btVector3 a = Bt(model->vertices[model->EdgeStart(p->edges[0])].point);
        for (int i = 1; i + 1 < p->numEdges; i++) {
            data.mesh->addTriangle(a, Bt(model->vertices[model->EdgeStart(p->edges[i])].point),
                                   Bt(model->vertices[model->EdgeStart(p->edges[i + 1])].point));
        }
    }
    data.meshShape = new btBvhTriangleMeshShape(data.mesh, true);
    data.config = new btDefaultCollisionConfiguration();
    data.dispatcher = new btCollisionDispatcher(data.config);
    data.broadphase = new btDbvtBroadphase();
    data.world = new btCollisionWorld(data.dispatcher, data.broadphase, data.config);
    data.object = new btCollisionObject();
    data.object->setCollisionShape(data.meshShape);
    data.world->addCollisionObject(data.object);
    data.world->updateAabbs();
    data.boxShape = new btBoxShape(btVector3(HALF, HALF, HALF_HEIGHT));

    // Starts in the open above the map, where the box is not stuck.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> across(CELL, (GRID - 1) * CELL);
    std::uniform_real_distribution<float> height(HALF_HEIGHT + 8.0f, 260.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> reach(0.0f, MAX_LENGTH);
    while (data.moves.size() < 4096) {
        Case c;
        c.start.Set(across(random), across(random), height(random));
        if (collisionModelManagerLocal.Contents(c.start, &data.box, identity, CONTENTS_SOLID_BIT, nullptr,
                                                origin, identity) != 0) {
            continue;
        }
        koVec3 dir(unit(random), unit(random), unit(random));
        if (dir.Normalize() == 0.0f) {
            continue;
        }
        c.end = c.start + dir * reach(random);
        c.axis = dir;
        c.from.setIdentity();
        c.from.setOrigin(Bt(c.start));
        c.to.setIdentity();
        c.to.setOrigin(Bt(c.end));
        data.moves.push_back(c);

        // A turn of ANGLE degrees about the box's own centre; the rotation's
        // matrix turns row vectors, so Bullet gets its transpose.
        Case r = c;
        const koMat3 m = koRotation(origin, dir, ANGLE).ToMat3();
        r.to.setOrigin(Bt(c.start));
        r.to.setBasis(
            btMatrix3x3(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]));
        data.turns.push_back(r);
    }
    return data;
}

// Where each engine stops along the move, as a distance; ours keeps the
// 0.25 skin along the contact normal, which a slanted move stretches.
bool MoveAgrees(const trace_s& ours, float bulletFraction, float length, const koVec3& dir) {
    const bool oursHit = ours.fraction < 1.0f;
    const bool bulletHit = bulletFraction < 1.0f;
    if (!oursHit || !bulletHit) {
        // A hit within the skin of the end may be seen by one side only.
        const float gap = (1.0f - (oursHit ? ours.fraction : bulletFraction)) * length;
        return oursHit == bulletHit || gap < 1.0f;
    }
    const float cosine = std::fabs(dir * ours.contact.normal);
    const float skin = 0.25f / (cosine > 0.05f ? cosine : 0.05f);
    const float diff = (bulletFraction - ours.fraction) * length;
    return diff > -0.1f && diff < skin + 0.1f;
}

float BulletSweep(BenchData& data, const Case& c) {
    btCollisionWorld::ClosestConvexResultCallback hit(c.from.getOrigin(), c.to.getOrigin());
    data.world->convexSweepTest(data.boxShape, c.from, c.to, hit);
    return hit.hasHit() ? hit.m_closestHitFraction : 1.0f;
}

float BulletRay(BenchData& data, const Case& c) {
    btCollisionWorld::ClosestRayResultCallback hit(Bt(c.start), Bt(c.end));
    data.world->rayTest(Bt(c.start), Bt(c.end), hit);
    return hit.hasHit() ? hit.m_closestHitFraction : 1.0f;
}

trace_s Ours(BenchData& data, const Case& c, bool point) {
    trace_s t;
    collisionModelManagerLocal.Translation(&t, c.start, c.end, point ? nullptr : &data.box, identity,
                                           CONTENTS_SOLID_BIT, nullptr, origin, identity);
    return t;
}

trace_s OursTurn(BenchData& data, const Case& c) {
    trace_s t;
    collisionModelManagerLocal.Rotation(&t, c.start, koRotation(c.start, c.axis, ANGLE), &data.box, identity,
                                        CONTENTS_SOLID_BIT, nullptr, origin, identity);
    return t;
}

double MoveAgreement(BenchData& data, bool point) {
    int agree = 0;
    for (const Case& c : data.moves) {
        const float length = (c.end - c.start).Length();
        const float bullet = point ? BulletRay(data, c) : BulletSweep(data, c);
        agree += MoveAgrees(Ours(data, c, point), bullet, length, c.axis) ? 1 : 0;
    }
    return 100.0 * agree / static_cast<double>(data.moves.size());
}

// A turn agrees when both hit within a degree of each other or both miss;
// a contact our skin finds just before the end may be missed by Bullet.
double TurnAgreement(BenchData& data) {
    int agree = 0;
    for (const Case& c : data.turns) {
        const float ours = OursTurn(data, c).fraction;
        const float bullet = BulletSweep(data, c);
        const bool oursHit = ours < 1.0f;
        const bool bulletHit = bullet < 1.0f;
        if (oursHit && bulletHit) {
            agree += std::fabs(ours - bullet) * ANGLE <= 1.0f ? 1 : 0;
        } else {
            agree += (oursHit == bulletHit || (1.0f - (oursHit ? ours : bullet)) * ANGLE <= 1.0f) ? 1 : 0;
        }
    }
    return 100.0 * agree / static_cast<double>(data.turns.size());
}

void BM_BoxTranslation(benchmark::State& state) {
    BenchData& data = Data();
    state.counters["agree_pct"] = MoveAgreement(data, false);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ours(data, data.moves[i++ & 4095], false).fraction);
    }
}
BENCHMARK(BM_BoxTranslation)->Unit(benchmark::kMicrosecond);

void BM_BoxTranslationBullet(benchmark::State& state) {
    BenchData& data = Data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BulletSweep(data, data.moves[i++ & 4095]));
    }
}
BENCHMARK(BM_BoxTranslationBullet)->Unit(benchmark::kMicrosecond);

void BM_PointTranslation(benchmark::State& state) {
    BenchData& data = Data();
    state.counters["agree_pct"] = MoveAgreement(data, true);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ours(data, data.moves[i++ & 4095], true).fraction);
    }
}
BENCHMARK(BM_PointTranslation)->Unit(benchmark::kMicrosecond);

void BM_PointTranslationBullet(benchmark::State& state) {
    BenchData& data = Data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BulletRay(data, data.moves[i++ & 4095]));
    }
}
BENCHMARK(BM_PointTranslationBullet)->Unit(benchmark::kMicrosecond);

void BM_BoxRotation(benchmark::State& state) {
    BenchData& data = Data();
    state.counters["agree_pct"] = TurnAgreement(data);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OursTurn(data, data.turns[i++ & 4095]).fraction);
    }
}
BENCHMARK(BM_BoxRotation)->Unit(benchmark::kMicrosecond);

void BM_BoxRotationBullet(benchmark::State& state) {
    BenchData& data = Data();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BulletSweep(data, data.turns[i++ & 4095]));
    }
}
BENCHMARK(BM_BoxRotationBullet)->Unit(benchmark::kMicrosecond);

}  // namespace
