/*
 * Drives a map compile from console command to written output. The command handler passes its
 * arguments to an entry routine that reads options into the shared dmapGlobals, checks and
 * normalises the map name, and removes output files that would go stale. It then loads the map and
 * takes the entities with primitives one by one through BSP building, portals, flooding, area
 * assignment and optimisation. A refused or leaking entity ends the run with no world file and no
 * collision step. Entities, planes and the parsed map file live in dmapGlobals between stages, so
 * they must be released before the next run.
 */
#include "tools/mapcompiler/Dmap.h"

#include <cstdlib>
#include <cstring>

#include "collision/CollisionModel.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "library/CmdArgs.h"
#include "library/Str.h"
#include "library/geometry/MapFile.h"
#include "sys/Sys.h"
#include "tools/mapcompiler/Brush.h"
#include "tools/mapcompiler/DmapGlobals.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/FaceBsp.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/Optimize.h"
#include "tools/mapcompiler/Portals.h"
#include "tools/mapcompiler/ShadowOptimize.h"
#include "tools/mapcompiler/Tjunctions.h"
#include "tools/mapcompiler/WriteOutput.h"

static const char* const DMAP_USAGE =
    "Usage: dmap [options] mapfile\nOptions:\nnoCurves          = don't process curves\n"
    "noCM              = don't create collision map\nnoAAS             = don't create AAS files\n";

// Runs one entity through the stages in place: the tree is stored in e->tree and later stages work
// from it. False means the entity was refused or the map leaked, and ProcessModels then stops the
// whole compile. A refusal after FaceBSP leaves the partly processed tree on the entity.
bool ProcessModel(uEntity_t* e, bool floodFill) {
    bspface_s* faces = MakeStructuralBspFaceList(e->primitives);
    // Refused instead of built: a tree of that many blocks took tens of gigabytes and minutes to compile.
    const double blocks = FaceBspBlockCount(faces);
    if (blocks > FACE_BSP_MAX_BLOCKS) {
        common->Warning("entity %i spans %.0f blocks of %i units, more than the %.0f the map compiler builds",
                        dmapGlobals.entityNum, blocks, FACE_BSP_BLOCK_SIZE, FACE_BSP_MAX_BLOCKS);
        // The faces have not been handed to FaceBSP yet, so this path has to free them itself. The
        // next pointer is read before the face holding it is freed.
        while (faces != nullptr) {
            bspface_s* next = faces->next;
            FreeBspFace(faces);
            faces = next;
        }
        return false;
    }
    e->tree = FaceBSP(faces);
    // Refused where the work grows with a power of the brushes, as for
    // brushes nested inside one another: such a tree took minutes and
    // gigabytes.
    if (FaceBspStopped()) {
        common->Warning(
            "entity %i needs more than %lld split tests for its BSP, the most the map compiler makes",
            dmapGlobals.entityNum, faceBspMaxSplitTests);
        return false;
    }
    MakeTreePortals(e->tree);
    // A false result means some brushes were never filtered, so the tree's leaves lack part of the
    // solid geometry and must not reach the flood below.
    if (!FilterBrushesIntoTree(e)) {
        common->Warning(
            "entity %i's brushes make more than %i cluster references, the most the map compiler makes",
            dmapGlobals.entityNum, maxClusterReferences);
        return false;
    }

    // With noFlood set, both the outside fill and the leak check are skipped, so a leaking map
    // then compiles without this error.
    if (floodFill && !dmapGlobals.noFlood) {
        if (FloodEntities(e->tree)) {
            FillOutside(e);
        } else {
            common->Printf("**********************\n");
            common->Warning("******* leaked *******");
            common->Printf("**********************\n");
            LeakFile(e->tree);
            return false;
        }
    }

    ClipSidesByTree(e);
    FloodAreas(e);
    PutPrimitivesInAreas(e);
    Prelight(e);
    // One of three cases holds here. By default the entity is optimised; with noOpt its
    // t-junctions are fixed instead; with noTjunc, which also sets noOptimize, neither step runs.
    // FixGlobalTjunctions follows in all three.
    if (!dmapGlobals.noOptimize) {
        OptimizeEntity(e);
    } else if (!dmapGlobals.noTJunc) {
        FixEntityTjunctions(e);
    }
    FixGlobalTjunctions(e);
    return true;
}

bool ProcessModels() {
    const bool oldVerbose = dmapGlobals.verbose;
    // The loop counter is the global entityNum itself, because the messages in ProcessModel take
    // the entity number from there.
    for (dmapGlobals.entityNum = 0; dmapGlobals.entityNum < dmapGlobals.numEntities;
         dmapGlobals.entityNum++) {
        uEntity_t* entity = &dmapGlobals.entities[dmapGlobals.entityNum];
        if (entity->primitives == nullptr) {
            continue;
        }
        common->Printf("############### entity %i ###############\n", dmapGlobals.entityNum);
        // Only entity 0 is flood filled, so only it can be reported as leaking. The first failure
        // ends the loop and later entities are not processed.
        if (!ProcessModel(entity, dmapGlobals.entityNum == 0)) {
            return false;
        }
        // Only the world prints its details unless asked for every entity.
        if (!dmapGlobals.verboseEntities) {
            dmapGlobals.verbose = false;
        }
    }
    dmapGlobals.verbose = oldVerbose;
    return true;
}

void DmapHelp() {
    common->Printf("%s", DMAP_USAGE);
}

// Checks the name one path component at a time, so "a/../b" is refused while "a..b" passes, since
// its component is four characters long. An empty name passes.
bool DmapMapNameIsSafe(const char* name) {
    // Only names that reach outside the game's folders: the leak file is
    // opened at an operating-system path built from the name.
    if (name[0] == '/' || name[0] == '\\') {
        return false;
    }
    // No ".." path component, in either slash form.
    koStr n = name;
    n.BackSlashesToSlashes();
    const char* s = n.c_str();
    while (s != nullptr && *s != '\0') {
        const char* end = std::strchr(s, '/');
        const size_t len = end != nullptr ? static_cast<size_t>(end - s) : std::strlen(s);
        if (len == 2 && s[0] == '.' && s[1] == '.') {
            return false;
        }
        // After the last component s becomes null and ends the loop; a trailing slash ends it
        // through the terminating zero instead.
        s = end != nullptr ? end + 1 : nullptr;
    }
    return true;
}

static void Compile(bool noCM);

// Cleanup for a compile that was left by an exception at an unknown stage. Deleting a null mapFile
// does nothing, and the pointer is cleared so that later code cannot reach the freed map.
static void ReleaseCompileData() {
    if (dmapGlobals.entities != nullptr) {
        FreeDMapFile();
    }
    FreeTJunctionHash();
    delete dmapGlobals.mapFile;
    dmapGlobals.mapFile = nullptr;
    ClearDmapPlanes();
}

void Dmap(const koCmdArgs& args) {
    // The reset only nulls the mapFile and entities pointers without freeing them, so an earlier
    // run must have released both by now.
    ResetDmapGlobals();

    if (args.ArgCount() < 2) {
        DmapHelp();
        return;
    }

    common->Printf("---- dmap ----\n");
    bool noCM = false;
    // These defaults differ from the reset values, so they have to be set after ResetDmapGlobals
    // and before the options that override them.
    dmapGlobals.carve = true;
    dmapGlobals.noLightCarve = true;
    dmapGlobals.shadowOpt = 1;

    int i;
    // Options match without regard to case, with or without a leading dash, and a lone "-" is
    // skipped. The first word that matches none ends the loop and leaves i at the map name; words
    // after it are ignored.
    for (i = 1; i < args.ArgCount(); i++) {
        const char* s = args.GetArg(i);
        if (s[0] == '-') {
            s++;
            if (s[0] == '\0') {
                continue;
            }
        }
        if (!koStr::Icmp(s, "glview")) {
            dmapGlobals.glview = true;
        } else if (!koStr::Icmp(s, "v")) {
            common->Printf("verbose = true\n");
            dmapGlobals.verbose = true;
        } else if (!koStr::Icmp(s, "draw")) {
            common->Printf("drawflag = true\n");
            dmapGlobals.drawflag = true;
        } else if (!koStr::Icmp(s, "noFlood")) {
            common->Printf("noFlood = true\n");
            dmapGlobals.noFlood = true;
        } else if (!koStr::Icmp(s, "noLightCarve")) {
            common->Printf("noLightCarve = true\n");
            dmapGlobals.noLightCarve = true;
        } else if (!koStr::Icmp(s, "lightCarve")) {
            common->Printf("noLightCarve = false\n");
            dmapGlobals.noLightCarve = false;
        } else if (!koStr::Icmp(s, "noOpt")) {
            common->Printf("noOptimize = true\n");
            dmapGlobals.noOptimize = true;
        } else if (!koStr::Icmp(s, "verboseentities")) {
            common->Printf("verboseentities = true\n");
            dmapGlobals.verboseEntities = true;
        } else if (!koStr::Icmp(s, "noCurves")) {
            common->Printf("noCurves = true\n");
            dmapGlobals.noCurves = true;
        } else if (!koStr::Icmp(s, "noModels")) {
            common->Printf("noModels = true\n");
            dmapGlobals.noModels = true;
        } else if (!koStr::Icmp(s, "noClipSides")) {
            common->Printf("noClipSides = true\n");
            dmapGlobals.noClipSides = true;
        } else if (!koStr::Icmp(s, "noCarve")) {
            common->Printf("noCarve = true\n");
            dmapGlobals.carve = false;
        } else if (!koStr::Icmp(s, "shadowOpt")) {
            // The value is the next argument, and text that is not a number gives 0. The extra i++
            // steps over it: in "shadowOpt 2 foo" the 2 is consumed and foo remains as the map
            // name.
            dmapGlobals.shadowOpt = static_cast<int>(std::strtol(args.GetArg(i + 1), nullptr, 10));
            common->Printf("shadowOpt = %i\n", dmapGlobals.shadowOpt);
            i++;
        } else if (!koStr::Icmp(s, "noTjunc")) {
            // Optimising needs t-junction free input.
            common->Printf("noTJunc = true\n");
            dmapGlobals.noTJunc = true;
            common->Printf("forcing noOptimize = true\n");
            dmapGlobals.noOptimize = true;
        } else if (!koStr::Icmp(s, "noCM")) {
            noCM = true;
            common->Printf("noCM = true\n");
        } else if (!koStr::Icmp(s, "noAAS")) {
            common->Printf("noAAS = true\n");
        } else if (!koStr::Icmp(s, "editorOutput")) {
        } else {
            break;
        }
    }

    if (i >= args.ArgCount()) {
        common->Error("usage: dmap [options] mapfile");
        return;
    }

    // The name chooses which files are written and removed.
    if (!DmapMapNameIsSafe(args.GetArg(i))) {
        common->Warning("dmap: refusing map name that is not a relative path under maps/");
        return;
    }
    koStr mapName = args.GetArg(i);
    mapName.BackSlashesToSlashes();
    if (mapName.Icmpn("maps", 4) != 0) {
        mapName = koStr("maps/") + mapName;
    }
    // For "foo.map" the full name is now "maps/foo.map" and the base name "maps/foo", to which the
    // file suffixes are appended.
    koStr baseName = mapName;
    baseName.StripFileExtension();
    // Room for the longest suffix in a 1024-character name.
    if (baseName.Length() > static_cast<int>(sizeof(dmapGlobals.mapBaseName)) - 5) {
        common->Warning("dmap: map name too long");
        return;
    }
    // The length check above bounds this copy: with a 1024-byte buffer at most 1019 characters
    // pass, leaving four for a suffix and one for the terminating zero.
    std::strcpy(dmapGlobals.mapBaseName, baseName.c_str());

    // A region file is compiled only when named: the loader would prefer it.
    const int len = mapName.Length();
    // Names of four characters or fewer are compared whole, so the pointer never lands before the
    // start of the string.
    const char* tail = len > 4 ? mapName.c_str() + len - 4 : mapName.c_str();
    if (std::strcmp(tail, ".reg") != 0) {
        fileSystem->RemoveFile((baseName + ".reg").c_str());
    }
    fileSystem->RemoveFile((baseName + ".lin").c_str());

    // A stage that stops the compile through Error leaves no compile data
    // behind for the next one.
    StartCompileSplitTests();
    try {
        Compile(noCM);
    } catch (...) {
        // The split test count has to be ended on both ways out. The exception is passed on so
        // that Dmap_f can restore the console before it leaves.
        EndCompileSplitTests();
        ReleaseCompileData();
        throw;
    }
    EndCompileSplitTests();
}

// The noCM parameter is a local copy that also serves as the failure flag: when ProcessModels
// fails it is set, which skips the collision step below.
static void Compile(bool noCM) {
    const int start = Sys_Milliseconds();
    if (!LoadDMapFile(dmapGlobals.mapBaseName)) {
        return;
    }

    if (ProcessModels()) {
        WriteOutputFile();
    } else {
        noCM = true;
    }
    // The entities are released before the collision step, but dmapGlobals.mapFile must stay alive
    // because LoadMap reads it.
    FreeDMapFile();

    common->Printf("%i total shadow triangles\n", dmapGlobals.totalShadowTris);
    common->Printf("%i total shadow verts\n", dmapGlobals.totalShadowVerts);
    const int end = Sys_Milliseconds();
    common->Printf("-----------------------\n");
    common->Printf("%5.0f seconds for dmap\n", static_cast<float>(end - start) * 0.001f);

    if (!noCM) {
        // The collision models must not be in use by a running game.
        cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
        const int cmStart = Sys_Milliseconds();
        collisionModelManager->LoadMap(dmapGlobals.mapFile, false);
        collisionModelManager->FreeMap(nullptr);
        const int cmEnd = Sys_Milliseconds();
        common->Printf("-------------------------------------\n");
        common->Printf("%5.0f seconds to create collision map\n",
                       static_cast<float>(cmEnd - cmStart) * 0.001f);
    }

    delete dmapGlobals.mapFile;
    dmapGlobals.mapFile = nullptr;
    ClearDmapPlanes();
}

void Dmap_Init() {
    shadowOptimizer = DmapShadowOptimizer();
    optDrawHooks = Dmap_GLOptDrawer();
}

void Dmap_f(const koCmdArgs& args) {
    // Clearing first makes the list printed at the end cover this run only.
    common->ClearWarnings("running dmap");
    // Redraw the console after each line while the compile runs.
    common->SetRefreshOnPrint(true);
    try {
        Dmap(args);
    } catch (...) {
        // Refresh on print is turned off on the exception path too, or it would stay on for all
        // later console output. The warning list is not printed in this case.
        common->SetRefreshOnPrint(false);
        throw;
    }
    common->SetRefreshOnPrint(false);
    common->PrintWarnings();
}
