/*
 * Brings the renderer up for each test and keeps copies of the command lists it submits. SetUp
 * writes the test materials, starts the declarations and tr, and installs Record as the back end
 * executor; each list executed after that becomes one entry in Lists(), which a test reads once
 * its frame has ended. TearDown restores the previous executor before it shuts tr down.
 */
#ifndef TW_TESTS_RENDERER_RENDERSYSTEMFIXTURE_H
#define TW_TESTS_RENDERER_RENDERSYSTEMFIXTURE_H

// The render system started over the real declaration manager, with GL
// marked running but no context: frames, crops and 2D drawing run, and the
// command lists the back end would execute are recorded instead.

#include <cstring>
#include <string>
#include <vector>

#include "framework/DeclFixture.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/frontend/GuiModel.h"
#include "renderer/models/tr_trisurf.h"

// One executed command, with copies of what its record points at.
struct koRecordedCommand {
    renderCommandId_t id;
    setBufferCommand_t setBuffer;
    // Copied by value, so its numbers stay readable after the frame, while the pointers inside
    // still lead to the renderer's own memory.
    viewDef_s view;
    std::vector<drawSurf_s> surfaces;
    std::vector<std::vector<koDrawVert>> verts;
    std::vector<std::vector<int>> indexes;
};

class koRenderSystemTest : public koDeclTest {
protected:
    static std::vector<std::vector<koRecordedCommand>>& Lists() {
        static std::vector<std::vector<koRecordedCommand>> lists;
        return lists;
    }

    static void Record(const emptyCommand_t* cmds) {
        std::vector<koRecordedCommand> list;
        for (; cmds; cmds = cmds->next) {
            koRecordedCommand r = {};
            r.id = cmds->commandId;
            // The id tells which larger record the header belongs to, so it has to be checked
            // before the cast.
            if (r.id == CMD_SET_BUFFER) {
                r.setBuffer = *reinterpret_cast<const setBufferCommand_t*>(cmds);
            }
            if (r.id == CMD_DRAW_VIEW) {
                const viewDef_s* view = reinterpret_cast<const drawViewCommand_t*>(cmds)->viewDef;
                r.view = *view;
                for (int i = 0; i < view->numDrawSurfs; i++) {
                    const drawSurf_s* surf = view->drawSurfs[i];
                    r.surfaces.push_back(*surf);
                    // One entry is pushed per surface, so verts[i] and indexes[i] belong to
                    // surfaces[i]. The surface copy alone would still point at the original
                    // geometry.
                    r.verts.emplace_back(surf->geo->verts, surf->geo->verts + surf->geo->numVerts);
                    r.indexes.emplace_back(surf->geo->indexes, surf->geo->indexes + surf->geo->numIndexes);
                }
            }
            list.push_back(r);
        }
        Lists().push_back(list);
    }

    void SetUp() override {
        koDeclTest::SetUp();
        koMath::Init();
        // TearDown leaves the processor in place, so only the first test in the process creates
        // it.
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
        fs.Put("materials/test.mtr",
               "_default\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_default\n\t}\n}\n"
               "textures/a\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
               "textures/b\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_black\n\t}\n}\n"
               "textures/twosided\n{\n\ttwoSided\n\tdiffusemap\t_white\n}\n"
               "textures/deformed\n{\n\tdeform expand 1\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
               "lights/defaultPointLight\n{\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "textures/undrawn\n{\n}\n");
        Start();
        tr.Init();
        glConfig.isInitialized = true;
        R_InitFrameData();
        previous = R_SetBackEndExecutor(Record);
        // The lists are static and survive the fixture object; earlier tests' frames would
        // otherwise be counted.
        Lists().clear();
        services.common.Clear();
    }

    void TearDown() override {
        R_SetBackEndExecutor(previous);
        tr.Shutdown();
        std::memset(&glConfig, 0, sizeof(glConfig));
        koDeclTest::TearDown();
    }

    const koMaterial* Material(const char* name) { return decls.FindMaterial(name, false); }

    backEndExecutor_t previous = nullptr;
};

#endif
