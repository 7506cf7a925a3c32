/*
 * Stands in for what the map compiler asks of materials, models and the game module, and builds
 * small maps straight into the compiler's globals. A test calls MakeEntities first, adds brushes
 * with AddSolid, AddBrush or HollowRoom, and then BuildTree turns one entity's brushes into a tree
 * with portals and filtered leaves. SetUp points the material and model interfaces at the
 * fixture's own objects, and TearDown restores the old ones after freeing trees, brushes and
 * primitives. Materials are told apart by address, so a handle has meaning only for the
 * koTestMaterials object it came from.
 */
#ifndef TW_TESTS_TOOLS_MAPCOMPILER_MAPFIXTURE_H
#define TW_TESTS_TOOLS_MAPCOMPILER_MAPFIXTURE_H

// Maps built in code for the compiler's tests: box brushes with stand-in
// materials, entities, and the stages from faces to areas.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Game.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/geometry/MapFile.h"
#include "library/math/Math.h"
#include "renderer/RenderLight.h"
#include "support/TestServices.h"
#include "tools/mapcompiler/Brush.h"
#include "tools/mapcompiler/Dmap.h"
#include "tools/mapcompiler/DmapGlobals.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/DmapModelInfo.h"
#include "tools/mapcompiler/FaceBsp.h"
#include "tools/mapcompiler/Portals.h"

// Materials are opaque handles to the compiler: these are addresses only.
struct koTestMaterials {
    // Separate members have separate addresses, which is what makes the handles differ. A handle
    // may be compared but must not be dereferenced as a koMaterial.
    char solidTag, portalTag, nodrawTag, fogTag, subviewTag;
    const koMaterial* solid() const { return reinterpret_cast<const koMaterial*>(&solidTag); }
    const koMaterial* portal() const { return reinterpret_cast<const koMaterial*>(&portalTag); }
    const koMaterial* nodraw() const { return reinterpret_cast<const koMaterial*>(&nodrawTag); }
    const koMaterial* subview() const { return reinterpret_cast<const koMaterial*>(&subviewTag); }
};

// Answers come from comparing handles: portal and nodraw have no coverage, are not drawn and cast
// no shadow, while a handle that matches no special case is treated as solid.
class koTestMaterialInfo : public koDmapMaterialInfo {
public:
    explicit koTestMaterialInfo(const koTestMaterials& m) : mats(m) {}
    int GetContentFlags(const koMaterial* m) const override {
        return m == mats.portal() ? DMAP_CONTENTS_AREAPORTAL : 0;
    }
    int Coverage(const koMaterial* m) const override {
        return m == mats.nodraw() || m == mats.portal() ? 0 : DMAP_COVERAGE_OPAQUE;
    }
    bool IsFogLight(const koMaterial*) const override { return false; }
    float PortalDistanceNear(const koMaterial*) const override { return 100.0f; }
    float PortalDistanceFar(const koMaterial*) const override { return 200.0f; }
    const koImage* PortalImage(const koMaterial*) const override { return nullptr; }
    // Map material names: "portal", "nodraw" and "subview" name their stand-ins,
    // everything else is solid.
    const koMaterial* FindMaterial(const char* name) const override {
        // The match is exact and case-sensitive, so "wall" and "Portal" both give the solid
        // handle. The name must not be null, since a std::string is built from it.
        const std::string n = name;
        if (n == "portal")
            return mats.portal();
        if (n == "nodraw")
            return mats.nodraw();
        if (n == "subview")
            return mats.subview();
        return mats.solid();
    }
    bool IsDiscrete(const koMaterial* m) const override { return m == mats.subview(); }
    bool CastsShadows(const koMaterial* m) const override { return m != mats.nodraw() && m != mats.portal(); }
    bool IsDrawn(const koMaterial* m) const override { return m != mats.nodraw() && m != mats.portal(); }
    bool NoFragment(const koMaterial*) const override { return noFragment; }
    // Applies to every material alike and is read on each NoFragment call, so a test can change it
    // between compile steps.
    bool noFragment = false;
    // Reverses FindMaterial except for names that fell through to solid: "wall" goes in, "solid"
    // comes back.
    const char* Name(const koMaterial* m) const override {
        if (m == mats.portal())
            return "portal";
        if (m == mats.nodraw())
            return "nodraw";
        if (m == mats.subview())
            return "subview";
        return "solid";
    }

private:
    // Held by reference, because a copy would have other addresses and match none of the handles.
    // The referenced object must outlive this one.
    const koTestMaterials& mats;
};

// The game module's light slot: reads "origin" and counts its calls.
class koTestGameEdit : public koGameEdit {
public:
    void LightFromSpawnArgs(const koDict* args, renderLight_s* light) override {
        // Counted before the arguments are read, so calls equals the number of lights the loader
        // asked for. The light is then wiped, and a missing key gives a zero vector.
        calls++;
        *light = renderLight_s{};
        light->origin = args->GetVector("origin", "0 0 0");
        light->lightRadius = args->GetVector("light_radius", "0 0 0");
        light->axis.Identity();
        light->pointLight = true;
    }
    void EntityFromSpawnArgs(const koDict*, renderEntity_s*) override {}
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    gameAnimHandle_t FindEntityDefAnim(const char*, const char*) override { return nullptr; }
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    int AnimDuration(gameAnimHandle_t) override { return 0; }
    void Reserved14() override {}
    void PoseFromAnim(const koRenderModel*, gameAnimHandle_t, int, koJointMat*, int, const koVec3&,
                      bool) override {}
    int calls = 0;
};

// Models by name: each a list of surfaces held by the test.
class koTestModelInfo : public koDmapModelInfo {
public:
    struct Model {
        std::vector<dmapModelSurface_t> surfaces;
    };
    // Records each request, found or not. The result is really the address of a Model in the map,
    // which stays valid while that entry exists because std::map does not move its nodes; only
    // NumSurfaces and Surface know how to read it.
    koRenderModel* FindModel(const char* name) const override {
        asked.push_back(name);
        auto it = models.find(name);
        return it == models.end() ? nullptr
                                  : reinterpret_cast<koRenderModel*>(const_cast<Model*>(&it->second));
    }
    int NumSurfaces(koRenderModel* model) const override {
        return model != nullptr ? static_cast<int>(reinterpret_cast<Model*>(model)->surfaces.size()) : 0;
    }
    // Unlike NumSurfaces, this needs a non-null model and an index from 0 to NumSurfaces - 1;
    // neither is checked.
    bool Surface(koRenderModel* model, int index, dmapModelSurface_t& surface) const override {
        surface = reinterpret_cast<Model*>(model)->surfaces[index];
        return true;
    }
    std::map<std::string, Model> models;
    // Mutable because FindModel is const but still has to log the name.
    mutable std::vector<std::string> asked;
};

class MapCompilerTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }

    void SetUp() override {
        // as the engine core's start-up does: offline shadow volumes reach
        // the map compiler's optimiser through the renderer
        Dmap_Init();
        ResetDmapGlobals();
        ClearInterAreaPortals();
        // Each global is saved before it is replaced, or TearDown could not put it back. gameEdit
        // starts as null, so a test that wants lights has to install a koTestGameEdit itself.
        savedInfo = dmapMaterialInfo;
        dmapMaterialInfo = &info;
        savedModels = dmapModelInfo;
        dmapModelInfo = &models;
        savedGameEdit = gameEdit;
        gameEdit = nullptr;
    }
    void TearDown() override {
        // Covers what MakeEntities, AddBrush and BuildTree created. When a test loads map text
        // instead, this vector is empty and the loop does nothing.
        for (uEntity_t& e : entities) {
            FreeTree(e.tree);
            while (e.primitives != nullptr) {
                // The link is read before its primitive is freed, then becomes the new list head.
                primitive_s* next = e.primitives->next;
                if (e.primitives->brush != nullptr) {
                    FreeBrush(e.primitives->brush);
                }
                Mem_Free(e.primitives);
                e.primitives = next;
            }
        }
        ClearInterAreaPortals();
        dmapMaterialInfo = savedInfo;
        dmapModelInfo = savedModels;
        gameEdit = savedGameEdit;
        // The global points into the fixture's own vector, so it is cleared before the reset and
        // does not outlive that storage.
        dmapGlobals.entities = nullptr;
        dmapGlobals.numEntities = 0;
        ResetDmapGlobals();
    }

    static koBounds Box(float x0, float y0, float z0, float x1, float y1, float z1) {
        return koBounds(koVec3(x0, y0, z0), koVec3(x1, y1, z1));
    }

    // A loaded box brush: all sides of one material.
    bspbrush_s* BoxBrush(const koBounds& b, const koMaterial* material) {
        bspbrush_s* brush = BrushFromBounds(b);
        // The brush is its own loaded original, the same state a brush read from a map file has.
        brush->loadedBrush = brush;
        for (int i = 0; i < brush->numSides; i++) {
            brush->sides[i].material = material;
        }
        brush->contentMaterial = material;
        brush->contents = info.GetContentFlags(material);
        // Only solid sets this; portal, nodraw and subview brushes get false.
        brush->opaque = material == mats.solid();
        return brush;
    }

    // Entities: 0 is the world. Call before adding brushes or occupants.
    void MakeEntities(int count) {
        // The count must be at least 1, since sources[0] receives the worldspawn class. A second
        // call forgets the old primitive lists and trees without freeing them, so call it once per
        // test.
        entities.assign(count, uEntity_t{});
        sources.clear();
        for (int i = 0; i < count; i++) {
            sources.emplace_back(new koMapEntity());
            entities[i].sourceEntity = sources.back().get();
        }
        sources[0]->epairs.Set("classname", "worldspawn");
        // A raw pointer into the vector: resizing entities later would leave it dangling.
        dmapGlobals.entities = entities.data();
        dmapGlobals.numEntities = count;
    }

    void AddBrush(int entity, bspbrush_s* brush) {
        primitive_s* prim = static_cast<primitive_s*>(Mem_ClearedAlloc(sizeof(primitive_s), 2));
        brush->entityNum = entity;
        // Counted before linking, so the first brush is 0 and the second 1. Linking at the head
        // leaves the list in reverse order: after three brushes it reads 2, 1, 0. The primitive
        // now owns the brush, and TearDown frees both.
        brush->brushNum = CountPrimitives(entity);
        prim->brush = brush;
        prim->next = entities[entity].primitives;
        entities[entity].primitives = prim;
    }
    int CountPrimitives(int entity) const {
        int c = 0;
        for (primitive_s* p = entities[entity].primitives; p != nullptr; p = p->next) {
            c++;
        }
        return c;
    }
    void AddSolid(const koBounds& b) { AddBrush(0, BoxBrush(b, mats.solid())); }

    // A hollow box of wall thickness 16 around the interior; leaves out the
    // part of the +x wall given by hole (y0, z0, y1, z1) when asked.
    void HollowRoom(const koBounds& in, bool withHole = false, float hy0 = 0, float hz0 = 0, float hy1 = 0,
                    float hz1 = 0) {
        // Floor and ceiling cover the full outer size, the y walls fit between them and the x
        // walls fit inside those, so no two boxes overlap. For an interior of 0 to 64 on each
        // axis, the floor spans -16 to 80 in x and y and -16 to 0 in z.
        const float t = 16.0f;
        const koVec3& a = in[0];
        const koVec3& b = in[1];
        AddSolid(Box(a.x - t, a.y - t, a.z - t, b.x + t, b.y + t, a.z));  // floor
        AddSolid(Box(a.x - t, a.y - t, b.z, b.x + t, b.y + t, b.z + t));  // ceiling
        AddSolid(Box(a.x - t, a.y - t, a.z, b.x + t, a.y, b.z));          // -y
        AddSolid(Box(a.x - t, b.y, a.z, b.x + t, b.y + t, b.z));          // +y
        AddSolid(Box(a.x - t, a.y, a.z, a.x, b.y, b.z));                  // -x
        if (!withHole) {
            AddSolid(Box(b.x, a.y, a.z, b.x + t, b.y, b.z));
            return;
        }
        // Four pieces frame the hole: two of full height beside it, then one below and one above.
        // With y and z from 0 to 64 and a hole of y 16 to 48, z 8 to 40, they cover y 0-16, y
        // 48-64, z 0-8 and z 40-64. A hole that touches an edge of the wall would make a piece
        // with no thickness.
        AddSolid(Box(b.x, a.y, a.z, b.x + t, hy0, b.z));
        AddSolid(Box(b.x, hy1, a.z, b.x + t, b.y, b.z));
        AddSolid(Box(b.x, hy0, a.z, b.x + t, hy1, hz0));
        AddSolid(Box(b.x, hy0, hz1, b.x + t, hy1, b.z));
    }

    // Changes only the key/value pairs of the source entity; the origin field in uEntity_t is left
    // as it was.
    void SetOrigin(int entity, const char* classname, const char* origin) {
        sources[entity]->epairs.Set("classname", classname);
        sources[entity]->epairs.Set("origin", origin);
    }

    // Faces, tree and portals, then the brushes into the leaves.
    tree_s* BuildTree(int entity = 0) {
        // Portals are made from the finished tree, so FaceBSP must come first. TearDown frees only
        // the tree stored here, so a second call for the same entity would lose the earlier one.
        uEntity_t& e = entities[entity];
        e.tree = FaceBSP(MakeStructuralBspFaceList(e.primitives));
        MakeTreePortals(e.tree);
        FilterBrushesIntoTree(&e);
        return e.tree;
    }

    const std::string& Printed() const { return services.common.printed; }

    // Declared before info, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    koTestMaterials mats;
    koTestMaterialInfo info{mats};
    koDmapMaterialInfo* savedInfo = nullptr;
    koTestModelInfo models;
    koDmapModelInfo* savedModels = nullptr;
    koGameEdit* savedGameEdit = nullptr;
    std::vector<uEntity_t> entities;
    std::vector<std::unique_ptr<koMapEntity>> sources;
};

#endif
