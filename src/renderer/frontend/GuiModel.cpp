/*
 * Collects 2D drawing into shared vertex and index arrays, cut into runs that each have one
 * material and colour. The last run is the open one, and surf points at it; the draw calls append
 * to it, and a change of material or colour opens another once it holds vertices. Clear or
 * ReadFromDemo must come before any drawing, because the constructor opens no run. Emitting copies
 * each run into frame memory and adds it to a view, either the current one or a new 640 by 480
 * one. Indexes count from the first vertex of their own run, not from the start of the array.
 */
#include "renderer/frontend/GuiModel.h"

#include <cstring>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DemoFile.h"
#include "renderer/Material.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

// Demo records beyond these counts are refused, so a damaged file cannot ask
// for huge allocations.
static const int MAX_DEMO_GUI_VERTS = 1 << 18;
static const int MAX_DEMO_GUI_SURFACES = 1 << 16;

koGuiModel::koGuiModel() {
    surf = nullptr;
    surfaces.SetGranularity(16);
    indexes.SetGranularity(1000);
    verts.SetGranularity(1000);
}

void koGuiModel::Clear() {
    // The surface count must be zero before AdvanceSurf runs, so that it starts from white and the
    // default material instead of copying the previous run.
    surfaces.SetNum(0, false);
    indexes.SetNum(0, false);
    verts.SetNum(0, false);
    AdvanceSurf();
}

// Opens an empty run at the current ends of both arrays: with 8 vertices and 12 indexes stored, it
// gets firstVert 8 and firstIndex 12. It inherits colour and material, so a caller changes just
// the one that differs.
void koGuiModel::AdvanceSurf() {
    guiModelSurface_t s;
    if (surfaces.Num()) {
        s.color[0] = surf->color[0];
        s.color[1] = surf->color[1];
        s.color[2] = surf->color[2];
        s.color[3] = surf->color[3];
        s.material = surf->material;
    } else {
        s.color[0] = s.color[1] = s.color[2] = s.color[3] = 1.0f;
        s.material = tr.defaultMaterial;
    }
    s.numIndexes = 0;
    s.firstIndex = indexes.Num();
    s.numVerts = 0;
    s.firstVert = verts.Num();
    surfaces.Append(s);
    // Append may move the list's storage, so surf is taken anew; the old run's values were copied
    // out before that.
    surf = &surfaces[surfaces.Num() - 1];
}

// The field order here is the file format, and ReadFromDemo must follow it step by step. Surfaces
// come last so that the reader can check their ranges against arrays it already has.
void koGuiModel::WriteToDemo(koDemoFile* demo) {
    demo->WriteInt(verts.Num());
    for (int i = 0; i < verts.Num(); i++) {
        const koDrawVert& v = verts[i];
        demo->WriteVec3(v.position);
        demo->WriteVec2(v.texCoord);
        demo->WriteVec3(v.normal);
        demo->WriteVec3(v.tangents[0]);
        demo->WriteVec3(v.tangents[1]);
        for (int c = 0; c < 4; c++) {
            demo->WriteUnsignedChar(v.color[c]);
        }
    }
    demo->WriteInt(indexes.Num());
    for (int i = 0; i < indexes.Num(); i++) {
        demo->WriteInt(indexes[i]);
    }
    demo->WriteInt(surfaces.Num());
    for (int i = 0; i < surfaces.Num(); i++) {
        const guiModelSurface_t& s = surfaces[i];
        demo->WriteInt(0);  // reserved
        demo->WriteFloat(s.color[0]);
        demo->WriteFloat(s.color[1]);
        demo->WriteFloat(s.color[2]);
        demo->WriteFloat(s.color[3]);
        demo->WriteInt(s.firstVert);
        demo->WriteInt(s.numVerts);
        demo->WriteInt(s.firstIndex);
        demo->WriteInt(s.numIndexes);
        demo->WriteHashString(s.material ? s.material->GetName() : "");
    }
}

// Once good turns false, the short-circuit tests skip all further reads, and the partly filled
// arrays are discarded at the end. A record is therefore taken whole or not at all.
void koGuiModel::ReadFromDemo(koDemoFile* demo) {
    int count = 0;
    bool good = demo->ReadInt(count) == 4 && count >= 0 && count <= MAX_DEMO_GUI_VERTS;
    if (good) {
        verts.SetNum(count, false);
        for (int i = 0; i < count && good; i++) {
            koDrawVert& v = verts[i];
            v = koDrawVert{};
            good = demo->ReadVec3(v.position) > 0 && demo->ReadVec2(v.texCoord) > 0 &&
                   demo->ReadVec3(v.normal) > 0 && demo->ReadVec3(v.tangents[0]) > 0 &&
                   demo->ReadVec3(v.tangents[1]) > 0;
            for (int c = 0; c < 4 && good; c++) {
                good = demo->ReadUnsignedChar(v.color[c]) == 1;
            }
        }
    }
    // Allows three indexes for each vertex of the largest permitted model, which is 786432.
    good = good && demo->ReadInt(count) == 4 && count >= 0 && count <= MAX_DEMO_GUI_VERTS * 3;
    if (good) {
        indexes.SetNum(count, false);
        for (int i = 0; i < count && good; i++) {
            good = demo->ReadInt(indexes[i]) == 4;
        }
    }
    good = good && demo->ReadInt(count) == 4 && count >= 0 && count <= MAX_DEMO_GUI_SURFACES;
    if (good) {
        surfaces.SetNum(count, false);
        for (int i = 0; i < count && good; i++) {
            guiModelSurface_t& s = surfaces[i];
            int reserved;
            good = demo->ReadInt(reserved) == 4 && demo->ReadFloat(s.color[0]) == 4 &&
                   demo->ReadFloat(s.color[1]) == 4 && demo->ReadFloat(s.color[2]) == 4 &&
                   demo->ReadFloat(s.color[3]) == 4 && demo->ReadInt(s.firstVert) == 4 &&
                   demo->ReadInt(s.numVerts) == 4 && demo->ReadInt(s.firstIndex) == 4 &&
                   demo->ReadInt(s.numIndexes) == 4;
            // every run must lie inside the arrays read, and every index of
            // it must name a vertex of its own run
            good = good && s.firstVert >= 0 && s.numVerts >= 0 && s.firstVert <= verts.Num() &&
                   s.numVerts <= verts.Num() - s.firstVert && s.firstIndex >= 0 && s.numIndexes >= 0 &&
                   s.firstIndex <= indexes.Num() && s.numIndexes <= indexes.Num() - s.firstIndex;
            // Runs after the range check, so firstIndex + j stays inside the array. That check
            // subtracts instead of adding, so large values from the file cannot overflow it. In a
            // run of 4 vertices, indexes 0 to 3 pass and 4 fails.
            for (int j = 0; j < s.numIndexes && good; j++) {
                const int index = indexes[s.firstIndex + j];
                good = index >= 0 && index < s.numVerts;
            }
            const char* name = good ? demo->ReadHashString() : nullptr;
            good = good && name != nullptr;
            s.material = good ? declManager->FindMaterial(name) : nullptr;
        }
    }
    if (!good) {
        Clear();
        common->Warning(
            "koGuiModel::ReadFromDemo: bad GUI model record; the 2D drawing of this frame is dropped");
        return;
    }
    // A valid record may hold no surfaces, but surf must still point at an open run.
    if (surfaces.Num() == 0) {
        AdvanceSurf();
    }
    // The last run read becomes the open one, so later drawing with the same material and colour
    // extends it.
    surf = &surfaces[surfaces.Num() - 1];
}

// Turns one run into a draw surface of tr.viewDef, which must be set. Vertices and indexes are
// copied to frame memory, so the model can be cleared or refilled while the frame still uses them.
// Indexes need no change in the copy: in a run with firstVert 8, index 0 names verts[8], which
// becomes vertex 0.
void koGuiModel::EmitSurface(guiModelSurface_t* s, float modelMatrix[16], float modelViewMatrix[16],
                             bool depthHack) {
    // The open run may have been started without anything drawn into it.
    if (s->numVerts == 0) {
        return;
    }

    srfTriangles_s* tri = static_cast<srfTriangles_s*>(R_ClearedFrameAlloc(sizeof(*tri)));
    tri->numIndexes = s->numIndexes;
    tri->numVerts = s->numVerts;
    tri->indexes =
        static_cast<int*>(R_FrameAlloc(tri->numIndexes * static_cast<int>(sizeof(tri->indexes[0]))));
    std::memcpy(tri->indexes, &indexes[s->firstIndex], tri->numIndexes * sizeof(tri->indexes[0]));
    tri->verts =
        static_cast<koDrawVert*>(R_FrameAlloc(tri->numVerts * static_cast<int>(sizeof(tri->verts[0]))));
    std::memcpy(tri->verts, &verts[s->firstVert], tri->numVerts * sizeof(tri->verts[0]));

    tri->vertexBlock =
        vertexCache.AllocFrameTemp(tri->verts, tri->numVerts * static_cast<int>(sizeof(tri->verts[0])));
    // Without a vertex cache block the run is left out of the view, and the other runs still go
    // through.
    if (!tri->vertexBlock) {
        return;
    }

    renderEntity_s renderEntity;
    std::memset(&renderEntity, 0, sizeof(renderEntity));
    // The run's colour travels as the first four shader parameters, separate from the colours
    // stored in the vertices.
    renderEntity.shaderParms[0] = s->color[0];
    renderEntity.shaderParms[1] = s->color[1];
    renderEntity.shaderParms[2] = s->color[2];
    renderEntity.shaderParms[3] = s->color[3];

    viewEntity_s* guiSpace = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(*guiSpace)));
    std::memcpy(guiSpace->modelMatrix, modelMatrix, sizeof(guiSpace->modelMatrix));
    std::memcpy(guiSpace->modelViewMatrix, modelViewMatrix, sizeof(guiSpace->modelViewMatrix));
    guiSpace->weaponDepthHack = depthHack;

    R_AddDrawSurf(tri, guiSpace, &renderEntity, s->material, tr.viewDef->scissor);
}

void koGuiModel::EmitToCurrentView(float modelMatrix[16], bool depthHack) {
    if (!tr.viewDef) {
        return;
    }
    float modelViewMatrix[16];
    // All runs share one transform, so the product is formed once, outside the loop.
    myGlMultMatrix(modelMatrix, tr.viewDef->worldSpace.modelViewMatrix, modelViewMatrix);
    for (int i = 0; i < surfaces.Num(); i++) {
        EmitSurface(&surfaces[i], modelMatrix, modelViewMatrix, depthHack);
    }
}

// Builds a separate 2D view, emits the runs into it and queues it for drawing. It reads
// surfaces[0], so a run must already exist.
void koGuiModel::EmitFullScreen() {
    // A draw call opens a further run only when the current one has vertices, so an empty first
    // run means nothing was drawn.
    if (surfaces[0].numVerts == 0) {
        return;
    }

    viewDef_s* viewDef = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(*viewDef)));
    viewDef->renderView.x = 0;
    viewDef->renderView.y = 0;
    viewDef->renderView.width = 640;
    viewDef->renderView.height = 480;

    if (tr.currentRenderCrop > 0 || (!tr.boundRenderTexture && !tr.useUIViewportFor2D)) {
        tr.RenderViewToViewport(&viewDef->renderView, &viewDef->viewport);
        // The scissor is relative to the viewport and both corners are inclusive: a viewport from
        // x 100 to 739 gives a scissor from 0 to 639.
        viewDef->scissor.x1 = 0;
        viewDef->scissor.y1 = 0;
        viewDef->scissor.x2 = viewDef->viewport.x2 - viewDef->viewport.x1;
        viewDef->scissor.y2 = viewDef->viewport.y2 - viewDef->viewport.y1;
    } else if (tr.boundRenderTexture) {
        int w = 0;
        int h = 0;
        R_RenderTextureSize(tr.boundRenderTexture, w, h);
        // The last pixel is the size less one, so a width of 256 gives 255. Sizes below 1 count as
        // 1, which keeps the corner from going negative.
        const short x2 = static_cast<short>((w > 1 ? w : 1) - 1);
        const short y2 = static_cast<short>((h > 1 ? h : 1) - 1);
        viewDef->viewport.x1 = viewDef->viewport.y1 = 0;
        viewDef->viewport.x2 = x2;
        viewDef->viewport.y2 = y2;
        viewDef->scissor = viewDef->viewport;
    } else {
        // The four values are used as x, y, width and height, with y flipped against the window
        // height. For a height of 1080, y 100 and height 600, the viewport runs from 380 to 979
        // and the scissor from 0 to 599.
        const int* ui = glConfig.uiViewport;
        viewDef->viewport.x1 = static_cast<short>(ui[0]);
        viewDef->viewport.y1 = static_cast<short>(glConfig.vidHeight - (ui[1] + ui[3]));
        viewDef->viewport.x2 = static_cast<short>(ui[0] + ui[2] - 1);
        viewDef->viewport.y2 = static_cast<short>(glConfig.vidHeight - ui[1] - 1);
        viewDef->scissor.x1 = 0;
        viewDef->scissor.y1 = 0;
        viewDef->scissor.x2 = static_cast<short>(ui[2] - 1);
        viewDef->scissor.y2 = static_cast<short>(ui[3] - 1);
    }

    viewDef->floatTime = tr.frameTimeSeconds;

    // Maps the virtual screen to clip space with y pointing down: x 0 and 640 become -1 and 1, y 0
    // and 480 become 1 and -1. The entries not set here are zero from the cleared allocation.
    viewDef->projectionMatrix[0] = 2.0f / 640.0f;
    viewDef->projectionMatrix[5] = -2.0f / 480.0f;
    viewDef->projectionMatrix[10] = -2.0f;
    viewDef->projectionMatrix[12] = -1.0f;
    viewDef->projectionMatrix[13] = 1.0f;
    viewDef->projectionMatrix[14] = -1.0f;
    viewDef->projectionMatrix[15] = 1.0f;

    viewDef->worldSpace.modelViewMatrix[0] = 1.0f;
    viewDef->worldSpace.modelViewMatrix[5] = 1.0f;
    viewDef->worldSpace.modelViewMatrix[10] = 1.0f;
    viewDef->worldSpace.modelViewMatrix[15] = 1.0f;

    // Room for one entry per run, taken before the loop that adds them.
    viewDef->maxDrawSurfs = surfaces.Num();
    viewDef->drawSurfs = static_cast<drawSurf_s**>(
        R_FrameAlloc(viewDef->maxDrawSurfs * static_cast<int>(sizeof(drawSurf_s*))));
    viewDef->numDrawSurfs = 0;

    viewDef_s* oldViewDef = tr.viewDef;
    // EmitSurface takes its scissor from tr.viewDef, so the new view stands in while the runs are
    // added. The previous one is put back afterwards, so a view under construction is not lost.
    tr.viewDef = viewDef;
    for (int i = 0; i < surfaces.Num(); i++) {
        EmitSurface(&surfaces[i], viewDef->worldSpace.modelMatrix, viewDef->worldSpace.modelViewMatrix,
                    false);
    }
    tr.viewDef = oldViewDef;

    R_AddDrawViewCmd(viewDef);
}

// An unchanged colour keeps the batch going. A new colour closes a run that has vertices, as they
// were drawn with the old one, while an empty run is simply recoloured, which avoids leaving empty
// runs behind.
void koGuiModel::SetColor(float r, float g, float b, float a) {
    if (!glConfig.isInitialized) {
        return;
    }
    if (r == surf->color[0] && g == surf->color[1] && b == surf->color[2] && a == surf->color[3]) {
        return;
    }
    if (surf->numVerts) {
        AdvanceSurf();
    }
    surf->color[0] = r;
    surf->color[1] = g;
    surf->color[2] = b;
    surf->color[3] = a;
}

// Splits runs in the same way as SetColor, and the colour carries over into the new run. The
// material is dereferenced, so the draw calls test it for null before they come here.
void koGuiModel::SetMaterial(const koMaterial* material) {
    if (material == surf->material) {
        return;
    }
    if (surf->numVerts) {
        AdvanceSurf();
    }
    material->EnsureNotPurged();
    surf->material = material;
}

// Without clip, the vertices are copied as given and stay shared between triangles. With clip,
// each triangle gets three vertices of its own, and one or two leftover indexes are ignored, so 7
// indexes give two triangles.
void koGuiModel::DrawStretchPic(const koDrawVert* dverts, const int* dindexes, int vertCount, int indexCount,
                                const koMaterial* hShader, bool clip, float, float, float, float) {
    if (!glConfig.isInitialized || !dverts || !dindexes || !vertCount || !indexCount || !hShader) {
        return;
    }
    if (vertCount < 0 || indexCount < 0) {
        return;
    }
    // May open a new run and so move surf->firstVert, which is why it comes before the offsets are
    // worked out.
    SetMaterial(hShader);

    if (!clip) {
        const int numVerts = verts.Num();
        const int numIndexes = indexes.Num();
        verts.SetNum(numVerts + vertCount, false);
        std::memcpy(&verts[numVerts], dverts, vertCount * sizeof(verts[0]));
        indexes.SetNum(numIndexes + indexCount, false);
        // Shifts the caller's indexes past what the run already holds. If the run starts at vertex
        // 8 and the array holds 12, base is 4 and an incoming index 2 is stored as 6.
        const int base = numVerts - surf->firstVert;
        for (int i = 0; i < indexCount; i++) {
            indexes[numIndexes + i] = base + dindexes[i];
        }
        surf->numIndexes += indexCount;
        surf->numVerts += vertCount;
        return;
    }

    // Each triangle gets vertices of its own, carrying only position and
    // texture coordinates; the clip rectangle is left to the viewport.
    for (int j = 0; j + 2 < indexCount; j += 3) {
        const int numVerts = verts.Num();
        for (int k = 0; k < 3; k++) {
            const int index = dindexes[j + k];
            if (index < 0 || index >= vertCount) {
                return;
            }
            koDrawVert v = {};
            v.position = dverts[index].position;
            v.texCoord = dverts[index].texCoord;
            v.normal.Set(0.0f, 0.0f, 1.0f);
            v.tangents[0].Set(1.0f, 0.0f, 0.0f);
            v.tangents[1].Set(0.0f, 1.0f, 0.0f);
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
            verts.Append(v);
        }
        for (int k = 0; k < 3; k++) {
            // The three new vertices in order, counted from the start of the run: with 20 stored
            // before them and firstVert 8, the indexes are 12, 13 and 14.
            indexes.Append(numVerts + k - surf->firstVert);
        }
        surf->numIndexes += 3;
        surf->numVerts += 3;
    }
}

// Trims the rectangle to the 640 by 480 screen and moves the texture coordinates in proportion, so
// the visible part looks the same as it would untrimmed. The result goes to the other overload as
// a quad.
void koGuiModel::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                const koMaterial* hShader) {
    if (!glConfig.isInitialized || !hShader) {
        return;
    }

    // The texture edge moves before w shrinks, since the share cut off is measured against the old
    // width. With x -10, w 40 and s from 0 to 1, s1 becomes 0.25, w 30 and x 0.
    if (x < 0) {
        s1 += (s2 - s1) * -x / w;
        w += x;
        x = 0;
    }
    if (y < 0) {
        t1 += (t2 - t1) * -y / h;
        h += y;
        y = 0;
    }
    // The same from the far side: with x 620, w 40 and s from 0 to 1, 20 units stick out, so s2
    // becomes 0.5 and w 20.
    if (x + w > 640) {
        s2 -= (s2 - s1) * (x + w - 640) / w;
        w = 640 - x;
    }
    if (y + h > 480) {
        t2 -= (t2 - t1) * (y + h - 480) / h;
        h = 480 - y;
    }
    // A rectangle wholly off the screen ends up with no width or height after the trimming and is
    // dropped here.
    if (w <= 0 || h <= 0) {
        return;
    }

    koDrawVert quad[4];
    // Corners run from the top left through top right and bottom right to bottom left, the order
    // that quadIndexes relies on.
    const float corners[4][4] = {
        {x, y, s1, t1}, {x + w, y, s2, t1}, {x + w, y + h, s2, t2}, {x, y + h, s1, t2}};
    for (int i = 0; i < 4; i++) {
        quad[i] = koDrawVert{};
        quad[i].position.Set(corners[i][0], corners[i][1], 0.0f);
        quad[i].texCoord.Set(corners[i][2], corners[i][3]);
        quad[i].normal.Set(0.0f, 0.0f, 1.0f);
        quad[i].tangents[0].Set(1.0f, 0.0f, 0.0f);
        quad[i].tangents[1].Set(0.0f, 1.0f, 0.0f);
        quad[i].color[0] = quad[i].color[1] = quad[i].color[2] = quad[i].color[3] = 255;
    }
    static const int quadIndexes[6] = {3, 0, 2, 2, 0, 1};
    // Already trimmed, so it takes the unclipped path, where the two triangles share four vertices
    // instead of using six.
    DrawStretchPic(quad, quadIndexes, 4, 6, hShader, false);
}

// Adds one triangle to the run of its material. Unlike the rectangle version, it does not trim to
// the screen.
void koGuiModel::DrawStretchTri(koVec2 p1, koVec2 p2, koVec2 p3, koVec2 t1, koVec2 t2, koVec2 t3,
                                const koMaterial* material) {
    if (!glConfig.isInitialized || !material) {
        return;
    }
    SetMaterial(material);

    const koVec2* points[3] = {&p1, &p2, &p3};
    const koVec2* coords[3] = {&t1, &t2, &t3};
    // Read after SetMaterial, so that it and surf->firstVert belong to the same run.
    const int first = verts.Num();
    for (int i = 0; i < 3; i++) {
        koDrawVert v = {};
        v.position.Set(points[i]->x, points[i]->y, 0.0f);
        v.texCoord = *coords[i];
        v.normal.Set(0.0f, 0.0f, 1.0f);
        v.tangents[0].Set(1.0f, 0.0f, 0.0f);
        v.tangents[1].Set(0.0f, 1.0f, 0.0f);
        verts.Append(v);
    }
    // Swapping the first two corners reverses the winding of the points as passed. With first 12
    // and firstVert 8, the stored indexes are 5, 4 and 6.
    static const int triIndexes[3] = {1, 0, 2};
    for (int i = 0; i < 3; i++) {
        indexes.Append(first - surf->firstVert + triIndexes[i]);
    }
    surf->numIndexes += 3;
    surf->numVerts += 3;
}
