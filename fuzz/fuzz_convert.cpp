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

#include "formats/bmp_write.h"
#include "formats/grp_read.h"
#include "formats/grp_to_bmp.h"
#include "fuzz_check.h"

// Headers may claim up to 65535 x 65535; the tool would take 4 GiB for
// that, the fuzzer only this much, so it stays fast and inside its memory.
static const std::uint64_t FUZZ_MAX_PICTURE = 1u << 20;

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

// Converts the GRP in `in` as the tool does, into memory; the block size
// is the fuzzer's to choose, through a byte the format never reads.
static std::vector<unsigned char> convert(std::FILE *in, bool seekable, const Palette palette,
                                          Dimensions dims, std::int32_t block_rows,
                                          std::uint64_t *got)
{
    const std::uint64_t block_bytes = row_stride(dims.width) * block_rows;
    unsigned char *block = allocate_pixels(block_bytes);
    check(block != nullptr, "allocation");
    char *bmp = nullptr;
    std::size_t bmp_size = 0;
    std::FILE *out = open_memstream(&bmp, &bmp_size);
    check(out != nullptr, "memory stream");
    check(write_header(dims, out) && write_palette(palette, out), "writing the header");
    check(succeeded(grp_rows_to_bmp(in, seekable, dims, block, block_rows, out, got)),
          "moving the rows");
    check(*got <= static_cast<std::uint64_t>(dims.width) * dims.height, "pixel count");
    check(std::fclose(out) == 0, "closing");
    release_pixels(block, block_bytes);
    std::vector<unsigned char> result(bmp, bmp + bmp_size);
    std::free(bmp);
    return result;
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
    const Result checked = check_grp_header(header_bytes, dims);
    if (!succeeded(checked) || picture_bytes(dims) > FUZZ_MAX_PICTURE) {
        check(succeeded(checked) || checked.reason[0] != '\0', "a refusal gives its reason");
        std::fclose(in);
        return 0;
    }
    Palette palette;
    read_palette(header, palette);

    // Once as from a pipe, the whole picture in one block; once as from a
    // file, in blocks from the end.
    std::uint64_t got_whole = 0;
    const std::vector<unsigned char> whole =
        convert(in, false, palette, dims, dims.height, &got_whole);
    const std::int32_t block_rows = dims.height > 0 ? 1 + header[0] % dims.height : 0;
    std::uint64_t got_blocks = 0;
    const std::vector<unsigned char> blocks =
        convert(in, true, palette, dims, block_rows, &got_blocks);
    std::fclose(in);

    check(got_whole == got_blocks, "the same pixels read either way");
    check(whole == blocks, "the same BMP either way");
    check_bmp(data, size, dims, whole.data(), whole.size());
    return 0;
}
