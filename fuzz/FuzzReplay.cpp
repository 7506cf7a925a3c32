// Runs every seed of one fuzz target once, in name order, the way a fuzzer
// replays a corpus without fuzzing:
//   fuzz_replay <Name> <seed folder or file>...
// Folders that do not exist are passed over; a target without a single seed
// is an error, as is an unknown name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzReplay.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <seed folder or file>...\n", argv[0]);
        return 2;
    }
    const fuzzReplayTarget_t* target = fuzzReplayTargets;
    while (target->name != nullptr && std::strcmp(target->name, argv[1]) != 0) {
        target++;
    }
    if (target->name == nullptr) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }

    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; i++) {
        std::error_code error;
        const fs::path path(argv[i]);
        if (fs::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else if (fs::is_directory(path, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
                if (entry.is_regular_file(error) && entry.path().filename().string()[0] != '.') {
                    inputs.push_back(entry.path());
                }
            }
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no seeds for %s\n", target->name);
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        // A copy of exactly the input's size, so a read past its end is caught.
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        static uint8_t none;
        uint8_t* begin = data.empty() ? &none : data.data();
        target->testOneInput(begin, data.size());
    }
    std::printf("%s: replayed %zu inputs\n", target->name, inputs.size());
    return 0;
}
