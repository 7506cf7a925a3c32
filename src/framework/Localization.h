#ifndef TW_FRAMEWORK_LOCALIZATION_H
#define TW_FRAMEWORK_LOCALIZATION_H

#include "library/HashTable.h"
#include "library/List.h"
#include "library/Str.h"

class koCmdArgs;
class koDict;
class koLangDict;

// The developer commands that replace display texts of GUIs and maps by
// "#str_" identifiers and collect the texts in the English string table.

// Table of entity class names to the keys whose values are localised.
typedef koHashTable<koList<koStr>> koMapLocalizeKeys;

// The English string table file of a run and the table loaded from it.
void Loc_StringTableName(koStr& fileName);
void Loc_LoadStringTable(koLangDict& table, koStr& fileName);

void LoadGuiParmExcludeList(koList<koStr>& list);
bool TestGuiParm(const char* parm, const char* value, koList<koStr>& excludeList);
bool TestMapVal(koStr& value);
void GetFileList(const char* directory, const char* extension, koList<koStr>& list);

void LoadMapLocalizeData(koMapLocalizeKeys& table);
// Calls `select` for every value of the entity that the map commands would
// localise: the class keys, the keys of every class, and with an exclusion
// list the "gui_parm" values it accepts.
void Loc_SelectMapValues(const koDict& entity, const koMapLocalizeKeys& keys, koList<koStr>* excludeList,
                         void (*select)(const char* key, const char* value, void* data), void* data);
// Localises the selected values of one entity in place; the number handed
// to the table.
int Loc_LocalizeEntity(koDict& entity, koLangDict& table, const koMapLocalizeKeys& keys,
                       koList<koStr>& excludeList);
int LocalizeMap(const char* mapName, koLangDict& table, koMapLocalizeKeys& keys, koList<koStr>& excludeList,
                bool write);
// The operating-system paths of the maps the commands visit without a map name.
void Loc_GetMapSet(koList<koStr>& list);

void Com_LocalizeGuis_f(const koCmdArgs& args);
void Com_LocalizeMaps_f(const koCmdArgs& args);
void Com_LocalizeMapsTest_f(const koCmdArgs& args);
void Com_LocalizeGuiParmsTest_f(const koCmdArgs& args);

#endif
