#ifndef TW_GUI_RENDERWINDOW_H
#define TW_GUI_RENDERWINDOW_H

// A model lit by one light in a private render world, drawn into the
// window's rectangle; the game module's editing interface turns the
// window's variables into the light, the entity and its animation.

#include "framework/Game.h"
#include "gui/Window.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderWorld.h"

class koRenderWindow : public koWindow {
public:
    koRenderWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koRenderWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    void PostParse() override { koWindow::PostParse(); }
    void Draw(int time, float x, float y) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    const renderView_s& SceneView() const { return sceneView; }
    const renderEntity_s& ModelEntity() const { return modelEntity; }
    int EntityHandle() const { return entityHandle; }

private:
    void PreRender();
    void Render(int time);

    renderView_s sceneView;
    koRenderWorld* sceneWorld;
    renderEntity_s modelEntity;
    renderLight_s sceneLight;
    gameAnimHandle_t animHandle;
    int lightHandle;
    int entityHandle;
    koWinStr model;
    koWinStr anim;
    koStr animClass;
    koWinVec4 lightOrigin;
    koWinVec4 lightColor;
    koWinVec4 modelOrigin;
    koWinVec4 modelRotate;
    koWinVec4 viewOffset;
    koWinBool needsRender;
    int cycleLength;
    int cycleEnd;
    bool animPending;
};

#endif
