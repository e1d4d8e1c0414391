// fuzz_convert.cpp - libFuzzer target: any bytes as a GRP file, read from
// memory and written as a BMP into memory. Every input must either be
// refused with a reason or give a BMP whose size matches its header and
// whose every byte is where the GRP put it.
//
//   fuzz_convert CORPUS_DIR          fuzz
//   fuzz_convert CRASH_FILE ...      replay
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/bmp.h"
#include "formats/grp.h"

// Headers may claim up to 65535 x 65535; the tool would take 4 GiB for
// that, the fuzzer only this much, so it stays fast and inside its memory.
static const std::uint64_t FUZZ_MAX_PICTURE = 1u << 20;

static void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

static void check_bmp(const unsigned char *grp, std::size_t grp_size, Dimensions size,
                      const unsigned char *bmp, std::size_t bmp_size)
{
    const std::uint64_t stride = row_stride(size.width);
    check(bmp_size == bmp_file_size(size), "file size");
    check(bmp[0] == 'B' && bmp[1] == 'M', "signature");
    check(read_dword(bmp + 2) == bmp_size, "size field");
    check(read_dword(bmp + 10) == BMP_PIXEL_OFFSET, "pixel offset");
    check(read_dword(bmp + 18) == static_cast<std::uint32_t>(size.width), "width");
    check(read_dword(bmp + 22) == static_cast<std::uint32_t>(size.height), "height");
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        const unsigned char *rgb = grp + GRP_PALETTE_OFFSET + 3 * i;
        const unsigned char *bgr0 = bmp + BMP_HEADER_SIZE + 4 * i;
        check(bgr0[0] == rgb[2] && bgr0[1] == rgb[1] && bgr0[2] == rgb[0] && bgr0[3] == 0,
              "colour table");
    }
    for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(size.height); ++y) {
        const unsigned char *row =
            bmp + BMP_PIXEL_OFFSET + (static_cast<std::uint64_t>(size.height) - 1 - y) * stride;
        for (std::uint64_t x = 0; x < stride; ++x) {
            const std::uint64_t at = GRP_HEADER_SIZE + y * size.width + x;
            const unsigned char want = x < static_cast<std::uint64_t>(size.width) && at < grp_size
                                           ? grp[at] : 0;
            check(row[x] == want, "pixel");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fmemopen wants a buffer of at least one byte.
    std::vector<unsigned char> copy(data, data + size);
    copy.push_back(0);
    std::FILE *in = fmemopen(copy.data(), size ? size : 1, "rb");
    if (in == nullptr)
        return 0;
    if (size == 0)
        std::fgetc(in);

    unsigned char header[GRP_HEADER_SIZE] = {0};
    const std::size_t header_bytes = std::fread(header, 1, sizeof header, in);
    const Dimensions dims = read_dimensions(header);
    char reason[160];
    if (check_grp_header(header_bytes, dims, reason, sizeof reason) != nullptr) {
        check(reason[0] != '\0', "a refusal gives its reason");
        std::fclose(in);
        return 0;
    }
    const std::uint64_t bytes = picture_bytes(dims);
    if (bytes > FUZZ_MAX_PICTURE) {
        std::fclose(in);
        return 0;
    }
    Palette palette;
    read_palette(header, palette);
    unsigned char *pixels = allocate_pixels(bytes);
    check(pixels != nullptr, "allocation");
    const std::uint64_t got = read_rows(in, dims, pixels);
    check(got <= static_cast<std::uint64_t>(dims.width) * dims.height, "pixel count");
    std::fclose(in);

    char *bmp = nullptr;
    std::size_t bmp_size = 0;
    std::FILE *out = open_memstream(&bmp, &bmp_size);
    check(out != nullptr, "memory stream");
    check(write_header(dims, out) && write_palette(palette, out) && write_rows(pixels, dims, out),
          "writing");
    check(std::fclose(out) == 0, "closing");
    release_pixels(pixels, bytes);
    check_bmp(data, size, dims, reinterpret_cast<unsigned char *>(bmp), bmp_size);
    std::free(bmp);
    return 0;
}
