// fuzz_engine.cpp - libFuzzer target: the way back's engine over any
// picture and any template. The input is a byte of policy, a template's
// length (two bytes, little-endian; 0 for none), the template's bytes,
// then the picture's, read as the form whose signature it has. Every
// picture the form opens must either be refused for a reason the facts
// bear out, or give a GRP whose header, lead bytes and tail are the
// template's as the rule says, whose size is the picture's, and whose
// every pixel shows the picture's colour, or, where colours were mapped to
// their nearest entries, an entry of the template's palette.
//
//   fuzz_engine CORPUS_DIR          fuzz
//   fuzz_engine CRASH_FILE ...      replay
//
// fuzz/corpus-engine holds seeds of each form with and without a
// template, made by fuzz/make_engine_seeds.py.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "check_rows.h"
#include "formats/forms.h"
#include "formats/grp_from_rows.h"
#include "formats/grp_read.h"
#include "fuzz_check.h"

// The template, where the bytes given for it are a GRP, as the tool takes
// one only then.
static GrpTemplate template_of(const unsigned char *bytes, std::size_t n)
{
    GrpTemplate tpl = no_grp_template();
    if (n < GRP_HEADER_SIZE)
        return tpl;
    std::memcpy(tpl.header, bytes, GRP_HEADER_SIZE);
    tpl.size = read_dimensions(tpl.header);
    if (!succeeded(check_grp_header(n, tpl.size)))
        return tpl;
    tpl.present = true;
    tpl.source = memory_source(bytes, n);
    read_palette(tpl.header, tpl.palette);
    return tpl;
}

static std::vector<unsigned char> file_bytes(std::FILE *f)
{
    std::vector<unsigned char> bytes;
    check(std::fseek(f, 0, SEEK_SET) == 0, "the output can be read back");
    unsigned char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    return bytes;
}

// Whether the colour is in the palette at all.
static bool in_palette(const Palette palette, std::uint32_t colour)
{
    for (unsigned i = 0; i < PALETTE_ENTRIES; ++i)
        if (palette[i] == colour)
            return true;
    return false;
}

// The GRP written: its header and tail as the rule says, and each pixel
// the picture's (as `read` gave it) through the GRP's palette.
static void check_grp(const std::vector<unsigned char> &grp, const GrpTemplate &tpl,
                      const PictureInfo &picture, const RowsRead &read, const GrpFacts &facts)
{
    const Dimensions size = picture.size;
    const std::uint64_t pixels = pixel_count(size);
    const std::uint64_t tpl_end = tpl.present ? grp_pixels_end(tpl.size) : 0;
    const std::uint64_t tail = tpl.present && tpl.source.size > tpl_end ? tpl.source.size - tpl_end : 0;
    check(grp.size() == GRP_HEADER_SIZE + pixels + tail, "the GRP's length");
    check(std::memcmp(grp.data(), template_lead(tpl), GRP_LEAD_SIZE) == 0, "the lead bytes");
    const Dimensions written = read_dimensions(grp.data());
    check(written.width == size.width && written.height == size.height, "the picture's size");
    check(tail == 0 || std::memcmp(grp.data() + GRP_HEADER_SIZE + pixels,
                                   tpl.source.data + tpl_end, tail) == 0,
          "the template's tail");
    Palette palette;
    read_palette(grp.data(), palette);
    if (facts.rule == KEEP_TEMPLATE || facts.rule == MAP_TO_TEMPLATE)
        check(std::memcmp(palette, tpl.palette, sizeof palette) == 0, "the template's palette");
    if (facts.rule == KEEP_OWN)
        check(std::memcmp(palette, picture.table, sizeof palette) == 0, "the picture's table");
    const bool mapped = facts.unmatched.mapped > 0;
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const unsigned char index = grp[GRP_HEADER_SIZE + i];
        const std::uint32_t v = read.pixels[i];
        const std::uint32_t colour = picture.indexed ? picture.table[v] : v;
        if (!read.held[i])
            check(index == 0, "a pixel the data did not reach is index 0");
        else if (facts.rule == KEEP_TEMPLATE || facts.rule == KEEP_OWN)
            check(index == v, "an index kept");
        else if (palette[index] != colour)
            check(mapped && !in_palette(tpl.palette, colour), "a colour kept, or mapped");
    }
}

// Why the engine stopped, borne out by what it found.
static void check_stop(const GrpResult &result, const GrpFacts &facts, const PictureInfo &picture,
                       GrpPolicy policy)
{
    check(result.outcome != GRP_FAILED || result.failure.outcome == NO_MEMORY,
          "no read or write fails in memory");
    if (result.outcome == GRP_COLOURS_LACKING)
        check(has_unmatched(facts.unmatched) &&
                  (!policy.map_nearest || facts.rule == FIRST_SEEN),
              "colours refused only where they cannot be mapped");
    if (result.outcome == GRP_INDEX_BEYOND)
        check(facts.beyond >= 0 && static_cast<std::uint32_t>(facts.beyond) >= picture.colours,
              "an index past the table");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const GrpPolicy policy = {(data[0] & 1) != 0};
    const std::size_t tpl_size = data[1] | static_cast<std::size_t>(data[2]) << 8;
    if (3 + tpl_size > size)
        return 0;
    const GrpTemplate tpl = template_of(data + 3, tpl_size);
    const unsigned char *bytes = data + 3 + tpl_size;
    const std::size_t n = size - 3 - tpl_size;
    const InputForm *form = nullptr;
    for (std::size_t i = 0; i < INPUT_FORM_COUNT && form == nullptr; ++i)
        if (INPUT_FORMS[i].begins(bytes, n < GRP_HEADER_SIZE ? n : GRP_HEADER_SIZE))
            form = &INPUT_FORMS[i];
    if (form == nullptr)
        return 0;
    const Source source = memory_source(bytes, n);
    RowSource rows = {};
    if (!succeeded(form->open(rows, source)) ||
        pixel_count(rows.picture.size) > FUZZ_MAX_PIXELS) {
        release_rows(rows);
        return 0;
    }
    // The picture as its source gives it, to hold the GRP against.
    const RowsRead read = check_row_source(rows);
    rewind_rows(rows);
    std::FILE *out = std::tmpfile();
    check(out != nullptr, "a temporary file");
    GrpOut grp = grp_out(out);
    GrpFacts facts;
    GrpResult result = choose_grp_rule(rows, tpl, policy, facts);
    if (result.outcome == GRP_DONE)
        result = grp_from_rows(rows, tpl, policy, grp, facts);
    check_stop(result, facts, rows.picture, policy);
    if (result.outcome == GRP_DONE) {
        check(read.result == BLOCKS_DONE, "a GRP only from rows read whole");
        check(facts.missing == read.missing && facts.not_opaque == read.not_opaque,
              "the pixels missing and not opaque counted");
        check_grp(file_bytes(out), tpl, rows.picture, read, facts);
    }
    if (result.outcome == GRP_ROWS_REFUSED)
        check(read.result == BLOCK_FAILED && read.reason == result_text_of(rows.failure),
              "the rows refused as their source refuses them");
    release_grp_facts(facts);
    std::fclose(out);
    release_rows(rows);
    return 0;
}
