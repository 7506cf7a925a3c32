#ifndef TW_RENDERER_GUIMODEL_H
#define TW_RENDERER_GUIMODEL_H

// A frame's 2D drawing in the virtual 640 x 480 screen, batched into runs of
// one material and one colour, emitted as a 2D view of its own or onto
// surfaces of the view being built.

#include "library/List.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Vector.h"

class koMaterial;
class koDemoFile;

struct guiModelSurface_t {
    const koMaterial* material;
    float color[4];
    int firstVert;
    int numVerts;
    int firstIndex;
    int numIndexes;
};

class koGuiModel {
public:
    koGuiModel();

    void Clear();
    void WriteToDemo(koDemoFile* demo);
    void ReadFromDemo(koDemoFile* demo);

    void EmitToCurrentView(float modelMatrix[16], bool depthHack);
    void EmitFullScreen();

    void SetColor(float r, float g, float b, float a);
    void DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount, int indexCount,
                        const koMaterial* hShader, bool clip = true, float min_x = 0.0f, float min_y = 0.0f,
                        float max_x = 640.0f, float max_y = 480.0f);
    void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        const koMaterial* hShader);
    void DrawStretchTri(koVec2 p1, koVec2 p2, koVec2 p3, koVec2 t1, koVec2 t2, koVec2 t3,
                        const koMaterial* material);

    // For tests and the renderer's reports.
    int NumSurfaces() const { return surfaces.Num(); }
    const guiModelSurface_t& GetSurface(int i) const { return surfaces[i]; }
    const koList<koDrawVert>& Verts() const { return verts; }
    const koList<int>& Indexes() const { return indexes; }

private:
    void AdvanceSurf();
    void EmitSurface(guiModelSurface_t* surf, float modelMatrix[16], float modelViewMatrix[16],
                     bool depthHack);
    void SetMaterial(const koMaterial* material);

    guiModelSurface_t* surf;
    koList<guiModelSurface_t> surfaces;
    koList<int> indexes;
    koList<koDrawVert> verts;
};

#endif
