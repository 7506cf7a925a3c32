#ifndef TW_GUI_GAMES_BUSTOUTBOARDS_H
#define TW_GUI_GAMES_BUSTOUTBOARDS_H

// The brick breaker's sample boards, drawn as text: 12 rows of 9 columns,
// one letter a brick. The letter picks the colour, its case the powerup:
//   . no brick   lower case: plain brick
//   upper case: a brick that drops a powerup; the palette entry says which.
// The build turns each board into "guis/assets/bustout/level<n>.tga".

#include <cstdint>
#include <cstring>

constexpr int BUSTOUT_SAMPLE_BOARDS = 3;
constexpr int BUSTOUT_BOARD_TGA_BYTES = 18 + 9 * 12 * 4;

struct bustOutPaint_t {
    char letter;
    uint8_t r, g, b;
};

// Alpha of a board pixel: 0 no brick, below 128 big paddle, 128 to 254
// multi-ball, 255 plain.
constexpr uint8_t BOARD_ALPHA_BIG_PADDLE = 64;
constexpr uint8_t BOARD_ALPHA_MULTI_BALL = 192;
constexpr uint8_t BOARD_ALPHA_PLAIN = 255;

inline const char* const* BustOutBoardArt(int board) {
    static const char* const art[BUSTOUT_SAMPLE_BOARDS][12] = {
        {
            ".........",
            ".........",
            "rrrrrrrrr",
            "ooooPoooo",
            "yyyyyyyyy",
            "gggMggggg",
            "bbbbbbbbb",
            ".........",
            ".........",
            ".........",
            ".........",
            ".........",
        },
        {
            "....r....",
            "...ror...",
            "..royor..",
            ".roygyor.",
            "roygBgyor",
            ".royMyor.",
            "..royor..",
            "...ror...",
            "....P....",
            ".........",
            ".........",
            ".........",
        },
        {
            "b.b.b.b.b",
            ".g.g.g.g.",
            "y.y.Y.y.y",
            ".o.o.o.o.",
            "r.r.r.r.r",
            ".........",
            "bbbbMbbbb",
            "ggggggggg",
            "yyyyPyyyy",
            ".........",
            ".........",
            ".........",
        },
    };
    return art[board];
}

// Colours by lower-case letter; upper-case B, Y and P drop a big paddle,
// M (magenta) a multi-ball.
inline bool BustOutPaint(char letter, uint8_t rgba[4]) {
    static const bustOutPaint_t paints[] = {
        {'r', 220, 40, 40}, {'o', 240, 140, 30},  {'y', 240, 220, 40}, {'g', 60, 200, 60},
        {'b', 50, 90, 230}, {'p', 250, 250, 250}, {'m', 210, 60, 210},
    };
    const bool upper = letter >= 'A' && letter <= 'Z';
    const char lower = upper ? static_cast<char>(letter - 'A' + 'a') : letter;
    for (const bustOutPaint_t& p : paints) {
        if (p.letter == lower) {
            rgba[0] = p.r;
            rgba[1] = p.g;
            rgba[2] = p.b;
            rgba[3] = !upper         ? BOARD_ALPHA_PLAIN
                      : lower == 'm' ? BOARD_ALPHA_MULTI_BALL
                                     : BOARD_ALPHA_BIG_PADDLE;
            return true;
        }
    }
    return false;
}

// An uncompressed 32-bit TGA of one board, bottom row first as the format
// stores it. False for an unknown board or letter.
inline bool BustOutBoardTGA(int board, uint8_t out[BUSTOUT_BOARD_TGA_BYTES]) {
    if (board < 0 || board >= BUSTOUT_SAMPLE_BOARDS) {
        return false;
    }
    std::memset(out, 0, BUSTOUT_BOARD_TGA_BYTES);
    out[2] = 2;  // uncompressed true colour
    out[12] = 9;
    out[14] = 12;
    out[16] = 32;
    out[17] = 8;  // 8 alpha bits, bottom-up
    const char* const* art = BustOutBoardArt(board);
    for (int row = 0; row < 12; row++) {
        uint8_t* line = out + 18 + (11 - row) * 9 * 4;
        for (int col = 0; col < 9; col++) {
            uint8_t rgba[4] = {0, 0, 0, 0};
            const char c = art[row][col];
            if (c != '.' && !BustOutPaint(c, rgba)) {
                return false;
            }
            uint8_t* px = line + col * 4;
            px[0] = rgba[2];
            px[1] = rgba[1];
            px[2] = rgba[0];
            px[3] = rgba[3];
        }
    }
    return true;
}

#endif
