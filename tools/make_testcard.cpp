// make_testcard.cpp - writes the example picture shipped with tolvane: a
// 96 x 64 colour test card in GIGA's GRP format.
//
//   make_testcard examples/TESTCARD.GRP
//
// The palette holds six colour ramps (red, green, blue, yellow, cyan,
// magenta, 32 shades each) and a grey ramp of 64; the card shows the ramps
// as bars, a grey wedge and a white frame with a mark in its top left
// corner, so a picture that comes out upside down, mirrored or with red
// and blue swapped is plain to see.
#include <cstdio>
#include <vector>

static void put_le32(std::vector<unsigned char> &b, unsigned v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_testcard OUTPUT.GRP\n");
        return 2;
    }
    const int width = 96;
    const int height = 64;
    const unsigned char ramps[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                       {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    std::vector<unsigned char> grp = {'T', 'O', 'L', 'V', 0};
    for (int i = 0; i < 256; ++i) {
        unsigned char rgb[3] = {0, 0, 0};
        if (i < 192) {
            const int shade = (i % 32) * 255 / 31;
            for (int c = 0; c < 3; ++c)
                rgb[c] = static_cast<unsigned char>(ramps[i / 32][c] * shade);
        } else {
            rgb[0] = rgb[1] = rgb[2] = static_cast<unsigned char>((i - 192) * 255 / 63);
        }
        grp.insert(grp.end(), rgb, rgb + 3);
    }
    put_le32(grp, width);
    put_le32(grp, height);
    const unsigned char white = 255;
    const unsigned char black = 192;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char p;
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                p = white;
            else if (x < 12 && y < 12)
                p = (x > 3 && x < 8 && y > 3 && y < 8) ? white : black;
            else if (y < 48)
                p = static_cast<unsigned char>((y - 1) / 8 % 6 * 32 + (x - 1) * 32 / (width - 2));
            else
                p = static_cast<unsigned char>(192 + (x - 1) * 64 / (width - 2));
            grp.push_back(p);
        }
    }
    std::FILE *f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(grp.data(), 1, grp.size(), f) != grp.size() ||
        std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
