/*
 * Creates an MD3 model for the extension "md3", ignoring case; others give null.
 */
#include "renderer/Model_local.h"
#include "renderer/Model_md3.h"

koRenderModelStatic* R_NewDynamicModelOfKind(const koStr& extension) {
    if (extension.Icmp("md3") == 0) {
        return new koRenderModelMD3;
    }
    return nullptr;
}
