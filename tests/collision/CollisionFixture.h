#ifndef TW_TESTS_COLLISION_COLLISIONFIXTURE_H
#define TW_TESTS_COLLISION_COLLISIONFIXTURE_H

// The collision model manager over the real declaration manager, with the
// project's collision materials and the fixtures of tests/data/collision in
// the test file system.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "collision/CollisionModelLocal.h"
#include "framework/DeclFixture.h"
#include "library/geometry/MapFile.h"
#include "library/math/Math.h"

class koCollisionTest : public koDeclTest {
protected:
    koCollisionModelManagerLocal& cm = collisionModelManagerLocal;

    void SetUp() override {
        koMath::Init();
        koDeclTest::SetUp();
        fs.Put("materials/collision.mtr", Disk(std::string(TW_SOURCE_DIR) + "/base/materials/collision.mtr"));
        fs.Put("materials/test.mtr", Fixture("materials/test.mtr"));
        Start();
    }
    void TearDown() override {
        cm.FreeMap(nullptr);
        koDeclTest::TearDown();
    }

    static std::string Disk(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string Fixture(const std::string& name) {
        return Disk(std::string(TW_TEST_DATA_DIR) + "/collision/" + name);
    }
    // Puts a fixture into the file system under the same relative path.
    void PutFixture(const std::string& name) { fs.Put(name, Fixture(name)); }

    std::unique_ptr<koMapFile> ParseMap(const std::string& path) {
        std::unique_ptr<koMapFile> map(new koMapFile);
        EXPECT_TRUE(map->Parse(path.c_str())) << path;
        return map;
    }

    // A map source of axis-aligned boxes, one entity per group.
    static std::string Box(const float mins[3], const float maxs[3],
                           const char* material = "textures/test/wall") {
        std::ostringstream s;
        s << "{\nbrushDef3\n{\n";
        const float planes[6][4] = {{1, 0, 0, -maxs[0]}, {-1, 0, 0, mins[0]}, {0, 1, 0, -maxs[1]},
                                    {0, -1, 0, mins[1]}, {0, 0, 1, -maxs[2]}, {0, 0, -1, mins[2]}};
        for (const auto& p : planes) {
            s << "( " << p[0] << " " << p[1] << " " << p[2] << " " << p[3]
              << " ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"" << material << "\"\n";
        }
        s << "}\n}\n";
        return s.str();
    }

    std::string Printed() const { return services.common.printed; }
};

#endif
