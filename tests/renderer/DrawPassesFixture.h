/*
 * Builds small scenes in memory for the back end to draw. SetUp stores the material text and
 * points the global backEnd at this fixture's view, StartDecls then brings up images and
 * declarations, and after that AddQuad can look materials up by name. Each call to AddQuad appends
 * one surface and updates the view's list, so a test hands surfaces to a pass directly or lets the
 * view supply them. All surfaces share one entity and the view's scissor.
 */
#ifndef TW_TESTS_RENDERER_DRAWPASSESFIXTURE_H
#define TW_TESTS_RENDERER_DRAWPASSESFIXTURE_H

// Materials parsed by the declaration manager, and a view of quads drawn
// with them: the surfaces the back end's material passes walk. Each quad
// lies in clip space (identity matrices), so a test knows which pixels it
// covers.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/DeclFixture.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

inline const char* DrawPassesMaterials() {
    // Adjacent literals join into one text, so each entry ends in a newline to keep the materials
    // apart. In test/glsl the parm named absent is deliberately not a uniform of the program the
    // GL test supplies, which gives it location -1.
    return "test/opaque { { map _white } }\n"
           "test/red { { map _white\n color 1, 0, 0, 1 } }\n"
           "test/translucent { translucent { blend blend\n map _white } }\n"
           // alpha below its test, and alpha above it
           "test/perforated { { map _white\n alpha 0.3\n alphaTest 0.5 } }\n"
           "test/perforatedSolid { { map _white\n alphaTest 0.5 } }\n"
           "test/additiveBlack { { blend add\n map _white\n rgb 0 } }\n"
           "test/blendZeroAlpha { { blend blend\n map _white\n alpha 0 } }\n"
           "test/zeroOne { { blend gl_zero, gl_one\n map _white } }\n"
           "test/suppressed { suppressInSubview\n { map _white } }\n"
           "test/sky { portalSky\n { map _white } }\n"
           "test/mirror { mirror\n { map _white } }\n"
           "test/post { sort postProcess\n { blend blend\n map _currentRender } }\n"
           "test/postPlain { sort postProcess\n { blend add\n map _white } }\n"
           "test/inverse { { blend blend\n map _white\n inverseVertexColor\n color 0.5, 0.5, 0.5, 1 } }\n"
           "test/glass { translucent { blend blend\n map _white\n texgen glassWarp } }\n"
           "test/glow { { blend add\n map _white\n glowStage } }\n"
           "test/glsl { { glslProgram test/tint.fs\n shaderParm tint 0, 1, 0, 1\n shaderParm absent 1 } }\n";
}

// Declarations are not started in SetUp, so a derived fixture can open its GL context in between.
class koDrawPassesTest : public koDeclTest {
protected:
    // One quad with its own registers and its vertex block in system memory.
    struct quad_t {
        // The block, tri and surf below hold pointers into this same object, so a filled quad must
        // not be copied or moved.
        koDrawVert verts[4];
        int indexes[6] = {0, 2, 1, 0, 3, 2};  // clockwise, as the world is wound
        vertCache_s block = {};
        srfTriangles_s tri = {};
        std::vector<float> registers;
        drawSurf_s surf = {};
    };

    void SetUp() override {
        koDeclTest::SetUp();
        koMath::Init();
        fs.Put("materials/passes.mtr", DrawPassesMaterials());
        cvarSystem->SetCVarInteger("r_shaderLevel", 1);
        backEnd = {};
        // With identity matrices a vertex's position is its clip position: x = -0.5 lands at (-0.5
        // + 1) * 32 = pixel 16, and z = 0 gives depth 0.5.
        const int identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; i++) {
            view.projectionMatrix[i] = static_cast<float>(identity[i]);
            entity.modelMatrix[i] = static_cast<float>(identity[i]);
            entity.modelViewMatrix[i] = static_cast<float>(identity[i]);
            view.worldSpace.modelViewMatrix[i] = static_cast<float>(identity[i]);
        }
        // The bounds are inclusive, so 0 to 63 spans 64 pixels.
        view.viewport = {0, 0, 63, 63, 0, 1};
        view.scissor = {0, 0, 63, 63, 0, 1};
        entity.scissorRect = view.scissor;
        view.viewEntitys = &entity;
        backEnd.view = &view;
        backEnd.overbright = 1.0f;
    }

    // After the fixture's own GL (if any) is up.
    void StartDecls() {
        // Images come first because the materials name built-in ones such as _white.
        globalImages->Init();
        Start();
    }

    void TearDown() override {
        quads.clear();
        // Drops the global's pointer to view, which dies with this fixture.
        backEnd = {};
        globalImages->Shutdown();
        koDeclTest::TearDown();
    }

    // A quad covering x1..x2, y1..y2 of clip space at depth z, with texture
    // coordinates 0-1 across it.
    drawSurf_s* AddQuad(const char* materialName, float x1, float y1, float x2, float y2, float z = 0.0f) {
        const koMaterial* material = decls.FindMaterial(materialName, false);
        EXPECT_NE(material, nullptr) << materialName;
        // Held on the heap so that its address stays the same when quads grows.
        auto q = std::make_unique<quad_t>();
        // Each row is x, y, s, t, going counterclockwise from the lower left corner; the index
        // order reverses that winding.
        const float corners[4][4] = {{x1, y1, 0, 0}, {x2, y1, 1, 0}, {x2, y2, 1, 1}, {x1, y2, 0, 1}};
        for (int i = 0; i < 4; i++) {
            memset(&q->verts[i], 0, sizeof(koDrawVert));
            q->verts[i].position.Set(corners[i][0], corners[i][1], z);
            q->verts[i].texCoord.Set(corners[i][2], corners[i][3]);
            q->verts[i].normal.Set(0, 0, 1);
            memset(q->verts[i].color, 255, 4);
        }
        q->block.systemMemory = reinterpret_cast<unsigned char*>(q->verts);
        q->block.size = sizeof(q->verts);
        q->block.state = BLOCK_STATIC;
        q->tri.numVerts = 4;
        q->tri.verts = q->verts;
        q->tri.numIndexes = 6;
        q->tri.indexes = q->indexes;
        q->tri.vertexBlock = &q->block;
        // Sized before data() is taken for the surface, since a later resize could leave that
        // pointer dangling. A missing material gets no registers, and the test carries on after
        // the failed expectation.
        q->registers.resize(material ? material->GetNumRegisters() : 0);
        if (material) {
            // The first four parms are 1 and the other nine are 0. Registers are evaluated only
            // here, so later changes to a test's state don't reach them.
            float parms[13] = {1, 1, 1, 1};
            materialViewParms_t viewParms = {};
            material->EvaluateRegisters(q->registers.data(), parms, &viewParms);
        }
        q->surf.geo = &q->tri;
        q->surf.space = &entity;
        q->surf.material = material;
        // as the front end sorts them: each surface a little after the one before
        q->surf.sort = (material ? material->GetSort() : 0.0f) + 0.000001f * static_cast<float>(quads.size());
        q->surf.shaderRegisters = q->registers.data();
        q->surf.scissorRect = view.scissor;
        quads.push_back(std::move(q));
        surfaces.push_back(&quads.back()->surf);
        // Set again on every call because push_back may move the array. A test that clears
        // surfaces must also zero numDrawSurfs.
        view.drawSurfs = surfaces.data();
        view.numDrawSurfs = static_cast<int>(surfaces.size());
        return &quads.back()->surf;
    }

    bool Warned(const std::string& text) const {
        // Matches any part of a warning, so an empty text matches as soon as one warning exists.
        for (const std::string& w : services.common.warnings) {
            if (w.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    viewDef_s view = {};
    viewEntity_s entity = {};
    std::vector<std::unique_ptr<quad_t>> quads;
    // Borrowed pointers into quads, in the order added; they dangle once quads is cleared.
    std::vector<drawSurf_s*> surfaces;
};

#endif
