// The optimiser's debug drawing ("dmap draw"): lines, points and triangles in
// a group's projected plane, drawn in immediate mode over the client's
// window while the compile runs. Each primitive is flushed to the front
// buffer at once, so the steps show as they happen; the GL state the back
// end relies on is saved around it and put back.
#include <initializer_list>

#include "framework/Common.h"
#include "renderer/RenderSystem.h"
#include "renderer/gl/GLDispatch.h"
#include "tools/mapcompiler/Optimize.h"

namespace {

class koGLOptDrawer : public koOptDrawHooks {
public:
    bool CanDraw() const override { return renderSystem != nullptr && renderSystem->IsOpenGLRunning(); }

    void Begin(int prim, float size, bool additive) override {
        const koBounds& region = dmapGlobals.drawRegion;
        // without a window, or with no region to fit to the window (a group
        // with no extent), the primitive is dropped
        drawing = CanDraw() && region[1].x > region[0].x && region[1].y > region[0].y;
        if (!drawing) {
            return;
        }
        gld.PushAttrib(GL_ALL_ATTRIB_BITS);
        gld.MatrixMode(GL_PROJECTION);
        gld.PushMatrix();
        gld.LoadIdentity();
        gld.Ortho(region[0].x, region[1].x, region[0].y, region[1].y, -1.0, 1.0);
        gld.MatrixMode(GL_MODELVIEW);
        gld.PushMatrix();
        gld.LoadIdentity();

        gld.Viewport(0, 0, renderSystem->GetScreenWidth(), renderSystem->GetScreenHeight());
        gld.DrawBuffer(GL_FRONT);
        for (GLenum cap : {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_TEXTURE_2D,
                           GL_ALPHA_TEST, GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB}) {
            gld.Disable(cap);
        }
        gld.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        gld.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (additive) {
            gld.Enable(GL_BLEND);
            gld.BlendFunc(GL_ONE, GL_ONE);
        } else {
            gld.Disable(GL_BLEND);
        }
        gld.PointSize(size);
        gld.LineWidth(size);

        static const GLenum modes[3] = {GL_LINES, GL_POINTS, GL_TRIANGLES};
        gld.Begin(prim >= 0 && prim < 3 ? modes[prim] : GL_LINES);
    }

    void Vertex(const koVec3& projected, const koVec3& color) override {
        if (!drawing) {
            return;
        }
        gld.Color3f(color.x, color.y, color.z);
        gld.Vertex2f(projected.x, projected.y);
    }

    void End() override {
        if (!drawing) {
            return;
        }
        gld.End();
        gld.Flush();
        gld.MatrixMode(GL_PROJECTION);
        gld.PopMatrix();
        gld.MatrixMode(GL_MODELVIEW);
        gld.PopMatrix();
        gld.PopAttrib();
        drawing = false;
    }

private:
    bool drawing = false;
};

koGLOptDrawer glOptDrawer;

}  // namespace

koOptDrawHooks* Dmap_GLOptDrawer() {
    return &glOptDrawer;
}
