// png_rows.cpp - a PNG's rows as indices or colours, block by block.
#include "formats/png_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/nearest.h"

// Presents a PNG as a row source. open_png_rows installs the callbacks and reads the header,
// start_png_rows then takes the buffers, and each call of next_png decodes one block. Indexed rows
// go straight into the block's indices, while true colour rows wait in raw until decoded_colours
// converts them one at a time. The PngRows behind rows.form carries the decoder, the position and
// the refusal reason from call to call.
static const unsigned char PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P',  'N',  'G',
                                                                 0x0D, 0x0A, 0x1A, 0x0A};
static const unsigned char IHDR_START[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};

bool is_png_signature(const unsigned char *bytes, std::size_t n)
{
    return n >= PNG_SIGNATURE_SIZE && std::memcmp(bytes, PNG_SIGNATURE, PNG_SIGNATURE_SIZE) == 0;
}

bool is_png_start(const unsigned char *bytes, std::size_t n)
{
    // The length test stands first, so neither comparison reads past n; 16 bytes are needed.
    return n >= PNG_START_SIZE && is_png_signature(bytes, n) &&
           std::memcmp(bytes + PNG_SIGNATURE_SIZE, IHDR_START, sizeof IHDR_START) == 0;
}

void *allocate_png_decoder(std::size_t size, char *reason, std::size_t reason_size)
{
    void *state = std::calloc(1, size);
    if (state == nullptr)
        std::snprintf(reason, reason_size, "not enough memory to read it");
    return state;
}

bool is_png_chunk_type(const unsigned char *type)
{
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
            return false;
    return true;
}

struct PngRows {
    // Borrowed, and read again by rewind_png, so it has to stay alive as long as the rows do.
    const Source *source;
    PngDecoder *decoder;
    PngHeader header;
    // Stays null for an indexed picture.
    unsigned char *raw;    // one block of true colour rows as decoded
    std::int32_t rows_done;
    // Also carries a failed reopening from rewind_png, which returns nothing, to next_png.
    char reason[160];      // why the data was refused
};

static PngRows &png_of(const RowSource &rows)
{
    return *static_cast<PngRows *>(rows.form);
}

// The header as the palette rules read a picture's: true colour of any
// form is 24-bit to them.
static void describe(const PngHeader &h, PictureInfo &picture)
{
    std::memset(&picture, 0, sizeof picture);
    // The narrowing to signed relies on open_png_rows having passed both sides through check_side
    // first.
    picture.size.width = static_cast<std::int32_t>(h.width);
    picture.size.height = static_cast<std::int32_t>(h.height);
    picture.indexed = h.indexed;
    picture.bits = h.indexed ? h.bits : 24;
    picture.colours = h.indexed ? h.entries : 0;
    picture.form = "PNG";
    picture.table_name = "palette";
    std::memcpy(picture.table, h.palette, sizeof picture.table);
}

Result png_refused(const char *why)
{
    // Matched as a prefix: "not enough memory for its rows" is passed on as it stands, while other
    // reasons gain "not a PNG picture: ". A decoder's memory failure must therefore begin with
    // exactly these words.
    static const char NO_MEMORY[] = "not enough memory";
    const bool memory = std::strncmp(why, NO_MEMORY, sizeof NO_MEMORY - 1) == 0;
    return refused_result("%s%s", memory ? "" : "not a PNG picture: ", why);
}

// A 16-bit sample as 8 bits, rounded as every channel is.
static inline std::uint32_t to_8_bits(std::uint16_t v)
{
    return scale_channel(v, 16);
}

// One row of 16-bit samples in the host's order as colours.
static std::uint32_t colours_of_16(const unsigned char *raw, unsigned channels,
                                   std::uint32_t width, std::uint32_t *out)
{
    std::uint32_t not_opaque = 0;
    std::uint16_t s[4];
    for (std::uint32_t x = 0; x < width; ++x, raw += 2 * channels) {
        // Copied out because raw is a byte buffer and a row need not be aligned for 16-bit reads.
        std::memcpy(s, raw, 2 * channels);
        if (channels >= 3)
            out[x] = to_8_bits(s[0]) << 16 | to_8_bits(s[1]) << 8 | to_8_bits(s[2]);
        else
            out[x] = grey_colour(to_8_bits(s[0]));
        // Alpha is the last sample of 2 or 4 channels; 1 and 3 have none. It is tested before
        // rounding, so 65534 counts as not opaque although it would round to 255.
        if (channels % 2 == 0)
            not_opaque += s[channels - 1] != 65535;
    }
    return not_opaque;
}

static std::uint32_t indices_not_opaque(const unsigned char *indices, std::uint64_t n,
                                        const unsigned char *alpha)
{
    std::uint32_t not_opaque = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        not_opaque += alpha[indices[i]] != 255;
    return not_opaque;
}

// Counts the pixels of an indexed block that tRNS makes not opaque.
static void count_indexed_alpha(RowBlock &b, const PngHeader &h)
{
    // One pass over the palette's alpha spares an opaque picture the walk over its pixels.
    bool any_alpha = false;
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i)
        any_alpha = any_alpha || h.alpha[i] != 255;
    if (any_alpha)
        b.not_opaque +=
            indices_not_opaque(b.indices, static_cast<std::uint64_t>(h.width) * b.rows, h.alpha);
}

// Row r of the block in hand, of a true colour picture, as decoded.
static const std::uint32_t *decoded_colours(RowSource &rows, std::int32_t r)
{
    // Each call overwrites b.colours from its start, so a row's colours last only until the next
    // call. Each call also adds to not_opaque, so asking for the same row twice counts its pixels
    // twice.
    const PngRows &png = png_of(rows);
    const PngHeader &h = png.header;
    RowBlock &b = rows.block;
    const unsigned char *raw = png.raw + png_row_bytes(h) * r;
    b.not_opaque += h.depth == 16 ? colours_of_16(raw, h.channels, h.width, b.colours)
                                  : colours_of_samples(raw, h.channels, h.width, b.colours);
    return b.colours;
}

static BlockResult next_png(RowSource &rows)
{
    PngRows &png = png_of(rows);
    RowBlock &b = rows.block;
    const std::int32_t height = rows.picture.size.height;
    const std::int32_t top = png.rows_done;
    if (rows.picture.size.width == 0 || rows.block_rows == 0 || top >= height)
        return BLOCKS_DONE;
    b.top = top;
    // The last block takes what is left: with height 100 and block_rows 64, the blocks hold 64 and
    // 36 rows.
    b.rows = height - top < rows.block_rows ? height - top : rows.block_rows;
    png.rows_done += b.rows;
    // A decoder opened afresh for a second reading may have failed.
    if (png.decoder == nullptr) {
        rows.failure = png_refused(png.reason);
        return BLOCK_FAILED;
    }
    // Must match start_png_rows, which allocates raw only for a picture that is not indexed.
    unsigned char *out = png.header.indexed ? b.indices : png.raw;
    if (!decode_png_rows(png.decoder, static_cast<std::uint32_t>(b.rows), out, png.reason,
                         sizeof png.reason)) {
        rows.failure = png_refused(png.reason);
        return BLOCK_FAILED;
    }
    for (std::int32_t r = 0; r < b.rows; ++r)
        b.held[r] = rows.picture.size.width;
    if (png.header.indexed)
        count_indexed_alpha(b, png.header);
    if (png.header.indexed && rows.note_used)
        mark_used(b.indices, static_cast<std::size_t>(rows.picture.size.width) * b.rows, rows.used);
    return BLOCK_READY;
}

// Decoding only moves forward, so a second reading needs a fresh decoder over the same source.
static void rewind_png(RowSource &rows)
{
    PngRows &png = png_of(rows);
    png.rows_done = 0;
    close_png_decoder(png.decoder);
    // Filled only because opening requires a cleared header, then dropped: png.header and
    // rows.picture keep what the first opening found.
    PngHeader again;
    clear_png_header(again);
    png.decoder = open_png_decoder(*png.source, again, png.reason, sizeof png.reason);
}

const PngHeader *png_header_of(const RowSource &rows)
{
    return &png_of(rows).header;
}

// Also serves a source whose opening failed: form may be null, or hold no decoder or raw yet.
// Clearing form makes a second call harmless.
static void release_png(RowSource &rows)
{
    PngRows *png = static_cast<PngRows *>(rows.form);
    if (png != nullptr) {
        close_png_decoder(png->decoder);
        std::free(png->raw);
    }
    std::free(png);
    rows.form = nullptr;
}

Result open_png_rows(RowSource &rows, const Source &source)
{
    std::memset(&rows, 0, sizeof rows);
    // Set before anything can fail, so the caller can release the rows whatever the result.
    rows.release = release_png;
    rows.rewind = rewind_png;
    rows.next = next_png;
    rows.colours = decoded_colours;
    PngRows *png = static_cast<PngRows *>(std::calloc(1, sizeof(PngRows)));
    rows.form = png;
    // A local buffer, since png->reason does not exist when the allocation itself fails.
    char why[160];
    if (png == nullptr)
        std::snprintf(why, sizeof why, "not enough memory to read it");
    else {
        png->source = &source;
        clear_png_header(png->header);
        png->decoder = open_png_decoder(source, png->header, why, sizeof why);
    }
    if (png == nullptr || png->decoder == nullptr)
        return png_refused(why);
    // The height is checked only once the width has passed. A refusal here leaves the decoder open
    // for release_png to close.
    Result bad = check_side("PNG", "width", png->header.width, "this converter takes");
    if (succeeded(bad))
        bad = check_side("PNG", "height", png->header.height, "this converter takes");
    if (!succeeded(bad))
        return bad;
    describe(png->header, rows.picture);
    // An indexed picture is decoded once, top first, its indices noted as
    // they come where a rule waits for them.
    rows.in_file_order = rows.picture.indexed;
    return done_result();
}

bool start_png_rows(RowSource &rows)
{
    PngRows &png = png_of(rows);
    const std::uint64_t raw_bytes = png_row_bytes(png.header);
    // Comes first because it settles rows.block_rows, which sizes raw below.
    if (!start_row_block(rows, rows_in_block(raw_bytes, rows.picture.size.height)))
        return false;
    if (!png.header.indexed)
        png.raw = static_cast<unsigned char *>(
            std::malloc(static_cast<std::size_t>(raw_bytes * rows.block_rows) + 1));
    return png.header.indexed || png.raw != nullptr;
}

Result open_png_form(RowSource &rows, const Source &source)
{
    // A failure in either step frees nothing here; what was taken stays with rows until its
    // release.
    const Result opened = open_png_rows(rows, source);
    if (!succeeded(opened))
        return opened;
    return start_png_rows(rows) ? done_result() : no_memory_result("for its rows");
}
