// A render world for tests: areas and portals are added by hand, and every
// other query answers as an empty world does.
#include "support/ScriptedRenderWorld.h"

#include "framework/Common.h"

int koScriptedRenderWorld::AddArea(const koBounds& bounds) {
    // Areas are only appended, so a number handed out earlier stays valid.
    areas.push_back(bounds);
    return int(areas.size()) - 1;
}

int koScriptedRenderWorld::AddPortal(int area0, int area1, const koWinding& winding, int blockingBits) {
    portals.push_back(portal_t{{area0, area1}, winding, blockingBits});
    // The handle is the index plus one, which leaves 0 free to mean no portal.
    return int(portals.size());
}

void koScriptedRenderWorld::SetPortalState(int portal, int blockingBits) {
    // Handle 0 and handles past the end are ignored.
    if (portal >= 1 && portal <= int(portals.size())) {
        portals[portal - 1].blockingBits = blockingBits;
    }
}

int koScriptedRenderWorld::GetPortalState(int portal) {
    if (portal >= 1 && portal <= int(portals.size())) {
        return portals[portal - 1].blockingBits;
    }
    // An unknown handle reads the same as a portal with nothing blocked.
    return 0;
}

int koScriptedRenderWorld::PointInArea(const koVec3& point) const {
    for (size_t i = 0; i < areas.size(); i++) {
        if (areas[i].ContainsPoint(point)) {
            return int(i);
        }
    }
    return -1;
}

int koScriptedRenderWorld::NumPortalsInArea(int areaNum) {
    if (areaNum < 0 || areaNum >= int(areas.size())) {
        common->Error("koRenderWorld::NumPortalsInArea: bad areanum %i", areaNum);
    }
    int count = 0;
    for (const portal_t& p : portals) {
        // A portal with the same area on both sides counts once.
        count += (p.areas[0] == areaNum || p.areas[1] == areaNum) ? 1 : 0;
    }
    return count;
}

// `portalNum` counts from 0 among this area's portals, in the order they were added. With portals
// 0-1, 1-2 and 0-2, GetPortal(2, 1) passes over the first, counts the second and returns the
// third, with areas {2, 0} and handle 3.
areaPortal_t koScriptedRenderWorld::GetPortal(int areaNum, int portalNum) {
    if (areaNum < 0 || areaNum >= int(areas.size())) {
        common->Error("koRenderWorld::GetPortal: areaNum > numAreas");
    }
    int seen = 0;
    for (size_t i = 0; i < portals.size(); i++) {
        const portal_t& p = portals[i];
        if (p.areas[0] != areaNum && p.areas[1] != areaNum) {
            continue;
        }
        if (seen++ == portalNum) {
            const int other = p.areas[0] == areaNum ? p.areas[1] : p.areas[0];
            // The asked area comes first, whichever side it was added on. The winding is a pointer
            // into `portals`, so adding a portal may leave it dangling.
            return areaPortal_t{{areaNum, other}, &p.winding, p.blockingBits, int(i) + 1};
        }
    }
    common->Error("koRenderWorld::GetPortal: portalNum > numPortals");
    return areaPortal_t{};
}
