// Language tables: a braced list of "#str_" identifiers and their texts.
// The input is the table file; every entry is looked up, a text is added,
// and the table is saved and loaded again.

#include "FuzzSupport.h"
#include "library/LangDict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    services.files.files["strings/fuzz.lang"] = std::string(reinterpret_cast<const char*>(data), size);
    try {
        koLangDict dict;
        if (dict.Load("strings/fuzz.lang")) {
            for (int i = 0; i < dict.GetNumKeyVals(); i++) {
                const koLangKeyValue* kv = dict.GetKeyVal(i);
                dict.GetString(kv->key.c_str());
                dict.ExcludeString(kv->value.c_str());
                dict.GetHashKey(kv->key.c_str());
            }
            dict.AddString("a new text");
            dict.Save("strings/saved.lang");
            koLangDict back;
            back.Load("strings/saved.lang");
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
