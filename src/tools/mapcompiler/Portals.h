#ifndef TW_TOOLS_MAPCOMPILER_PORTALS_H
#define TW_TOOLS_MAPCOMPILER_PORTALS_H

// Portals between the leaves of an entity's tree, the flood from the
// entities that finds leaks, the leak file, the outside fill and the areas.

#include "tools/mapcompiler/DmapGlobals.h"

class koWinding;

extern int c_floodedleafs;
extern int c_areas;
extern int c_areaFloods;
extern int c_solid;
extern int c_outside;
extern int c_inside;

uPortal_s* AllocPortal();
void FreePortal(uPortal_s* p);
void AddPortalToNodes(uPortal_s* p, node_s* front, node_s* back);
void RemovePortalFromNode(uPortal_s* portal, node_s* l);
void PrintPortal(const uPortal_s* p);
koWinding* BaseWindingForNode(const node_s* node);
void CalcNodeBounds(node_s* node);
void MakeTreePortals_r(node_s* node);
void MakeTreePortals(tree_s* tree);
bool PlaceOccupant(node_s* headnode, const koVec3& origin, uEntity_t* occupant);
void FloodPortals_r(node_s* node, int dist);
bool FloodEntities(tree_s* tree);
void LeakFile(tree_s* tree);
void FillOutside_r(node_s* node);
void FillOutside(uEntity_t* e);
void ClearAreas_r(node_s* node);
void FindAreas_r(node_s* node);
void FloodAreas_r(node_s* node);
void CheckAreas_r(node_s* node);
side_s* FindSideForPortal(uPortal_s* p);
void FindInterAreaPortals_r(node_s* node);
void FloodAreas(uEntity_t* e);
void FreeTreePortals_r(node_s* node);
void FreeTree_r(node_s* node);
void FreeTree(tree_s* tree);

#endif
