// pk4 archives: the zip directory, member names and sizes, stored and
// deflated members, and an "addon.conf" member. The input is the archive; it
// is written to a private temporary folder, loaded as the file system loads
// a pack, and every member is read to its end.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "framework/File.h"
#include "framework/FileSystemLocal.h"
#include "framework/Unzip.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    static const std::string path = FuzzTempDir() + "/fuzz.pk4";
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr || fwrite(data, 1, size, fp) != size) {
        std::abort();
    }
    fclose(fp);

    pack_t* pak = nullptr;
    try {
        pak = fileSystemLocal.LoadZipFile(path.c_str());
        if (pak != nullptr) {
            static char chunk[65536];
            for (fileInPack_s* chain : pak->hashChains) {
                for (fileInPack_s* member = chain; member != nullptr; member = member->next) {
                    std::unique_ptr<koFile_InZip> file(
                        fileSystemLocal.ReadFileFromZip(pak, member, member->name.c_str()));
                    if (file == nullptr) {
                        continue;  // refused, with its warning
                    }
                    int left = file->Length();
                    while (left > 0) {
                        const int n =
                            left < static_cast<int>(sizeof(chunk)) ? left : static_cast<int>(sizeof(chunk));
                        const int got = file->Read(chunk, n);
                        if (got <= 0) {
                            break;
                        }
                        left -= got;
                    }
                }
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    if (pak != nullptr) {
        koFileSystemLocal::FreePack(pak);
    }
    FuzzForgetOutput();
    return 0;
}
