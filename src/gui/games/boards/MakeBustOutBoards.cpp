// Writes the brick breaker's sample boards as level1.tga, level2.tga, ...
// into the folder named on the command line.

#include <cstdio>
#include <string>

#include "gui/games/BustOutBoards.h"

// Stops with 1 at the first failure, leaving boards already written in place. The output folder
// must exist, since fopen creates none.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 1;
    }
    for (int board = 0; board < BUSTOUT_SAMPLE_BOARDS; board++) {
        uint8_t tga[BUSTOUT_BOARD_TGA_BYTES];
        if (!BustOutBoardTGA(board, tga)) {
            std::fprintf(stderr, "board %d has an unknown letter\n", board + 1);
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/level" + std::to_string(board + 1) + ".tga";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The null test comes first, so fwrite is not called without a stream. A short count, as
        // on a full disk, is a failure too.
        if (f == nullptr || std::fwrite(tga, 1, sizeof(tga), f) != sizeof(tga)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            if (f != nullptr) {
                std::fclose(f);
            }
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
