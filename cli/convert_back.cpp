// convert_back.cpp - the way back: a BMP, perhaps edited, into the GRP it
// came from.
//
// The GRP that the new one replaces is its template. Its palette is used
// whenever it can show the picture exactly, the user's own indices are kept
// whenever they already agree with it, and its first five bytes and
// whatever followed its pixels are carried over, as nobody knows what they
// mean. A picture that its palette cannot show is refused rather than
// given a palette of our own over it.
//
// As on the way to a BMP, the GRP goes to a temporary file that replaces
// the output only once it is whole.
#include "cli/convert_back.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/messages.h"
#include "cli/names.h"
#include "cli/platform.h"
#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "formats/colours.h"
#include "formats/grp.h"
#include "formats/stream.h"

// The GRP being replaced, when it has a readable header.
struct Template {
    std::string name;   // as the run opened it
    std::FILE *stream;  // nullptr when there is none
    Source source;
    unsigned char header[GRP_HEADER_SIZE];
    Palette palette;
    Dimensions size;
};

enum PaletteRule {
    KEEP_TEMPLATE,    // the indices as they stand, with the template's palette
    KEEP_OWN,         // the indices as they stand, with the BMP's colour table
    MAP_TO_TEMPLATE,  // each pixel by its colour to the template's palette
    FIRST_SEEN        // a palette of the picture's colours as they first appear
};

// What the pixels asked of the palette that it could not give.
struct Unmatched {
    ColourSet colours;     // the distinct colours concerned
    std::int32_t x;        // where the first of them is
    std::int32_t y;
    std::uint32_t first;
    bool out_of_memory;
};

// A pipe's bytes, taken into memory: it cannot be read twice or from its
// end. The buffer grows only as far as the bytes that come.
struct PipeBytes {
    unsigned char *data;
    std::size_t used;
    std::size_t capacity;
};

// Reads on until the buffer holds `want` bytes or the pipe ends. Gives 0
// or the error.
static int read_pipe_until(std::FILE *in, PipeBytes &p, std::uint64_t want)
{
    while (p.used < want) {
        if (p.used == p.capacity) {
            const std::size_t bigger = 2 * p.capacity;
            unsigned char *grown = static_cast<unsigned char *>(std::realloc(p.data, bigger));
            if (grown == nullptr)
                return ENOMEM;
            p.data = grown;
            p.capacity = bigger;
        }
        const std::uint64_t room = p.capacity - p.used;
        const std::size_t ask = static_cast<std::size_t>(want - p.used < room ? want - p.used : room);
        const std::size_t got = std::fread(p.data + p.used, 1, ask, in);
        p.used += got;
        if (got < ask)
            break;
    }
    return std::ferror(in) ? last_error() : 0;
}

// Takes the picture from a pipe: its header first, then only as far as its
// pixels can reach, so that a header that claims little cannot make the
// run read a pipe that never ends. Gives EXIT_DONE with the header read
// into info, or the failure's status after its message.
static int read_pipe_picture(const char *input_path, std::FILE *in, const unsigned char *head,
                             std::size_t head_bytes, PipeBytes &p, BmpInfo &info)
{
    char reason[200];
    p.capacity = 1u << 20;
    p.data = static_cast<unsigned char *>(std::malloc(p.capacity));
    if (p.data == nullptr)
        return fail(input_path, "not enough memory to hold it whole", EXIT_BAD_INPUT);
    std::memcpy(p.data, head, head_bytes);
    p.used = head_bytes;
    int err = read_pipe_until(in, p, BMP_MAX_HEADER_BYTES);
    const bool whole = p.used < BMP_MAX_HEADER_BYTES;
    if (err == 0 && !whole) {
        // The pipe goes on: its length is not known until its end.
        if (read_bmp_header(p.data, p.used, UINT64_MAX, info, reason, sizeof reason) != nullptr)
            return fail(input_path, reason, EXIT_BAD_INPUT);
        err = read_pipe_until(in, p, bmp_data_end(info));
    }
    if (err == ENOMEM)
        return fail(input_path, "not enough memory to hold it whole", EXIT_BAD_INPUT);
    if (err != 0)
        return fail_errno(input_path, "cannot read", err, EXIT_IO_FAILED);
    const std::size_t n = p.used < BMP_MAX_HEADER_BYTES ? p.used : BMP_MAX_HEADER_BYTES;
    if (read_bmp_header(p.data, n, p.used, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return EXIT_DONE;
}

// The names of `name` with its three-letter extension in each other letter
// case, "P.grp" to "P.GRp" for "P.GRP".
static std::vector<std::string> other_cases(const std::string &name)
{
    std::vector<std::string> names;
    if (name.size() < 3)
        return names;
    for (unsigned lower = 1; lower < 8; ++lower) {
        std::string other = name;
        for (unsigned i = 0; i < 3; ++i)
            if (lower & (1u << i))
                other[other.size() - 3 + i] = static_cast<char>(other[other.size() - 3 + i] - 'A' + 'a');
        names.push_back(other);
    }
    return names;
}

// Reads the template's header from the open `stream`. Gives EXIT_DONE,
// with tpl.stream set when the file is a GRP and *not_grp when it is not,
// or the failure's status after its message.
static int read_template(std::FILE *stream, Template &tpl, bool *not_grp)
{
    const long long length = is_regular_file(stream) ? stream_length(stream) : -1;
    std::size_t got = 0;
    errno = 0;
    if (length >= 0 && seek_to(stream, 0, SEEK_SET))
        got = std::fread(tpl.header, 1, GRP_HEADER_SIZE, stream);
    if (std::ferror(stream)) {
        const int err = last_error();
        std::fclose(stream);
        return fail_errno(tpl.name.c_str(), "cannot read", err, EXIT_IO_FAILED);
    }
    tpl.size = read_dimensions(tpl.header);
    char reason[160];
    if (length < 0 || check_grp_header(got, tpl.size, reason, sizeof reason) != nullptr) {
        std::fclose(stream);
        *not_grp = true;
        return EXIT_DONE;
    }
    tpl.stream = stream;
    tpl.source.stream = stream;
    tpl.source.data = nullptr;
    tpl.source.size = static_cast<std::uint64_t>(length);
    read_palette(tpl.header, tpl.palette);
    return EXIT_DONE;
}

// Opens the GRP that the output `name` replaces, as the template. Where
// letter case counts and there is none, the GRP the BMP was made from may
// differ from it in the case of its extension alone ("title.grp" gave
// "title.BMP", which gives "title.GRP"): that one is the template then. A
// file that cannot be read is refused rather than replaced without its
// bytes. Gives EXIT_DONE or the failure's status after its message.
static int open_template(const std::string &name, Template &tpl, bool *not_grp)
{
    tpl.name = name;
    tpl.stream = nullptr;
    *not_grp = false;
    errno = 0;
    std::FILE *stream = open_input(name.c_str());
    for (const std::string &other : other_cases(name)) {
        if (stream != nullptr || errno != ENOENT)
            break;
        tpl.name = other;
        stream = open_input(other.c_str());
    }
    if (stream != nullptr)
        return read_template(stream, tpl, not_grp);
    if (errno == ENOENT) {
        tpl.name = name;
        return EXIT_DONE;
    }
    return cannot_open(tpl.name.c_str());
}

static int refuse_rows(const char *input_path, BlockResult result, const BmpBlocks &blocks)
{
    if (result == BLOCK_READ_FAILED)
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    const BmpInfo &info = *blocks.info;
    const std::int64_t y = info.top_down ? blocks.rle.row : info.size.height - 1 - blocks.rle.row;
    char reason[160];
    if (result == BLOCK_PAST_LAST_ROW)
        std::snprintf(reason, sizeof reason,
                      "not a BMP picture: its RLE data runs on past its last row");
    else
        std::snprintf(reason, sizeof reason,
                      "not a BMP picture: its RLE data runs past the width of row y=%" PRId64, y);
    return fail(input_path, reason, EXIT_BAD_INPUT);
}

// Which indices the picture uses: the first reading of an indexed BMP whose
// table differs from the template's palette.
static int find_used_indices(const char *input_path, BmpBlocks &blocks, bool used[256])
{
    std::memset(used, 0, 256 * sizeof used[0]);
    const std::int32_t width = blocks.info->size.width;
    for (;;) {
        const BlockResult result = next_block(blocks);
        if (result == BLOCKS_DONE)
            return EXIT_DONE;
        if (result != BLOCK_READY)
            return refuse_rows(input_path, result, blocks);
        for (std::int32_t r = 0; r < blocks.rows; ++r) {
            const unsigned char *row = blocks.indices + static_cast<std::size_t>(r) * width;
            for (std::int32_t x = 0; x < blocks.held[r]; ++x)
                used[row[x]] = true;
        }
    }
}

static bool in_palette(const Palette palette, std::uint32_t colour)
{
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        if (palette[i] == colour)
            return true;
    return false;
}

// Chooses how the indexed picture meets the template's palette.
static int choose_indexed_rule(const char *input_path, const BmpInfo &info, BmpBlocks &blocks,
                               const Template &tpl, PaletteRule &rule)
{
    bool same = info.colours == 1u << info.bits;
    for (std::uint32_t i = 0; i < info.colours; ++i)
        same = same && info.table[i] == tpl.palette[i];
    if (same) {
        rule = KEEP_TEMPLATE;
        return EXIT_DONE;
    }
    bool used[256];
    const int status = find_used_indices(input_path, blocks, used);
    rewind_blocks(blocks);
    if (status != EXIT_DONE)
        return status;
    bool agrees = true;
    bool all_in_palette = true;
    int beyond = -1;
    for (unsigned i = 0; i < 256; ++i) {
        if (!used[i])
            continue;
        if (i >= info.colours) {
            agrees = false;
            if (beyond < 0)
                beyond = static_cast<int>(i);
            continue;
        }
        agrees = agrees && info.table[i] == tpl.palette[i];
        all_in_palette = all_in_palette && in_palette(tpl.palette, info.table[i]);
    }
    if (agrees)
        rule = KEEP_TEMPLATE;
    else if (!all_in_palette)
        rule = KEEP_OWN;
    else if (beyond < 0)
        rule = MAP_TO_TEMPLATE;
    else {
        char count[128];
        std::snprintf(count, sizeof count,
                      "its pixels use index %d, beyond its colour table of %" PRIu32 " entries",
                      beyond, info.colours);
        return fail(input_path,
                    (std::string(count) + ", so they cannot be matched to " +
                     shown(tpl.name.c_str()) + "'s palette by colour").c_str(),
                    EXIT_BAD_INPUT);
    }
    return EXIT_DONE;
}

static void note_unmatched(Unmatched &u, std::uint32_t colour, std::int32_t x, std::int32_t y)
{
    if (u.colours.count == 0) {
        u.x = x;
        u.y = y;
        u.first = colour;
    }
    if (!add_to_set(u.colours, colour))
        u.out_of_memory = true;
}

// The index for a colour the palette does not hold yet: the next free one
// of a palette made as the colours come, or 0 for a colour that is noted
// as one the palette lacks.
static int new_index(std::uint32_t c, PaletteRule rule, ColourIndex &colours, Unmatched &u,
                     std::int32_t x, std::int32_t y)
{
    if (rule == FIRST_SEEN && colours.count < PALETTE_ENTRIES) {
        add_colour(colours, c);
        return static_cast<int>(colours.count - 1);
    }
    note_unmatched(u, c, x, y);
    return 0;
}

// Turns one row of colours into indices of the palette: the template's, or
// one made of the colours as they come.
static void match_row(const std::uint32_t *row, std::int32_t held, std::int32_t width,
                      const unsigned char *tpl_row, const Palette tpl_palette, PaletteRule rule,
                      ColourIndex &colours, Unmatched &u, std::int32_t y, unsigned char *out)
{
    for (std::int32_t x = 0; x < held; ++x) {
        const std::uint32_t c = row[x];
        // A pixel that was not edited keeps its index, even where the
        // palette holds its colour more than once.
        if (tpl_row != nullptr && tpl_palette[tpl_row[x]] == c) {
            out[x] = tpl_row[x];
            continue;
        }
        int index = find_colour(colours, c);
        if (index < 0)
            index = new_index(c, rule, colours, u, x, y);
        out[x] = static_cast<unsigned char>(index);
    }
    std::memset(out + held, 0, static_cast<std::size_t>(width - held));
}

// Turns a block's colours, or the colours of its indices, into indices.
static void match_colours(BmpBlocks &b, PaletteRule rule, const Template &tpl,
                          const unsigned char *tpl_rows, ColourIndex &colours, Unmatched &u)
{
    const BmpInfo &info = *b.info;
    const std::size_t width = static_cast<std::size_t>(info.size.width);
    for (std::int32_t r = 0; r < b.rows; ++r) {
        unsigned char *out = b.indices + r * width;
        std::uint32_t *row_colours = b.colours + r * width;
        if (bmp_is_indexed(info))
            for (std::int32_t x = 0; x < b.held[r]; ++x)
                row_colours[x] = info.table[out[x]];
        match_row(row_colours, b.held[r], info.size.width,
                  tpl_rows != nullptr ? tpl_rows + r * width : nullptr, tpl.palette, rule, colours,
                  u, b.top + r, out);
    }
}

// The template's indices for the rows of the block, where the template is
// a picture of the same size; pixels it lacks are index 0.
static const unsigned char *template_rows(const Template &tpl, const BmpBlocks &b,
                                          unsigned char *buf)
{
    if (tpl.stream == nullptr || buf == nullptr)
        return nullptr;
    const std::uint64_t width = static_cast<std::uint64_t>(b.info->size.width);
    const std::size_t bytes = static_cast<std::size_t>(width * b.rows);
    const std::size_t got = read_at(tpl.source, GRP_HEADER_SIZE + width * b.top, buf, bytes);
    std::memset(buf + got, 0, bytes - got);
    return buf;
}

static bool write_at(std::FILE *out, std::uint64_t &position, std::uint64_t offset,
                     const unsigned char *bytes, std::size_t n)
{
    if (position != offset && !seek_to(out, offset, SEEK_SET))
        return false;
    position = offset + n;
    return n == 0 || std::fwrite(bytes, 1, n, out) == n;
}

// Copies whatever followed the template's pixels to the end of the output.
static bool copy_tail(const Template &tpl, std::FILE *out, std::uint64_t &position,
                      std::uint64_t offset)
{
    if (tpl.stream == nullptr)
        return true;
    static unsigned char buf[64u << 10];
    std::uint64_t from = GRP_HEADER_SIZE + static_cast<std::uint64_t>(tpl.size.width) *
                                               static_cast<std::uint64_t>(tpl.size.height);
    while (from < tpl.source.size) {
        const std::size_t got = read_at(tpl.source, from, buf, sizeof buf);
        if (got == 0)
            return !std::ferror(tpl.stream);
        if (!write_at(out, position, offset, buf, got))
            return false;
        from += got;
        offset += got;
    }
    return !std::ferror(tpl.stream);
}

static int refuse_colours(const char *input_path, const Template &tpl, PaletteRule rule,
                          const Unmatched &u, unsigned palette_count)
{
    if (u.out_of_memory)
        return fail(input_path, "not enough memory to count its colours", EXIT_BAD_INPUT);
    char text[128];
    if (rule != MAP_TO_TEMPLATE) {
        std::snprintf(text, sizeof text,
                      "it has %" PRIu64 " colours, more than the 256 a GRP palette holds; "
                      "save it with 256 colours or fewer",
                      u.colours.count + palette_count);
        return fail(input_path, text, EXIT_BAD_INPUT);
    }
    const std::string name = shown(tpl.name.c_str());
    std::snprintf(text, sizeof text, "%" PRIu64 " colour%s not in ", u.colours.count,
                  u.colours.count == 1 ? " is" : "s are");
    std::string reason = text + name;
    std::snprintf(text, sizeof text,
                  "'s palette (the first at x=%" PRId32 ", y=%" PRId32 ": #%06" PRIX32 "); ",
                  u.x, u.y, u.first);
    reason += text;
    reason += "save the picture with that palette, or remove " + name + " to make a new palette";
    return fail(input_path, reason.c_str(), EXIT_BAD_INPUT);
}

// Writes the rows block by block, each as indices of the chosen palette.
// Gives the status; `colours` ends holding the palette's colours.
static int write_pixels(const char *input_path, Output &out, std::uint64_t &position,
                        BmpBlocks &blocks, const Template &tpl, PaletteRule rule,
                        ColourIndex &colours)
{
    const BmpInfo &info = *blocks.info;
    const std::uint64_t width = static_cast<std::uint64_t>(info.size.width);
    Unmatched unmatched;
    std::memset(&unmatched, 0, sizeof unmatched);
    start_colour_set(unmatched.colours);
    const bool same_size = tpl.stream != nullptr && tpl.size.width == info.size.width &&
                           tpl.size.height == info.size.height;
    unsigned char *tpl_buf = nullptr;
    if (rule == MAP_TO_TEMPLATE && same_size)
        tpl_buf = static_cast<unsigned char *>(
            std::malloc(static_cast<std::size_t>(width * blocks.block_rows) + 1));

    int status = EXIT_DONE;
    for (;;) {
        const BlockResult result = next_block(blocks);
        if (result == BLOCKS_DONE)
            break;
        if (result != BLOCK_READY) {
            status = refuse_rows(input_path, result, blocks);
            break;
        }
        if (rule == MAP_TO_TEMPLATE || rule == FIRST_SEEN)
            match_colours(blocks, rule, tpl, template_rows(tpl, blocks, tpl_buf), colours,
                          unmatched);
        // Once the picture is refused, the rest is only counted.
        if (unmatched.colours.count > 0 || unmatched.out_of_memory)
            continue;
        errno = 0;
        if (!write_at(out.stream, position, GRP_HEADER_SIZE + width * blocks.top, blocks.indices,
                      static_cast<std::size_t>(width * blocks.rows))) {
            status = fail_errno(out.name.c_str(), "cannot write", last_error(), EXIT_IO_FAILED);
            break;
        }
    }
    if (status == EXIT_DONE && (unmatched.colours.count > 0 || unmatched.out_of_memory))
        status = refuse_colours(input_path, tpl, rule, unmatched, colours.count);
    release_colour_set(unmatched.colours);
    std::free(tpl_buf);
    return status;
}

// After the pixels: whatever followed the template's, and a palette known
// only now that every pixel has been seen.
static int write_ending(Output &out, std::uint64_t &position, const BmpInfo &info,
                        const Template &tpl, PaletteRule rule, const ColourIndex &colours)
{
    errno = 0;
    const std::uint64_t end = GRP_HEADER_SIZE + static_cast<std::uint64_t>(info.size.width) *
                                                    static_cast<std::uint64_t>(info.size.height);
    if (!copy_tail(tpl, out.stream, position, end)) {
        if (std::ferror(tpl.stream))
            return fail_errno(tpl.name.c_str(), "cannot read", last_error(), EXIT_IO_FAILED);
        return fail_errno(out.name.c_str(), "cannot write", last_error(), EXIT_IO_FAILED);
    }
    if (rule != FIRST_SEEN)
        return EXIT_DONE;
    Palette seen = {0};
    for (unsigned i = 0; i < colours.count; ++i)
        seen[i] = colours.colours[i];
    unsigned char header[GRP_HEADER_SIZE];
    write_grp_palette(seen, header);
    if (!write_at(out.stream, position, GRP_PALETTE_OFFSET, header + GRP_PALETTE_OFFSET,
                  PALETTE_ENTRIES * GRP_PALETTE_ENTRY_SIZE))
        return fail_errno(out.name.c_str(), "cannot write", last_error(), EXIT_IO_FAILED);
    return EXIT_DONE;
}

// The output is open and the rule chosen: writes the GRP.
static int write_grp(const char *input_path, Output &out, BmpBlocks &blocks,
                     const Template &tpl, PaletteRule rule, const Palette palette)
{
    const BmpInfo &info = *blocks.info;
    unsigned char header[GRP_HEADER_SIZE];
    const unsigned char no_lead[GRP_LEAD_SIZE] = {0};
    make_grp_header(tpl.stream != nullptr ? tpl.header : no_lead, palette, info.size, header);
    std::uint64_t position = 0;
    errno = 0;
    if (!write_at(out.stream, position, 0, header, sizeof header))
        return fail_errno(out.name.c_str(), "cannot write", last_error(), EXIT_IO_FAILED);

    ColourIndex colours = {};
    const bool by_colour = rule == MAP_TO_TEMPLATE || rule == FIRST_SEEN;
    if (by_colour && !start_colours(colours))
        return fail(input_path, "not enough memory to match its colours", EXIT_BAD_INPUT);
    if (rule == MAP_TO_TEMPLATE)
        index_palette(tpl.palette, colours);
    int status = write_pixels(input_path, out, position, blocks, tpl, rule, colours);
    if (status == EXIT_DONE)
        status = write_ending(out, position, info, tpl, rule, colours);
    if (by_colour)
        release_colours(colours);
    if (status != EXIT_DONE)
        return status;

    if (blocks.not_opaque > 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "its alpha channel is dropped, and %" PRIu64 " of its pixels were not "
                      "wholly opaque",
                      blocks.not_opaque);
        warn(input_path, text);
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(info.size.width) *
                                 static_cast<std::uint64_t>(info.size.height);
    warn_if_short(input_path, pixels, pixels - blocks.missing, "pixels");
    return EXIT_DONE;
}

// The BMP's header is checked: opens the template and the output, chooses
// the palette and writes the GRP.
static int convert_checked(const char *input_path, std::FILE *in, const Source &source,
                           const BmpInfo &info)
{
    BmpBlocks blocks;
    if (!start_blocks(blocks, source, info, 0)) {
        release_blocks(blocks);
        return fail(input_path, "not enough memory for its rows", EXIT_BAD_INPUT);
    }
    const BlockResult checked = check_blocks(blocks);
    if (checked != BLOCK_READY) {
        const int refused = refuse_rows(input_path, checked, blocks);
        release_blocks(blocks);
        return refused;
    }
    const std::string name = output_name(input_path, "GRP");
    Output out;
    int status = open_output(name.c_str(), in, out);
    Template tpl;
    tpl.stream = nullptr;
    bool not_grp = false;
    if (status == EXIT_DONE && (status = open_template(name, tpl, &not_grp)) != EXIT_DONE)
        discard_output(out);

    PaletteRule rule = KEEP_OWN;
    Palette palette;
    std::memcpy(palette, info.table, sizeof palette);
    if (status == EXIT_DONE && tpl.stream != nullptr) {
        if (!bmp_is_indexed(info))
            rule = MAP_TO_TEMPLATE;
        else
            status = choose_indexed_rule(input_path, info, blocks, tpl, rule);
        if (rule != KEEP_OWN)
            std::memcpy(palette, tpl.palette, sizeof palette);
    } else if (status == EXIT_DONE && !bmp_is_indexed(info)) {
        rule = FIRST_SEEN;
        std::memset(palette, 0, sizeof palette);
    }

    if (status == EXIT_DONE) {
        report_names(input_path, out.name);
        warn_if_empty(input_path, info.size, "");
        const std::string template_name = shown(tpl.name.c_str());
        if (not_grp)
            warn(input_path, (template_name + ", which it replaces, is not a GRP picture: its "
                                              "palette and lead bytes cannot be kept")
                                 .c_str());
        if (tpl.stream != nullptr && tpl.name != name)
            warn(input_path, ("there is no " + shown(name.c_str()) + ": it takes the palette, "
                              "lead and trailing bytes of " + template_name +
                              ", which stays as it was")
                                 .c_str());
        if (rule == KEEP_OWN && tpl.stream != nullptr)
            warn(input_path, ("its colour table differs from the palette of " + template_name +
                              "; the GRP takes the BMP's colour table")
                                 .c_str());
        status = write_grp(input_path, out, blocks, tpl, rule, palette);
    }
    // The template is the file the output replaces: it is closed first.
    if (tpl.stream != nullptr)
        std::fclose(tpl.stream);
    if (status == EXIT_DONE)
        status = finish_output(out);
    else if (out.stream != nullptr)
        discard_output(out);
    release_blocks(blocks);
    return status;
}

int convert_bmp(const char *input_path, std::FILE *in, const unsigned char *head,
                std::size_t head_bytes)
{
    BmpInfo info;
    if (!is_regular_file(in)) {
        PipeBytes pipe = {nullptr, 0, 0};
        int status = read_pipe_picture(input_path, in, head, head_bytes, pipe, info);
        const Source source = {nullptr, pipe.data, pipe.used};
        if (status == EXIT_DONE)
            status = convert_checked(input_path, in, source, info);
        std::free(pipe.data);
        return status;
    }
    errno = 0;
    const long long length = stream_length(in);
    if (length < 0)
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    const Source source = {in, nullptr, static_cast<std::uint64_t>(length)};
    unsigned char header[BMP_MAX_HEADER_BYTES];
    const std::size_t header_bytes = read_at(source, 0, header, sizeof header);
    if (std::ferror(in))
        return fail_errno(input_path, "cannot read", last_error(), EXIT_IO_FAILED);
    char reason[200];
    if (read_bmp_header(header, header_bytes, source.size, info, reason, sizeof reason) != nullptr)
        return fail(input_path, reason, EXIT_BAD_INPUT);
    return convert_checked(input_path, in, source, info);
}
