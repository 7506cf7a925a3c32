// Skinning a generated character every frame: a 20,000-vertex md5mesh with
// four weights per vertex over 70 joints, instantiated into its cached
// snapshot, against the bound of moving its bytes: a memcpy of what one
// skinning pass reads and writes (24 bytes per weight, a 64-byte vertex) in
// the same binary. Counters: verts/s and bytes/s.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/DeclFixture.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_md5.h"
#include "renderer/models/tr_trisurf.h"

namespace {

constexpr int COLUMNS = 100;
constexpr int ROWS = 200;
constexpr int VERTS = COLUMNS * ROWS;
constexpr int WEIGHTS_PER_VERT = 4;
constexpr int WEIGHTS = VERTS * WEIGHTS_PER_VERT;
constexpr int JOINTS = 70;
// 80,000 weights * 24 + 20,000 vertices * 64 = 1,920,000 + 1,280,000 = 3,200,000 bytes.
constexpr double BYTES_PER_PASS = static_cast<double>(WEIGHTS) * 24 + static_cast<double>(VERTS) * 64;

// Ignores the commands it is handed, so the front end can run with nothing drawn.
void NoBackEnd(const emptyCommand_t*) {}

// A chain of joints up a sheet of vertices; each vertex is bound to four
// neighbouring joints.
std::string Character() {
    std::ostringstream s;
    s << "MD5Version 10\ncommandline \"\"\nnumJoints " << JOINTS << "\nnumMeshes 1\njoints {\n";
    for (int j = 0; j < JOINTS; j++) {
        // The second number is the parent: joint 0 gets -1 and is the root, and each later joint
        // hangs from the one before it. The last joint, 69, sits at height 138.
        s << "\"joint" << j << "\" " << j - 1 << " ( 0 0 " << j * 2 << " ) ( 0 0 0 )\n";
    }
    s << "}\nmesh {\nshader \"textures/skin\"\nnumverts " << VERTS << "\n";
    for (int v = 0; v < VERTS; v++) {
        // After the texture coordinates come the first weight and the weight count. Vertex 3 owns
        // weights 12 to 15, which must match the numbering in the weight loop below.
        s << "vert " << v << " ( " << (v % COLUMNS) / float(COLUMNS) << " " << (v / COLUMNS) / float(ROWS)
          << " ) " << v * WEIGHTS_PER_VERT << " " << WEIGHTS_PER_VERT << "\n";
    }
    const int tris = (COLUMNS - 1) * (ROWS - 1) * 2;
    s << "numtris " << tris << "\n";
    int t = 0;
    for (int y = 0; y + 1 < ROWS; y++) {
        for (int x = 0; x + 1 < COLUMNS; x++) {
            // a is the quad's corner, a + 1 its neighbour in the row and a + COLUMNS the vertex
            // one row up. The first quad gives triangles 0 100 1 and 1 100 101, which share the
            // edge from 1 to 100.
            const int a = y * COLUMNS + x;
            s << "tri " << t++ << " " << a << " " << a + COLUMNS << " " << a + 1 << "\n";
            s << "tri " << t++ << " " << a + 1 << " " << a + COLUMNS << " " << a + COLUMNS + 1 << "\n";
        }
    }
    s << "numweights " << WEIGHTS << "\n";
    // The four biases add up to 1, so the weighted positions form an average and are not scaled.
    static const float biases[WEIGHTS_PER_VERT] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (int v = 0; v < VERTS; v++) {
        const int row = v / COLUMNS;
        for (int k = 0; k < WEIGHTS_PER_VERT; k++) {
            // Integer division spreads the 200 rows over the 70 joints: row 100 starts at joint 35
            // and uses 35 to 38. The modulo keeps the top rows in range: row 199 starts at 69 and
            // wraps to 69, 0, 1, 2.
            const int joint = (row * JOINTS / ROWS + k) % JOINTS;
            s << "weight " << v * WEIGHTS_PER_VERT + k << " " << joint << " " << biases[k] << " ( "
              << (v % COLUMNS) * 0.5f << " " << k * 0.25f << " " << (row % 3) * 0.5f << " )\n";
        }
    }
    s << "}\n";
    return s.str();
}

struct benchEnv_t {
    koTestServices services;
    koRealCVars cvars;
    koDeclTestFileSystem fs;
    koRenderModelMD5* model = nullptr;
    std::vector<koJointMat> joints;

    // Each step relies on those before it: the material file is stored before the declaration
    // manager starts, and the renderer, its frame data and the back-end executor are set up before
    // the model is loaded. The material file declares textures/skin because the mesh names it as
    // its shader.
    benchEnv_t() {
        koMath::Init();
        koSIMD::Init();
        fileSystem = koLib::fileSystem = &fs;
        cvars.Start(true);
        com_editors = 0;
        fs.Put("materials/bench.mtr",
               "_default\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_default\n\t}\n}\n"
               "textures/skin\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n");
        declManagerLocal.Init();
        tr.Init();
        glConfig.isInitialized = true;
        R_InitFrameData();
        R_SetBackEndExecutor(NoBackEnd);
        fs.Put("models/character.md5mesh", Character());
        model = new koRenderModelMD5;
        model->InitFromFile("models/character.md5mesh");
        // Stops the run if the character did not load as written; otherwise the timings would
        // belong to some other mesh.
        if (model->IsDefaultModel() || model->NumJoints() != JOINTS) {
            std::abort();
        }
        // a pose with every joint turned a little
        joints.resize(JOINTS);
        for (int j = 0; j < JOINTS; j++) {
            const float a = 0.01f * j;
            // A turn of 0.01 * j radians about the z axis: none for joint 0, 0.69 for joint 69.
            joints[j].SetRotation(koMat3(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1));
            joints[j].SetTranslation(koVec3(0.1f * j, 0, 2.0f * j));
        }
    }
};

// Built on the first call and then shared. The copy benchmark never calls this, so running it
// alone skips the whole setup.
benchEnv_t& Env() {
    static benchEnv_t env;
    return env;
}

void BM_Md5CachedSnapshot(benchmark::State& state) {
    benchEnv_t& env = Env();
    renderEntity_s ent = {};
    ent.axis.Identity();
    ent.numJoints = JOINTS;
    // The entity only points at the pose held in the static environment, which outlives it.
    ent.joints = env.joints.data();
    // The first call has no snapshot to reuse, so it is made here, before timing. The loop then
    // hands the snapshot back in and keeps whatever pointer is returned.
    koRenderModel* snapshot = env.model->InstantiateDynamicModel(&ent, nullptr, nullptr);
    for (auto _ : state) {
        snapshot = env.model->InstantiateDynamicModel(&ent, nullptr, snapshot);
        benchmark::DoNotOptimize(snapshot->Surface(0)->geometry->verts);
        benchmark::ClobberMemory();
        std::memset(&frontEndCounters, 0, sizeof(frontEndCounters));  // as each frame starts
    }
    delete snapshot;
    // The harness multiplies the value by the iterations and divides by the time: a pass of 100
    // microseconds gives 200 million verts/s.
    state.counters["verts/s"] = benchmark::Counter(VERTS, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/s"] =
        benchmark::Counter(BYTES_PER_PASS, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Md5CachedSnapshot)->Unit(benchmark::kMicrosecond);

// The same bytes moved with memcpy: the bound skinning is measured against.
void BM_Md5CopyBound(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(BYTES_PER_PASS);
    // Both buffers are filled on construction, so their memory is first touched before the timing
    // starts.
    std::vector<char> src(bytes, 1);
    std::vector<char> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["verts/s"] = benchmark::Counter(VERTS, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/s"] =
        benchmark::Counter(BYTES_PER_PASS, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Md5CopyBound)->Unit(benchmark::kMicrosecond);

}  // namespace
