// fuzz_png.cpp - libFuzzer target: any bytes as a PNG file, decoded block
// by block as the way back reads it. Every input must either be refused
// with a reason, or give exactly width * height indices or colours, each
// row once and whole, the same whatever the block size, the same again
// after a rewind (the second reading of the way back), and the same from
// a file and from the bytes that a pipe's reading keeps.
//
//   fuzz_png CORPUS_DIR          fuzz
//   fuzz_png CRASH_FILE ...      replay
//
// Its run in the fuzz build (the test fuzz.png) is held to a limit on each
// allocation and on the memory in all, so a header that makes the decoder
// take memory for what it only claims fails the run.
//
// Its mutator keeps most mutations past the decoders' CRC checks: it
// rewrites the CRC of each chunk it changes, and mostly changes the data
// of one chunk, with its length. fuzz/corpus-png holds a picture of each
// form; fuzz/crashes/png the inputs that once found faults, which seed it
// too and which every build replays (fuzz_replay.cpp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "formats/grp.h"
#include "formats/png_rows.h"
#include "check_rows.h"
#include "fuzz_check.h"

// What a reading gave, held to the contract of every row source.
typedef RowsRead Picture;

// Reads every block, in blocks of `block_rows` (0: those the way back
// takes), and checks what only a PNG promises beside the contract.
static Picture read_blocks(RowSource &rows, std::int32_t block_rows)
{
    // Fewer rows than the buffers were taken for.
    if (block_rows > 0 && block_rows < rows.block_rows)
        rows.block_rows = block_rows;
    const PngHeader &h = *png_header_of(rows);
    rows.note_used = true;
    const Picture p = read_rows_checked(rows);
    check(p.missing == 0, "every row is held whole");
    check(p.result == BLOCKS_DONE || rows.failure.outcome == REFUSED,
          "no outcome but done or refused");
    if (p.result == BLOCK_FAILED)
        check(p.reason != "not a PNG picture: ", "refused data gives its reason");
    for (std::uint32_t v : p.pixels) {
        if (h.indexed)
            check(v < 1u << h.bits, "an index within its bits");
        else if (h.channels <= 2)
            check((v >> 16) == (v & 0xFF) && ((v >> 8) & 0xFF) == (v & 0xFF), "grey is grey");
    }
    if (h.indexed && p.result == BLOCKS_DONE) {
        std::uint64_t seen = 0;
        for (std::uint32_t v : p.pixels)
            seen += h.alpha[v] != 255;
        check(seen == p.not_opaque, "the pixels not opaque are those of tRNS");
    }
    if (!h.indexed && h.channels % 2 == 1)
        check(p.not_opaque == 0, "no alpha, nothing translucent");
    return p;
}

// The header and both readings of the picture in `source`; false when the
// header is refused, or claims more than the fuzzer reads.
static bool read_picture(const Source &source, Picture &usual, Picture &small, std::string &why)
{
    RowSource rows;
    bool read = false;
    const Result opened = open_png_rows(rows, source);
    if (!succeeded(opened)) {
        check(opened.reason[0] != '\0', "a refusal gives its reason");
        why = opened.reason;
    } else {
        const PictureInfo &info = rows.picture;
        check(info.size.width >= 0 && info.size.width <= MAX_SIDE && info.size.height >= 0 &&
                  info.size.height <= MAX_SIDE,
              "accepted sizes");
        read = static_cast<std::uint64_t>(info.size.width) * info.size.height <= FUZZ_MAX_PIXELS;
    }
    if (read) {
        const std::int32_t height = rows.picture.size.height;
        check(start_png_rows(rows), "buffers");
        usual = read_blocks(rows, 0);
        rewind_rows(rows);
        check(same_reading(read_blocks(rows, 0), usual), "the same picture after a rewind");
        rewind_rows(rows);
        // A block size that the input's length chooses.
        const std::int32_t block_rows =
            height > 0 ? 1 + static_cast<std::int32_t>(source.size % height) : 0;
        small = read_blocks(rows, block_rows);
    }
    release_rows(rows);
    return read;
}

// The picture in `source` reads as it did from memory.
static void check_same(const Source &source, bool read, const std::string &why,
                       const Picture &usual, const char *what)
{
    Picture again;
    Picture small;
    std::string again_why;
    check(read_picture(source, again, small, again_why) == read && again_why == why, what);
    if (read)
        check(same_reading(again, usual), what);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Source memory = memory_source(data, size);
    Picture usual;
    Picture small;
    std::string why;
    const bool read = read_picture(memory, usual, small, why);
    if (read)
        check(same_reading(small, usual), "the same picture whatever the blocks");
    if (size == 0)
        return 0;

    // From a file, as the tool reads one.
    std::vector<unsigned char> copy(data, data + size);
    std::FILE *file = fmemopen(copy.data(), size, "rb");
    check(file != nullptr, "memory file");
    const Source from_file = file_source(file, size);
    check_same(from_file, read, why, usual, "the same picture from a file");
    std::fclose(file);

    // As from a pipe: the first bytes read to tell the direction, then
    // the chunks the decoder reads, the rest dropped. What is kept must
    // read the same.
    const std::size_t head = size < GRP_HEADER_SIZE ? size : GRP_HEADER_SIZE;
    PipeBytes pipe = {nullptr, 0, 0};
    check(start_pipe_bytes(pipe, data, head), "pipe buffer");
    if (head < size) {
        std::FILE *in = fmemopen(copy.data() + head, size - head, "rb");
        check(in != nullptr, "memory pipe");
        check(succeeded(read_png_pipe(in, pipe)), "a pipe in memory reads");
        std::fclose(in);
    }
    check(pipe.used <= size, "the pipe keeps no more than it was given");
    check_same(pipe_source(pipe), read, why, usual, "the same picture from a pipe");
    release_pipe_bytes(pipe);
    return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t max_size);

static void put_be32(std::uint32_t v, std::uint8_t *p)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

static std::uint32_t be32_at(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The offsets of the chunks that the bytes hold whole, after the signature.
static std::vector<std::size_t> whole_chunks(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::size_t> chunks;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::uint32_t length = be32_at(data + at);
        if (length > size - at - 12)
            break;
        chunks.push_back(at);
        at += 12 + length;
    }
    return chunks;
}

// Rewrites the CRC of the chunk at `at`, over its type and data.
static void rewrite_crc(std::uint8_t *data, std::size_t at)
{
    const std::uint32_t length = be32_at(data + at);
    const uLong crc = crc32(0, data + at + 4, length + 4);
    put_be32(static_cast<std::uint32_t>(crc), data + at + 8 + length);
}

// One mutation in eight is of the bytes as they are, CRCs and all, so that
// the CRC checks themselves are fuzzed; one in eight of the bytes too,
// then every whole chunk's CRC rewritten; the rest of the data of one
// chunk, its length and CRC rewritten to fit.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size,
                                               std::size_t max_size, unsigned int seed)
{
    std::minstd_rand random(seed);
    const unsigned kind = random() % 8;
    if (kind == 0)
        return LLVMFuzzerMutate(data, size, max_size);
    const std::vector<std::size_t> chunks = whole_chunks(data, size);
    if (kind == 1 || chunks.empty()) {
        size = LLVMFuzzerMutate(data, size, max_size);
        for (std::size_t at : whole_chunks(data, size))
            rewrite_crc(data, at);
        return size;
    }
    const std::size_t at = chunks[random() % chunks.size()];
    const std::size_t length = be32_at(data + at);
    const std::size_t end = at + 12 + length;
    // What follows the chunk's data is put back after the mutated data.
    const std::vector<std::uint8_t> rest(data + end, data + size);
    const std::size_t room = max_size - (size - length);
    const std::size_t mutated = LLVMFuzzerMutate(data + at + 8, length, room);
    put_be32(static_cast<std::uint32_t>(mutated), data + at);
    rewrite_crc(data, at);
    if (!rest.empty())
        std::memcpy(data + at + 12 + mutated, rest.data(), rest.size());
    return at + 12 + mutated + rest.size();
}
