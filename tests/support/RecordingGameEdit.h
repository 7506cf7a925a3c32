#ifndef TW_TESTS_SUPPORT_RECORDINGGAMEEDIT_H
#define TW_TESTS_SUPPORT_RECORDINGGAMEEDIT_H

// The game module's editing interface as the engine sees it: it logs the
// calls it gets, fills lights and entities from the spawn arguments in a
// fixed way and answers animations from a table the test fills.

#include <map>
#include <string>
#include <vector>

#include "framework/Game.h"
#include "library/Dict.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderWorld.h"

class koRecordingGameEdit : public koGameEdit {
public:
    std::vector<std::string> calls;             // "light <origin> <_color>", "entity <model> <origin>", ...
    std::map<std::string, int> animLengths;     // "<class>/<anim>" -> milliseconds; found when listed
    koRenderModel* modelForEntities = nullptr;  // model every entity gets when its "model" is not empty
    std::vector<int> posedTimes;                // time of every PoseFromAnim, in order

    void LightFromSpawnArgs(const koDict* args, renderLight_s* light) override {
        calls.push_back(std::string("light ") + args->GetText("origin") + " " + args->GetText("_color"));
        light->origin = args->GetVector("origin");
    }
    void EntityFromSpawnArgs(const koDict* args, renderEntity_s* entity) override {
        calls.push_back(std::string("entity ") + args->GetText("model") + " " + args->GetText("origin"));
        if (args->GetText("model")[0] != '\0') {
            entity->model = modelForEntities;
        }
    }
    void Reserved4() override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    void Reserved8() override {}
    gameAnimHandle_t FindEntityDefAnim(const char* defName, const char* animName) override {
        const std::string key = std::string(defName) + "/" + animName;
        calls.push_back("anim " + key);
        auto it = animLengths.find(key);
        return it != animLengths.end() ? &it->second : nullptr;
    }
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    int AnimDuration(gameAnimHandle_t anim) override { return *static_cast<const int*>(anim); }
    void Reserved14() override {}
    void PoseFromAnim(const koRenderModel*, gameAnimHandle_t, int, koJointMat*, int timeMsec, const koVec3&,
                      bool) override {
        posedTimes.push_back(timeMsec);
    }
};

#endif
