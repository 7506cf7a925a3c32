// The files of the localisation commands: the first byte picks which one the
// rest is. 0: "map_localize.cfg" (entity classes and the keys whose values
// are localised), then applied to sample entities; 1: "guiparm_exclude.cfg"
// (values never localised), then applied to an entity's "gui_parm" keys;
// 2: a GUI file rewritten with "#str_" identifiers. Bad text must come back
// as warnings, never a crash.

#include "FuzzSupport.h"
#include "framework/CommonLocal.h"
#include "framework/Localization.h"
#include "framework/Session.h"
#include "library/Dict.h"
#include "library/LangDict.h"

namespace {

void LocalizeSampleEntities(const koMapLocalizeKeys& keys, koList<koStr>& excludeList) {
    koLangDict table;
    table.SetBaseID(100000);
    koDict location;
    location.Set("classname", "info_location");
    location.Set("location", "Hangar");
    location.Set("name", "loc_1");
    location.Set("gui_parm1", "Open the door");
    location.Set("gui_parm2", "#str_00001");
    Loc_LocalizeEntity(location, table, keys, excludeList);
    koDict speaker;
    speaker.Set("classname", "speaker");
    speaker.Set("s_shader", "sample_tone");
    speaker.Set("gui_parm", "Keep out");
    Loc_LocalizeEntity(speaker, table, keys, excludeList);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    if (size < 1 || size > (1 << 18)) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 3) {
            case 0: {
                services.files.files["map_localize.cfg"] = text;
                koMapLocalizeKeys keys;
                LoadMapLocalizeData(keys);
                koList<koStr> excludeList;
                LocalizeSampleEntities(keys, excludeList);
                break;
            }
            case 1: {
                services.files.files["guiparm_exclude.cfg"] = text;
                koList<koStr> excludeList;
                LoadGuiParmExcludeList(excludeList);
                LocalizeSampleEntities(koMapLocalizeKeys(), excludeList);
                break;
            }
            default: {
                services.files.files["guis/fuzz.gui"] = text;
                koLangDict table;
                table.SetBaseID(100000);
                // No screen to update while a GUI is processed.
                koSession* kept = session;
                session = nullptr;
                commonLocal.LocalizeGui("guis/fuzz.gui", table);
                session = kept;
                break;
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
