/*
 * Maps a file extension, compared without regard to case, to a newly allocated model that the
 * caller owns; an unmatched extension gives null and allocates nothing.
 */
#include "renderer/models/Model_liquid.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/Model_md3.h"

koRenderModelStatic* R_NewDynamicModelOfKind(const koStr& extension) {
    if (extension.Icmp("md3") == 0) {
        return new koRenderModelMD3;
    }
    if (extension.Icmp("prt") == 0) {
        return new koRenderModelPrt;
    }
    if (extension.Icmp("beam") == 0) {
        return new guRenderModelBeam;
    }
    if (extension.Icmp("liquid") == 0) {
        return new koRenderModelLiquid;
    }
    return nullptr;
}
