// Replaced by the model kinds read from declarations and meshes.
#include "framework/Common.h"
#include "renderer/Model_local.h"

// Model kinds of other files: a static model whose load fails the same way,
// so the name stays reloadable until the real kind arrives.
namespace {
class koRenderModelKindPlaceholder : public koRenderModelStatic {
public:
    void InitFromFile(const char* fileName) override {
        InitEmpty(fileName);
        reloadable = true;
        common->Warning("Couldn't load model: '%s'", name.c_str());
        MakeDefaultModel();
    }
};
}  // namespace

koRenderModelStatic* R_NewModelOfKind(const koStr& extension) {
    if (koRenderModelStatic* model = R_NewDynamicModelOfKind(extension)) {
        return model;
    }
    static const char* const kinds[] = {"md5mesh"};
    for (const char* kind : kinds) {
        if (extension.Icmp(kind) == 0) {
            return new koRenderModelKindPlaceholder;
        }
    }
    return nullptr;
}
