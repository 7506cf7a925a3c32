// Replaced by the back end's debug tools that draw over surfaces, lights and
// portals.
#include "renderer/BackEndLocal.h"
#include "renderer/tr_local.h"

void RB_ShowTexturePolarity(drawSurf_s**, int) {}
void RB_ShowTangentSpace(drawSurf_s**, int) {}
void RB_ShowVertexColor(drawSurf_s**, int) {}
void RB_ShowTris(drawSurf_s**, int) {}
void RB_ShowUnsmoothedTangents(drawSurf_s**, int) {}
void RB_ShowSurfaceInfo(drawSurf_s**, int) {}
void RB_ShowEdges(drawSurf_s**, int) {}
void RB_ShowNormals(drawSurf_s**, int) {}
void RB_ShowViewEntitys(viewEntity_s*) {}
void RB_ShowLights() {}
void RB_ShowTextureVectors(drawSurf_s**, int) {}
void RB_ShowDominantTris(drawSurf_s**, int) {}
void RB_ShowPortals() {}
void RB_ShowSilhouette() {}
void RB_T_RenderTriangleSurfaceAsLines(const drawSurf_s*) {}
