/*
 * Moves the text players read out of GUI and map files into a numbered string table and leaves
 * "#str_" ids in its place. A command loads the table, passes it by reference through the files it
 * visits, where AddString turns a text into an id, and saves it at the end; a rewritten file
 * depends on that save, as its ids mean nothing without the table. For maps, Loc_SelectMapValues
 * decides which entity values count as text and hands them to a callback, so the rewrite and the
 * map_localize.csv report share the same choice. GUIs and reports are written through
 * koReplacingFile, maps through koMapFile.
 */
#include "framework/Localization.h"

#include <cstring>
#include <memory>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/CommonLocal.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/LangDict.h"
#include "library/Lexer.h"
#include "library/ReplacingFile.h"
#include "library/Token.h"
#include "library/geometry/MapFile.h"
#include "sys/Sys.h"

// Picks both the table's file name and the base of its ids, so a change moves the commands to
// another table.
extern koCVar com_product_lang_ext;

// The map sources the localisation commands visit when no map is named: an
// operating-system folder of the content tree.
static const char* const LOC_MAP_FOLDER = "z:/velk/velk/maps/game";

// Shared by the GUI rewrite and the readers of the configuration files. LocalizeGui writes its
// tokens back out, so a flag changed for one of the readers can also change the GUIs it produces.
static const int LOC_LEXER_FLAGS =
    LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT;
// Characters gathered before LocalizeGui writes them out. It is a threshold and not a cap: the
// test comes after a token has been added, so a chunk can be longer.
static const int LOC_FLUSH_LENGTH = 200000;

// Mends a fault: output names come from commands and listings, and "../" or an
// absolute name wrote files outside the game's folders.
static bool Loc_SafeOutputName(const char* name) {
    // The null test has to come first, as strstr and strchr need a real string. ".." is refused
    // anywhere in the name, so "a..b.gui" fails as well as "../b.gui"; the colon test catches
    // drive names such as "z:/a.map". "maps/game/a.map" passes.
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\' ||
        strstr(name, "..") != nullptr || strchr(name, ':') != nullptr) {
        common->Warning("refusing to write '%s' outside the save path", name != nullptr ? name : "");
        return false;
    }
    return true;
}

// Mends a fault: written in place, an output cut by a failed write (a full
// disk) replaced the whole one; each is written beside its name and takes it
// only whole (CommitOrWarn).
static std::unique_ptr<koReplacingFile> Loc_OpenOutput(const char* name) {
    // The name is judged before koReplacingFile is built, so a refused name never gets as far as
    // opening an output. Both failures have printed their warning by the time null is returned;
    // callers only need to stop.
    if (!Loc_SafeOutputName(name)) {
        return nullptr;
    }
    std::unique_ptr<koReplacingFile> out(new koReplacingFile(name, "fs_savepath"));
    if (out->File() == nullptr) {
        common->Warning("couldn't open %s", name);
        return nullptr;
    }
    return out;
}

static void Loc_Write(koFile* f, const koStr& text) {
    if (f != nullptr && text.Length() > 0) {
        f->Write(text.c_str(), text.Length());
    }
}

// ---------------------------------------------------------------------------
// Shared pieces

void Loc_StringTableName(koStr& fileName) {
    // The number is padded to three digits: 7 gives "strings/english007.lang", while 1234 keeps
    // its four.
    fileName = va("strings/english%.3i.lang", com_product_lang_ext.GetInteger());
}

// fileName is filled in even when no table can be loaded, because the caller later saves under
// that name.
void Loc_LoadStringTable(koLangDict& table, koStr& fileName) {
    Loc_StringTableName(fileName);
    if (!table.Load(fileName.c_str(), true)) {
        // A table that starts empty gets its own range of ids: number 7 starts from 700000 and
        // number 8 from 800000, which leaves 100000 ids before the two meet.
        table.SetBaseID(com_product_lang_ext.GetInteger() * 100000);
    }
}

// Appends to the list, one entry for each token of the file. Without the file the list stays as it
// was, and TestGuiParm then excludes nothing by name.
void LoadGuiParmExcludeList(koList<koStr>& list) {
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile("guiparm_exclude.cfg", &buffer, nullptr);
    if (length <= 0 || buffer == nullptr) {
        // A length of zero can still come with a buffer, which has to be given back before
        // leaving.
        if (buffer != nullptr) {
            fileSystem->FreeFile(buffer);
        }
        return;
    }
    koLexer src(LOC_LEXER_FLAGS);
    src.LoadMemory(static_cast<const char*>(buffer), length, "guiparm_exclude.cfg");
    if (src.IsLoaded()) {
        koToken token;
        while (src.ReadToken(&token)) {
            list.Append(koStr(token.c_str()));
        }
    }
    fileSystem->FreeFile(buffer);
}

// Decides whether a gui_parm value is text to translate. Values that already hold an id, are
// numeric, or contain "::" or a slash are turned down, then those that equal an entry of the
// exclude list. "Open door" passes; "42" and "guis/door.gui" do not, and neither does a text like
// "on/off", because of its slash.
bool TestGuiParm(const char*, const char* value, koList<koStr>& excludeList) {
    if (value == nullptr) {
        return false;
    }
    if (strstr(value, "#str_") != nullptr || koStr::IsNumeric(value) || strstr(value, "::") != nullptr ||
        strchr(value, '/') != nullptr) {
        return false;
    }
    for (int i = 0; i < excludeList.Num(); i++) {
        if (koStr::Cmp(value, excludeList[i].c_str()) == 0) {
            return false;
        }
    }
    return true;
}

bool TestMapVal(koStr& value) {
    return value.Find("#str_") < 0;
}

void GetFileList(const char* directory, const char* extension, koList<koStr>& list) {
    // Mends a fault: the platform compares the text after "." with the extension
    // minus its first character, so "*.map" listed nothing until its star goes.
    const char* ext = extension;
    if (ext != nullptr && ext[0] == '*') {
        ext++;
    }
    koList<koStr> dirs;
    // Folders are walked before the files of this level are added, so the list holds the contents
    // of subfolders first.
    if (Sys_ListFiles(directory, "/", dirs) > 0) {
        for (int i = 0; i < dirs.Num(); i++) {
            // Following these two entries would lead back to this folder or its parent and the
            // recursion would not end.
            if (dirs[i] == "." || dirs[i] == "..") {
                continue;
            }
            // The extension goes down as it was given, star included, since each level strips it
            // for itself.
            GetFileList(va("%s/%s", directory, dirs[i].c_str()), extension, list);
        }
    }
    koList<koStr> files;
    if (Sys_ListFiles(directory, ext, files) > 0) {
        for (int i = 0; i < files.Num(); i++) {
            list.Append(koStr(va("%s/%s", directory, files[i].c_str())));
        }
    }
}

// ---------------------------------------------------------------------------
// GUIs

static bool Loc_IsTextKey(const koToken& token) {
    // Names the keys whose next token is shown to the player: "text", "choices", and names ending
    // in "::text" such as "title::text", in upper or lower case.
    if (token.Icmp("text") == 0 || token.Icmp("choices") == 0) {
        return true;
    }
    const int length = token.Length();
    // The length test keeps the pointer from starting before the token's first character; "::text"
    // is six characters long.
    return length >= 6 && koStr::Icmp(token.c_str() + length - 6, "::text") == 0;
}

// A value between double quotes, with tabs and line breaks written as escapes.
static void Loc_AppendEscaped(koStr& out, const char* text) {
    out.Append('"');
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '\t') {
            out.Append("\\t");
        } else if (*p == '\n' || *p == '\r') {
            out.Append("\\n");
        } else {
            out.Append(*p);
        }
    }
    out.Append('"');
}

void koCommonLocal::LocalizeGui(const char* fileName, koLangDict& table) {
    // Loc_OpenOutput makes the same test, but only after the file has been read and handed to the
    // lexer; testing here saves that work.
    if (!Loc_SafeOutputName(fileName)) {
        return;
    }
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(fileName, &buffer, nullptr);
    if (length <= 0 || buffer == nullptr) {
        if (buffer != nullptr) {
            fileSystem->FreeFile(buffer);
        }
        return;
    }
    koLexer src(LOC_LEXER_FLAGS);
    src.LoadMemory(static_cast<const char*>(buffer), length, fileName, 1);
    if (!src.IsLoaded()) {
        fileSystem->FreeFile(buffer);
        return;
    }
    // The output bears the name of the source, so it is opened only once the source is in memory
    // and loaded. A GUI that cannot be read therefore returns before any output exists.
    const std::unique_ptr<koReplacingFile> written = Loc_OpenOutput(fileName);
    if (written == nullptr) {
        fileSystem->FreeFile(buffer);
        return;
    }
    koFile* out = written->File();
    common->Printf("Processing %s\n", fileName);
    if (session != nullptr) {
        session->UpdateScreen(true);
    }

    koStr text;
    koStr ws;
    koToken token;
    while (src.ReadToken(&token)) {
        // The white space in front of a token is copied ahead of it, which keeps the layout of the
        // source in the rewritten file.
        src.GetLastWhiteSpace(ws);
        text.Append(ws);
        if (token.type == TOKEN_STRING) {
            text.Append('"');
            text.Append(token);
            text.Append('"');
        } else if (token.type == TOKEN_LITERAL) {
            // Mends a fault: written without its quotes, a literal came back as a
            // different token and the rewritten GUI no longer matched its source.
            text.Append('\'');
            text.Append(token);
            text.Append('\'');
        } else {
            text.Append(token);
        }
        // Tested between a key and its value, which is harmless: the pieces reach the file in the
        // same order whether or not a write falls between them.
        if (text.Length() > LOC_FLUSH_LENGTH) {
            Loc_Write(out, text);
            text.Clear();
        }
        // For these keys the following token is taken as the value within the same turn. "comment"
        // is included although its value is not translated: in comment "text" the value would
        // otherwise be read as a key, and the token after it would go into the table.
        const bool localize = Loc_IsTextKey(token);
        if (!localize && token.Icmp("comment") != 0) {
            continue;
        }
        // A key that ends the file has no value; it is already in the gathered text and is written
        // below.
        if (!src.ReadToken(&token)) {
            break;
        }
        src.GetLastWhiteSpace(ws);
        text.Append(ws);
        if (localize) {
            // The value goes out between double quotes whatever kind of token it was, so an
            // unquoted value comes back quoted.
            Loc_AppendEscaped(text, table.AddString(token.c_str()));
        } else {
            Loc_AppendEscaped(text, token.c_str());
        }
    }
    // Writes what is left below the flush threshold. It has to come before the commit, which puts
    // the finished file in place of the source.
    Loc_Write(out, text);
    written->CommitOrWarn();
    fileSystem->FreeFile(buffer);
}

void Com_LocalizeGuis_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("Usage: localizeGuis <all | gui>\n");
        return;
    }
    koLangDict table;
    koStr tableName;
    Loc_LoadStringTable(table, tableName);

    if (koStr::Icmp(args.GetArg(1), "all") == 0) {
        const char* game = cvarSystem->GetCVarString("fs_game");
        const bool noGame = game == nullptr || game[0] == '\0';
        // Without fs_game the *.gui pass hands over no game folder, while the *.pd pass below
        // falls back to "velk".
        koFileList* files = fileSystem->ListFilesTree("guis", "*.gui", true, noGame ? nullptr : game);
        if (files != nullptr) {
            for (int i = 0; i < files->GetNumFiles(); i++) {
                commonLocal.LocalizeGui(files->GetFile(i), table);
            }
            fileSystem->FreeFileList(files);
        }
        files = fileSystem->ListFilesTree("guis", "*.pd", true, noGame ? "velk" : game);
        if (files != nullptr) {
            for (int i = 0; i < files->GetNumFiles(); i++) {
                commonLocal.LocalizeGui(files->GetFile(i), table);
            }
            fileSystem->FreeFileList(files);
        }
    } else {
        commonLocal.LocalizeGui(args.GetArg(1), table);
    }
    // Saved once, after the last GUI, so that the one table holds the ids given out in all of
    // them.
    table.Save(tableName.c_str());
}

// ---------------------------------------------------------------------------
// Maps

void LoadMapLocalizeData(koMapLocalizeKeys& table) {
    // The file is a row of blocks, each a class name followed by the keys to translate in braces,
    // such as info_location { location }. A block named "all" applies to entities of every class;
    // see Loc_SelectMapValues.
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile("map_localize.cfg", &buffer, nullptr);
    if (length <= 0 || buffer == nullptr) {
        if (buffer != nullptr) {
            fileSystem->FreeFile(buffer);
        }
        return;
    }
    koLexer src(LOC_LEXER_FLAGS);
    src.LoadMemory(static_cast<const char*>(buffer), length, "map_localize.cfg");
    if (src.IsLoaded()) {
        koToken className;
        koToken token;
        while (src.ReadToken(&className)) {
            src.ExpectTokenString("{");
            koList<koStr> keys;
            // A block without its closing brace runs to the end of the file, and the keys read up
            // to there are still stored.
            while (src.ReadToken(&token) && token != "}") {
                keys.Append(koStr(token.c_str()));
            }
            table.Set(className.c_str(), keys);
        }
    }
    fileSystem->FreeFile(buffer);
}

// Calls select for the keys listed for the entity's class, then for those listed under "all",
// then, if an exclude list is given, for its gui_parm values. A key listed under both the class
// and "all" is passed twice, so a callback has to bear repeats. It must not change the entity
// either, as key and value point into it.
void Loc_SelectMapValues(const koDict& entity, const koMapLocalizeKeys& keys, koList<koStr>* excludeList,
                         void (*select)(const char* key, const char* value, void* data), void* data) {
    const koKeyValue* classKv = entity.FindKey("classname");
    // An entity without a classname is looked up as "", and still gets the "all" and gui_parm
    // passes.
    const char* className = classKv != nullptr ? classKv->GetValue().c_str() : "";

    koList<koStr>* list = nullptr;
    if (keys.Get(className, &list) && list != nullptr) {
        bool location = false;
        for (int i = 0; i < list->Num(); i++) {
            const char* keyName = (*list)[i].c_str();
            const koKeyValue* kv = entity.FindKey(keyName);
            if (kv == nullptr) {
                continue;
            }
            // Once an info_location is found to have a "location" key, the keys listed after it
            // are skipped, even if its value is empty. The order in map_localize.cfg therefore
            // matters: { name location } can select both, { location name } at most the second
            // pair's first key, location.
            if (strcmp(className, "info_location") == 0 && strcmp(keyName, "location") == 0) {
                location = true;
            }
            const char* value = kv->GetValue().c_str();
            if (value[0] == '\0' || strstr(value, "#str_") != nullptr ||
                (location && strcmp(keyName, "location") != 0)) {
                continue;
            }
            select(kv->GetKey().c_str(), value, data);
        }
    }

    list = nullptr;
    // This pass runs whether or not the class has a block of its own, and the rule for
    // info_location does not reach it.
    if (keys.Get("all", &list) && list != nullptr) {
        for (int i = 0; i < list->Num(); i++) {
            const koKeyValue* kv = entity.FindKey((*list)[i].c_str());
            if (kv == nullptr) {
                continue;
            }
            const char* value = kv->GetValue().c_str();
            if (value[0] == '\0' || strstr(value, "#str_") != nullptr) {
                continue;
            }
            select(kv->GetKey().c_str(), value, data);
        }
    }

    // Null means that gui_parm values are not wanted, which is how Com_LocalizeMapsTest_f keeps
    // them out of its report.
    if (excludeList == nullptr) {
        return;
    }
    for (int i = 0; i < entity.GetNumKeyVals(); i++) {
        const koKeyValue* kv = entity.GetKeyVal(i);
        // Matches by prefix without regard to case, so gui_parm1 and GUI_PARM2 are both taken.
        if (kv->GetKey().IcmpPrefix("gui_parm") != 0) {
            continue;
        }
        if (TestGuiParm(kv->GetKey().c_str(), kv->GetValue().c_str(), *excludeList)) {
            select(kv->GetKey().c_str(), kv->GetValue().c_str(), data);
        }
    }
}

namespace {
// Parallel lists: keys[i] and values[i] come from the same pair.
struct selected_t {
    koList<koStr> keys;
    koList<koStr> values;
};
void Loc_Collect(const char* key, const char* value, void* data) {
    selected_t* s = static_cast<selected_t*>(data);
    s->keys.Append(koStr(key));
    s->values.Append(koStr(value));
}
}  // namespace

// Returns how many values were replaced, which LocalizeMap uses to decide whether the map needs
// writing at all.
int Loc_LocalizeEntity(koDict& entity, koLangDict& table, const koMapLocalizeKeys& keys,
                       koList<koStr>& excludeList) {
    // The values are collected first, as setting a key while walking the
    // entity's pairs would move them; a key selected twice already holds its
    // "#str_" id when its second turn comes, and is passed over then.
    selected_t selected;
    Loc_SelectMapValues(entity, keys, &excludeList, Loc_Collect, &selected);
    int count = 0;
    for (int i = 0; i < selected.keys.Num(); i++) {
        const char* key = selected.keys[i].c_str();
        // Read from the entity again and not from selected.values, which still holds the text from
        // before any replacement. With "Lamp" under a key selected twice, the first turn stores
        // the id, the second finds "#str_" and moves on, and the count rises by one.
        const koStr value = entity.GetText(key);
        if (value.Find("#str_") >= 0) {
            continue;
        }
        entity.Set(key, table.AddString(value.c_str()));
        count++;
    }
    return count;
}

static bool Loc_ReadMap(const char* mapName, koMapFile& map) {
    return map.Parse(mapName, false, false);
}

// The rewritten map replaces the source under the content path.
static void Loc_WriteMap(const char* mapName, koMapFile& map) {
    // LocalizeSpecificMapData comes here without testing the name itself, so this test is the one
    // that covers it.
    if (!Loc_SafeOutputName(mapName)) {
        return;
    }
    map.Write(mapName, ".map", true, false);
}

// With write false the entities change only in memory, but the table still takes in the new
// strings. That is how the count and dictupdate modes run the same code as a full rewrite.
int LocalizeMap(const char* mapName, koLangDict& table, koMapLocalizeKeys& keys, koList<koStr>& excludeList,
                bool write) {
    common->Printf("Localizing Map '%s'\n", mapName);
    koMapFile map;
    int count = 0;
    if (Loc_ReadMap(mapName, map)) {
        for (int i = 0; i < map.GetNumEntities(); i++) {
            count += Loc_LocalizeEntity(map.GetEntity(i)->epairs, table, keys, excludeList);
        }
    }
    // A map in which nothing was replaced is neither backed up nor written.
    if (count > 0 && write && Loc_SafeOutputName(mapName)) {
        // The original is kept beside the rewritten map.
        const koStr source = fileSystem->RelativePathToOSPath(mapName, "fs_cdpath");
        koStr backup = source;
        // Cuts the four characters of ".map" before the new ending goes on: "a.map" becomes
        // "a.bak_loc".
        if (backup.Length() > 4) {
            backup.CapLength(backup.Length() - 4);
        }
        backup.Append(".bak_loc");
        // The copy has to be made before Loc_WriteMap, which replaces the file it is taken from.
        fileSystem->CopyFile(source.c_str(), backup.c_str());
        Loc_WriteMap(mapName, map);
    }
    common->Printf("Count: %d\n", count);
    return count;
}

void Loc_GetMapSet(koList<koStr>& list) {
    GetFileList(LOC_MAP_FOLDER, "*.map", list);
}

void Com_LocalizeMaps_f(const koCmdArgs& args) {
    if (args.ArgCount() < 2) {
        common->Printf("Usage: localizeMaps <count | dictupdate | all> <map>\n");
        return;
    }
    const char* mode = args.GetArg(1);
    // The three modes differ only in what they keep: count drops both maps and table, dictupdate
    // saves the table, all also writes the maps.
    const bool count = koStr::Icmp(mode, "count") == 0;
    const bool dictUpdate = koStr::Icmp(mode, "dictupdate") == 0;
    const bool all = koStr::Icmp(mode, "all") == 0;
    if (!count && !dictUpdate && !all) {
        common->Printf("Invalid Command\n");
        common->Printf("Usage: localizeMaps <count | dictupdate | all>\n");
        return;
    }

    koLangDict table;
    koStr tableName;
    Loc_LoadStringTable(table, tableName);
    // Switched on only after the argument checks have returned, so each path that turns it on also
    // reaches the line that turns it off.
    common->SetRefreshOnPrint(true);

    koMapLocalizeKeys keys;
    koList<koStr> excludeList;
    LoadMapLocalizeData(keys);
    LoadGuiParmExcludeList(excludeList);

    int total = 0;
    if (args.ArgCount() == 3) {
        total = LocalizeMap(args.GetArg(2), table, keys, excludeList, all);
    } else {
        koList<koStr> maps;
        Loc_GetMapSet(maps);
        for (int i = 0; i < maps.Num(); i++) {
            // The listing gives operating-system paths, while reading and writing a map take
            // relative ones. Loc_SafeOutputName would also refuse the listed form because of the
            // colon in "z:/".
            koStr relative = fileSystem->OSPathToRelativePath(maps[i].c_str());
            total += LocalizeMap(relative.c_str(), table, keys, excludeList, all);
        }
    }
    common->Printf("Localize String Count: %d\n", total);
    common->SetRefreshOnPrint(false);
    if (dictUpdate || all) {
        table.Save(tableName.c_str());
    }
}

namespace {
// Handed to Loc_WriteCsvLine through its data pointer. It owns neither the file nor the name, so
// both have to outlive the walk over the entities.
struct csvTarget_t {
    koFile* file;
    const char* mapName;
};
void Loc_WriteCsvLine(const char* key, const char* value, void* data) {
    csvTarget_t* target = static_cast<csvTarget_t*>(data);
    if (target->file != nullptr) {
        // The text comes first, then its key and map, as in Lamp,name,maps/game/a.map.
        target->file->Printf("%s,%s,%s\r\n", value, key, target->mapName);
    }
}
}  // namespace

// Reports what the class and "all" lists would select, without a string table and without changing
// a map.
void Com_LocalizeMapsTest_f(const koCmdArgs&) {
    koMapLocalizeKeys keys;
    LoadMapLocalizeData(keys);
    common->SetRefreshOnPrint(true);
    const std::unique_ptr<koReplacingFile> written = Loc_OpenOutput("map_localize.csv");
    if (written != nullptr) {
        koFile* out = written->File();
        koList<koStr> maps;
        Loc_GetMapSet(maps);
        for (int i = 0; i < maps.Num(); i++) {
            common->Printf("Testing Map '%s'\n", maps[i].c_str());
            koStr relative = fileSystem->OSPathToRelativePath(maps[i].c_str());
            koMapFile map;
            if (!Loc_ReadMap(relative.c_str(), map)) {
                continue;
            }
            // mapName points into relative, so the target is made anew for each map and is not
            // kept beyond this turn.
            csvTarget_t target = {out, relative.c_str()};
            for (int e = 0; e < map.GetNumEntities(); e++) {
                Loc_SelectMapValues(map.GetEntity(e)->epairs, keys, nullptr, Loc_WriteCsvLine, &target);
            }
        }
        written->CommitOrWarn();
    }
    common->SetRefreshOnPrint(false);
}

void Com_LocalizeGuiParmsTest_f(const koCmdArgs&) {
    common->SetRefreshOnPrint(true);
    const std::unique_ptr<koReplacingFile> localizedOut = Loc_OpenOutput("gui_parm_localize.csv");
    const std::unique_ptr<koReplacingFile> notLocalizedOut = Loc_OpenOutput("gui_parm_nolocalize.csv");
    // Both reports have to open; if one fails, no map is visited and neither is committed.
    if (localizedOut != nullptr && notLocalizedOut != nullptr) {
        koFile* localized = localizedOut->File();
        koFile* notLocalized = notLocalizedOut->File();
        koList<koStr> excludeList;
        LoadGuiParmExcludeList(excludeList);
        koList<koStr> maps;
        Loc_GetMapSet(maps);
        for (int i = 0; i < maps.Num(); i++) {
            common->Printf("Testing Map '%s'\n", maps[i].c_str());
            koStr relative = fileSystem->OSPathToRelativePath(maps[i].c_str());
            koMapFile map;
            if (!Loc_ReadMap(relative.c_str(), map)) {
                continue;
            }
            for (int e = 0; e < map.GetNumEntities(); e++) {
                const koDict& entity = map.GetEntity(e)->epairs;
                for (int k = 0; k < entity.GetNumKeyVals(); k++) {
                    const koKeyValue* kv = entity.GetKeyVal(k);
                    if (kv->GetKey().IcmpPrefix("gui_parm") != 0) {
                        continue;
                    }
                    // Each gui_parm value lands in exactly one of the two files, so together they
                    // show the whole split TestGuiParm makes and which values may belong in
                    // guiparm_exclude.cfg.
                    koFile* f = TestGuiParm(kv->GetKey().c_str(), kv->GetValue().c_str(), excludeList)
                                    ? localized
                                    : notLocalized;
                    f->Printf("%s,%s,%s\r\n", kv->GetValue().c_str(), kv->GetKey().c_str(), relative.c_str());
                }
            }
        }
        localizedOut->CommitOrWarn();
        notLocalizedOut->CommitOrWarn();
    }
    common->SetRefreshOnPrint(false);
}

// Works from a list of exact texts instead of map_localize.cfg: each block is a map name and, in
// braces, pairs of entity key and text. The table is only added to here; saving it is left to the
// caller.
void koCommonLocal::LocalizeMapData(const char* dataFileName, koLangDict& table) {
    common->SetRefreshOnPrint(true);
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(dataFileName, &buffer, nullptr);
    if (length > 0 && buffer != nullptr) {
        koLexer src(LOC_LEXER_FLAGS);
        src.LoadMemory(static_cast<const char*>(buffer), length, dataFileName);
        if (src.IsLoaded()) {
            common->Printf("Processing %s\n", dataFileName);
            koToken mapName;
            koToken key;
            koToken text;
            // Serves as a plain list of key and text pairs here, not as a string table with ids.
            koLangDict replacements;
            while (src.ReadToken(&mapName)) {
                src.ExpectTokenString("{");
                // Without this the pairs of one map would be applied to the next as well.
                replacements.Clear();
                while (src.ReadToken(&key) && key != "}") {
                    // A key without a text ends the block early; the pairs gathered before it are
                    // still applied to the map.
                    if (!src.ReadToken(&text) || text == "}") {
                        break;
                    }
                    replacements.AddKeyVal(key.c_str(), text.c_str());
                }
                common->Printf("  localizing map %s...\n", mapName.c_str());
                LocalizeSpecificMapData(mapName.c_str(), table, replacements);
            }
        }
    }
    if (buffer != nullptr) {
        fileSystem->FreeFile(buffer);
    }
    common->SetRefreshOnPrint(false);
}

void koCommonLocal::LocalizeSpecificMapData(const char* mapName, koLangDict& table,
                                            const koLangDict& replacements) {
    koMapFile map;
    if (!Loc_ReadMap(mapName, map)) {
        return;
    }
    for (int e = 0; e < map.GetNumEntities(); e++) {
        koDict& entity = map.GetEntity(e)->epairs;
        for (int i = 0; i < replacements.GetNumKeyVals(); i++) {
            const koLangKeyValue* pair = replacements.GetKeyVal(i);
            const koKeyValue* kv = entity.FindKey(pair->key.c_str());
            // Only a value equal to the listed text is replaced: the pair name, "Lamp" changes an
            // entity named "Lamp" but not one named "Lamp 2".
            if (kv == nullptr || kv->GetValue().Length() == 0 || kv->GetValue() != pair->value) {
                continue;
            }
            // Copied first because kv points into the entity that Set is about to change.
            const koStr value = kv->GetValue();
            entity.Set(pair->key.c_str(), table.AddString(value.c_str()));
        }
    }
    // Reached whether or not a pair matched, unlike LocalizeMap, which writes only when its count
    // is above zero.
    Loc_WriteMap(mapName, map);
}
