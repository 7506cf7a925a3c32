// Dictionaries in their binary forms: the file form (little-endian pair
// count, then zero-terminated texts) read through a file, and the memory
// form read from a buffer. The first byte picks the form; what was read is
// written back and must read back to the same pairs.

#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "library/Dict.h"
#include "library/Str.h"

namespace {

void ExpectSame(const koDict& a, const koDict& b) {
    if (a.GetNumKeyVals() != b.GetNumKeyVals()) {
        std::abort();
    }
    for (int i = 0; i < a.GetNumKeyVals(); i++) {
        if (koStr::Cmp(a.GetKeyVal(i)->GetKey().c_str(), b.GetKeyVal(i)->GetKey().c_str()) != 0 ||
            koStr::Cmp(a.GetKeyVal(i)->GetValue().c_str(), b.GetKeyVal(i)->GetValue().c_str()) != 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    koFuzzInput in(data, size);
    const bool fileForm = (in.Byte() & 1) == 0;
    const std::string bytes = in.Rest();
    try {
        koDict dict;
        if (fileForm) {
            services.files.files["in.dict"] = bytes;
            // each file is closed also when what uses it ends in an error
            struct Closer {
                koTestFileSystem& files;
                koFile* f;
                ~Closer() { files.CloseFile(f); }
            };
            {
                Closer in{services.files, services.files.OpenFileRead("in.dict", true, nullptr)};
                dict.ReadFromFileHandle(in.f);
            }
            {
                Closer out{services.files, services.files.OpenFileWrite("out.dict", nullptr)};
                dict.WriteToFileHandle(out.f);
            }
            koDict back;
            {
                Closer again{services.files, services.files.OpenFileRead("out.dict", true, nullptr)};
                back.ReadFromFileHandle(again.f);
            }
            ExpectSame(dict, back);
        } else {
            dict.ReadFromMemory(bytes.data(), static_cast<int>(bytes.size()));
            const int need = dict.WriteToMemory(nullptr, 0x7fffffff);
            std::vector<char> buffer(static_cast<size_t>(need > 0 ? need : 1));
            const int wrote = dict.WriteToMemory(buffer.data(), static_cast<int>(buffer.size()));
            koDict back;
            back.ReadFromMemory(buffer.data(), wrote);
            ExpectSame(dict, back);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
