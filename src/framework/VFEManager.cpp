/*
 * Keeps the global vfe pointer on either a built-in stub or the manager of a runtime loaded from a
 * dynamic library. LoadVFEDLL starts from the stub, finds and loads the library, exchanges imports
 * and exports with it, and binds its manager once the version and required pointers check out.
 * StartVFE then initializes that manager, and UnloadVFEDLL puts the stub back. The bind hook and
 * the effect decl allocator are part of the same shared binding.
 */
#include "framework/VFEManager.h"

#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "framework/GameModule.h"
#include "framework/Session.h"
#include "framework/VFEManagerLocal.h"
#include "library/geometry/TraceModel.h"
#include "sys/Sys.h"

wyVFEManagerDisabled vfeDisabledLocal;

void VFE_Install() { vfe = &vfeDisabledLocal; }

wyDeclEffectEdit* declEffectEdit = nullptr;
vfeAllocDeclEffect_t vfeAllocDeclEffect = nullptr;

// ---------------------------------------------------------------------------
// The stub manager

wyVFEManagerDisabled::~wyVFEManagerDisabled() {
    traceModels.Clear();
}

bool wyVFEManagerDisabled::Shutdown() {
    for (int i = 0; i < traceModels.Num(); i++) {
        // FreeTraceModel leaves null entries behind, so the list can have holes.
        if (traceModels[i] != nullptr) {
            delete traceModels[i];
        }
    }
    traceModels.Clear();
    return true;
}

// The stub takes ownership: FreeTraceModel or Shutdown deletes the model, so it must come from new
// and the caller must not delete it. The returned index is the handle for the other two calls.
int wyVFEManagerDisabled::AddTraceModel(koTraceModel* model) {
    return traceModels.Append(model);
}

koTraceModel* wyVFEManagerDisabled::GetTraceModel(int index) {
    if (index < 0 || index >= traceModels.Num()) {
        return nullptr;
    }
    return traceModels[index];
}

void wyVFEManagerDisabled::FreeTraceModel(int index) {
    if (index < 0 || index >= traceModels.Num()) {
        return;
    }
    if (traceModels[index] != nullptr) {
        delete traceModels[index];
        // The entry is emptied but not removed, so other indices hold. With models at 0, 1 and 2,
        // freeing 1 makes GetTraceModel(1) return null while 2 still finds its model.
        traceModels[index] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Binding the runtime

void Tarnwick_DisableVFEWithWarning(const char* reason) {
    // The warning prints once per run, so a later failure with another reason is silent, but the
    // rebinding below happens on each call.
    static bool warnedConsole = false;
    if (!warnedConsole) {
        warnedConsole = true;
        common->Warning(
            "VFE unavailable (%s). Thessal VFE effects will be disabled; Garrock FX/particle decl effects "
            "remain "
            "available.",
            reason);
    }
    declEffectEdit = nullptr;
    vfe = &vfeDisabledLocal;
}

// Uses the runtime's allocator when one is bound, and falls back to a plain koDecl when there is
// none or it returns null, so an effect decl can always be made.
koDecl* Morvane_AllocEffectDecl() {
    koDecl* decl = vfeAllocDeclEffect != nullptr ? vfeAllocDeclEffect() : nullptr;
    return decl != nullptr ? decl : new koDecl;
}

void VFE_RegisterDeclTypes(koDeclManager& manager) {
    // Registers the wrapper, not the runtime's allocator. The wrapper reads the pointer at each
    // call, so the registration follows later loads and unloads.
    manager.RegisterDeclType("effect", DECL_EFFECT, Morvane_AllocEffectDecl);
}

void koCommonLocal::LoadVFEDLL() {
    vfe = &vfeDisabledLocal;
    vfeBindHook = nullptr;
    declEffectEdit = nullptr;
    vfeAllocDeclEffect = nullptr;

    char path[1024];
    // FindDLL's result is judged by the buffer alone, so it must start out empty for an untouched
    // buffer to read as not found.
    path[0] = '\0';
    fileSystem->FindDLL("libvfe-m7", path, false);
    if (path[0] == '\0') {
        // A missing library is an ordinary case: it gets a developer message and leaves the stub
        // bound, without the warning used for real failures.
        common->DPrintf(
            "VFE runtime libvfe-m7 not found; continuing with Garrock FX/particle decl effects.\n");
        return;
    }
    common->DPrintf("Loading VFE DLL: '%s'\n", path);

    vfeModuleHandle = sys->DLL_Load(path);
    if (vfeModuleHandle == 0) {
        Tarnwick_DisableVFEWithWarning("couldn't load dynamic library 'libvfe-m7'");
        return;
    }

    GetVFEAPI_t getAPI = reinterpret_cast<GetVFEAPI_t>(Sys_DLL_GetProcAddress(vfeModuleHandle, "GetVFEAPI"));
    if (getAPI == nullptr) {
        Sys_DLL_Unload(vfeModuleHandle);
        vfeModuleHandle = 0;
        Tarnwick_DisableVFEWithWarning("couldn't find VFE DLL API entry point");
        return;
    }

    // The module receives the engine's version, services and current game pointers in a single
    // call, before anything of its own is bound.
    vfeModuleImports_t imports;
    imports.version = VFE_API_VERSION;
    Com_FillModuleServices(imports.services);
    imports.game = ::game;
    imports.gameEdit = ::gameEdit;
    imports.session = ::session;

    vfeModuleExports_t* exports = getAPI(&imports);
    // Points at string literals of this code, so the text is still valid for the warning after the
    // module is unloaded. The null test comes first because the other checks read through exports.
    const char* refusal = nullptr;
    if (exports == nullptr) {
        refusal = "VFE DLL API handshake failed";
    } else if (exports->version != VFE_API_VERSION || exports->manager == nullptr ||
               exports->allocDeclEffect == nullptr) {
        refusal = "VFE DLL API version mismatch";
    }
    if (refusal != nullptr) {
        Sys_DLL_Unload(vfeModuleHandle);
        vfeModuleHandle = 0;
        Tarnwick_DisableVFEWithWarning(refusal);
        return;
    }

    // Reached only once every check has passed, so a refused module leaves none of its pointers in
    // the globals. The edit interface and the hook were not checked and may be null.
    vfe = exports->manager;
    declEffectEdit = exports->declEffectEdit;
    vfeAllocDeclEffect = exports->allocDeclEffect;
    vfeBindHook = exports->bindHook;
    if (vfeBindHook != nullptr) {
        vfeBindHook(::game, ::gameEdit, ::session);
    }
}

void koCommonLocal::UnloadVFEDLL() {
    // Zeroing the handle keeps a second call from unloading the module again; the resets below run
    // even if nothing was loaded.
    if (vfeModuleHandle != 0) {
        Sys_DLL_Unload(vfeModuleHandle);
        vfeModuleHandle = 0;
    }
    vfeBindHook = nullptr;
    vfe = &vfeDisabledLocal;
    declEffectEdit = nullptr;
    vfeAllocDeclEffect = nullptr;
}

// Hands the runtime the present values of the three globals. They are passed by value, so it
// learns of a replaced game module or session only through another call.
void koCommonLocal::RefreshVFEBindings() {
    if (vfeBindHook != nullptr) {
        vfeBindHook(::game, ::gameEdit, ::session);
    }
}

void koCommonLocal::StartVFE() {
    // The stub is excluded, so its Init is not called here. If the runtime's Init fails, the stub
    // is bound again while the module stays loaded until UnloadVFEDLL.
    if (vfe != nullptr && vfe != &vfeDisabledLocal && !vfe->Init()) {
        Tarnwick_DisableVFEWithWarning("VFE initialization failed");
    }
}
