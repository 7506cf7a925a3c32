/*
 * Defines the abstract effects manager and the global pointer through which the engine reaches
 * whichever one is bound. Engine, runtime and game module share the class as a binary interface,
 * and the number after each method is its vtable slot. Callers go through vfe, so swapping the
 * runtime for the stub changes one pointer and no call site.
 */
#ifndef TW_FRAMEWORK_VFEMANAGER_H
#define TW_FRAMEWORK_VFEMANAGER_H

class koTraceModel;
class wyRenderEffectLocal;
struct renderEffect_s;
struct viewDef_s;
// The fixed underlying type lets the enum be passed by value here without its enumerators being
// known.
enum effectCategory_t : int;

// The interface of every effects manager. The runtime and the game module
// call it by slot: never reorder or insert.
class wyVFEManager {
public:
    // Takes two slots, as the Itanium C++ ABI emits a complete-object and a deleting destructor;
    // Init therefore sits at 2.
    virtual ~wyVFEManager() {}                                                          // 0, 1
    virtual bool Init() = 0;                                                            // 2
    virtual bool Shutdown() = 0;                                                        // 3
    virtual bool PlayEffect(wyRenderEffectLocal* effect, float time) = 0;               // 4
    virtual bool ServiceEffect(wyRenderEffectLocal* effect, float time) = 0;            // 5
    virtual bool RenderEffect(wyRenderEffectLocal* effect, const viewDef_s* view) = 0;  // 6
    virtual void StopEffect(wyRenderEffectLocal* effect) = 0;                           // 7
    virtual void FreeEffect(wyRenderEffectLocal* effect) = 0;                           // 8
    virtual float EffectDuration(const wyRenderEffectLocal* effect) = 0;                // 9
    virtual bool CheckDefForSound(const renderEffect_s* def) = 0;                       // 10
    virtual void BeginLevelLoad() = 0;                                                  // 11
    virtual void EndLevelLoad() = 0;                                                    // 12
    virtual void StartFrame() = 0;                                                      // 13
    virtual void EndFrame() = 0;                                                        // 14
    virtual bool Filtered(const char* name, effectCategory_t category) = 0;             // 15
    virtual void UpdateRateTimes() = 0;                                                 // 16
    virtual bool CanPlayRateLimited(effectCategory_t category) = 0;                     // 17
    // The result is the index that GetTraceModel and FreeTraceModel take.
    virtual int AddTraceModel(koTraceModel* model) = 0;                                 // 18
    virtual koTraceModel* GetTraceModel(int index) = 0;                                 // 19
    virtual void FreeTraceModel(int index) = 0;                                         // 20
};

// The bound runtime's manager, or the stub while none is bound; start-up
// installs the stub (VFE_Install), and the slot is null before.
extern wyVFEManager* vfe;
// Binds the stub and touches nothing else, so it needs no other subsystem to be running.
void VFE_Install();

#endif
