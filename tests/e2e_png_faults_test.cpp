// e2e_png_faults_test.cpp - hostile PNGs, refused alike by libpng on Linux
// and by the walk of the chunks before WIC on Windows: in the same words,
// at the same point (a fault in the data, or after it, only once the names
// of the files are told, as libpng finds it only in the rows), and, where
// a file holds more than one fault, the same one first.
#include "e2e.h"

#include <utility>

#include <zlib.h>

#include "png_bytes.h"

namespace {

// test_pixels(width, 3) as 8-bit grey rows, each after its filter byte 0.
Bytes grey_rows(std::int32_t width)
{
    const Bytes pic = test_pixels(width, 3);
    Bytes rows;
    for (std::int32_t y = 0; y < 3; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), pic.begin() + width * y, pic.begin() + width * (y + 1));
    }
    return rows;
}

// `raw` as a zlib stream of one stored block, whose bytes are the raw
// bytes themselves from offset STORED_AT on, then its sum.
const std::size_t STORED_AT = 7;

Bytes stored(const Bytes &raw)
{
    const std::size_t n = raw.size();
    Bytes z = {0x78, 0x01, 0x01, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
               static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)};
    z = z + raw;
    return z + be32(static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), raw.data(),
                                                       static_cast<uInt>(n))));
}

Bytes with(Bytes bytes, std::size_t at, unsigned char value)
{
    bytes[at] = value;
    return bytes;
}

Bytes broken_crc(Bytes chunk_bytes)
{
    chunk_bytes.back() ^= 1;
    return chunk_bytes;
}

Bytes part(const Bytes &bytes, std::size_t from, std::size_t to)
{
    return Bytes(bytes.begin() + from, bytes.begin() + to);
}

const Bytes GREY = ihdr(5, 3, 8, 0);
const Bytes IEND = chunk("IEND", Bytes());

// The picture's stream in chunks of their own, as IDAT chunks; `broken`
// gives each its CRC broken or not.
Bytes data_chunks(const std::vector<Bytes> &parts, const std::vector<bool> &broken = {})
{
    Bytes out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Bytes c = chunk("IDAT", parts[i]);
        out = out + (i < broken.size() && broken[i] ? broken_crc(c) : c);
    }
    return out;
}

Bytes grey_png_of(const Bytes &data_and_after, const Bytes &header = GREY)
{
    return SIGNATURE + header + data_and_after + IEND;
}

// A PNG refused, as X.PNG beside the X.GRP (5 x 3) it would replace: with
// `after_names` once the names are told, and the warning that the picture
// is `resized` ("W x H") when it is not 5 x 3.
Scenario faulty(std::string label, const Bytes &png, const std::string &reason,
                bool after_names, const std::string &resized = "")
{
    Scenario s = scenario(
        std::move(label),
        [png](const std::string &d) {
            put(d + "/X.PNG", png);
            put(d + "/X.GRP", good_grp());
        },
        {"X.PNG"});
    s.status = 2;
    const std::string refusal = "tolvane: X.PNG: not a PNG picture: " + reason;
    if (!after_names) {
        s.err = refusal + "\n";
        return s;
    }
    const std::string size_warning =
        resized.empty() ? ""
                        : warning("X.PNG", "the picture is " + resized +
                                               "; X.GRP was 5 x 3: the GRP takes the new size");
    s.err = names_lines("X.PNG", "X.GRP") + size_warning + refusal + unchanged("X.GRP") + "\n";
    return s;
}

// The indexed 5 x 3 picture, `before_data` after its IHDR, its pixels all
// index 0.
Bytes indexed_png(const Bytes &before_data)
{
    const Bytes rows = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return SIGNATURE + ihdr(5, 3, 8, 3) + before_data + chunk("IDAT", deflated(rows)) + IEND;
}

std::vector<Scenario> chunk_faults()
{
    const Bytes plte = chunk("PLTE", Bytes(6, 7));
    const Bytes data = chunk("IDAT", deflated(grey_rows(5)));
    return {
        faulty("a second IHDR", SIGNATURE + GREY + GREY + data + IEND, "IHDR: out of place", false),
        faulty("a second PLTE", indexed_png(plte + plte), "PLTE: duplicate", false),
        // Refused before its data is read, and so before its CRC.
        faulty("a second PLTE, its CRC broken", indexed_png(plte + broken_crc(plte)),
               "PLTE: duplicate", false),
        faulty("a PLTE of 257 entries", indexed_png(chunk("PLTE", Bytes(771, 7))), "PLTE: invalid",
               false),
        faulty("a PLTE of 20 bytes", indexed_png(chunk("PLTE", Bytes(20, 7))), "PLTE: invalid",
               false),
        // Its CRC first, then its length.
        faulty("a PLTE of 20 bytes, its CRC broken",
               indexed_png(broken_crc(chunk("PLTE", Bytes(20, 7)))), "PLTE: CRC error", false),
        faulty("an empty PLTE", indexed_png(chunk("PLTE", Bytes())), "Invalid palette", false),
        faulty("a width of 2^31", SIGNATURE + ihdr(0x80000000u, 3, 8, 0) + data + IEND,
               "PNG unsigned integer out of range", false),
        faulty("a height of 2^31", SIGNATURE + ihdr(5, 0x80000000u, 8, 0) + data + IEND,
               "PNG unsigned integer out of range", false),
        // The first IDAT's head is read with the header; what follows it
        // only with the rows.
        faulty("a first IDAT that claims more than the file holds",
               SIGNATURE + GREY + be32(1000) + part(data, 4, data.size()),
               "the file ends inside its data", true),
        // Its rule waits for the indices it uses, which it is read once
        // for: the fault in its data is met with the rows.
        faulty("an indexed picture in a palette of its own, its data's CRC broken",
               SIGNATURE + ihdr(5, 3, 8, 3) + plte +
                   broken_crc(chunk("IDAT", deflated(Bytes(18, 0)))) + IEND,
               "IDAT: CRC error", true),
    };
}

std::vector<Scenario> data_faults()
{
    const Bytes z = stored(grey_rows(5));
    const std::size_t row2 = STORED_AT + 12;  // the last row's filter byte
    const Bytes first_bad = stored(with(grey_rows(5), 0, 5));
    const Bytes last_bad = stored(with(grey_rows(5), 12, 5));
    const Bytes sum_wrong = with(z, z.size() - 1, z.back() ^ 1);
    // A zlib header, then a deflate block of the type that does not exist.
    const Bytes corrupt = {0x78, 0x9C, 0x07, 0, 0, 0};
    return {
        faulty("a filter byte of 5 in the first row", grey_png_of(data_chunks({first_bad})),
               "bad adaptive filter value", true),
        // The chunk's CRC is read only once input past its data is needed.
        faulty("a filter byte of 5 in the first row, the CRC broken",
               grey_png_of(data_chunks({first_bad}, {true})),
               "bad adaptive filter value", true),
        faulty("a filter byte of 5 in the last row, in a second IDAT after a broken CRC",
               grey_png_of(data_chunks({part(z, 0, row2), part(with(z, row2, 5), row2, z.size())},
                                       {true})),
               "IDAT: CRC error", true),
        faulty("a filter byte of 5 in the last row, the CRC of the first of two IDATs whole",
               grey_png_of(data_chunks({part(last_bad, 0, row2), part(last_bad, row2, z.size())},
                                       {false, true})),
               "bad adaptive filter value", true),
        // The sum follows the last row in the input zlib has, and it checks
        // the sum as it ends that row, before its filter byte is looked at.
        faulty("a filter byte of 5 in the last row, the sum wrong",
               grey_png_of(data_chunks({part(z, 0, row2), part(with(z, row2, 5), row2, z.size())})),
               "IDAT: incorrect data check", true),
        faulty("a filter byte of 5 in a picture not 5 x 3",
               grey_png_of(data_chunks({stored(with(grey_rows(6), 0, 5))}),
                           ihdr(6, 3, 8, 0)),
               "bad adaptive filter value", true, "6 x 3"),
        faulty("the sum wrong", grey_png_of(data_chunks({sum_wrong})), "IDAT: incorrect data check",
               true),
        // The sum is checked as the last row ends, in the one IDAT; its CRC
        // would be read only after.
        faulty("the sum wrong, the CRC broken", grey_png_of(data_chunks({sum_wrong}, {true})),
               "IDAT: incorrect data check", true),
        faulty("the sum wrong in an IDAT of its own, after a broken CRC",
               grey_png_of(data_chunks({part(z, 0, z.size() - 4), part(sum_wrong, z.size() - 4,
                                                                      z.size())},
                                       {true})),
               "IDAT: CRC error", true),
        // Past the rows a wrong sum is a warning to libpng, kept to refuse
        // the picture with; but the CRC of the chunk it ends in, read after
        // it, is a fault, and refuses it first.
        faulty("the sum wrong in an IDAT of its own, whose CRC is broken",
               grey_png_of(data_chunks({part(z, 0, z.size() - 4), part(sum_wrong, z.size() - 4,
                                                                      z.size())},
                                       {false, true})),
               "IDAT: CRC error", true),
        faulty("the sum wrong in an IDAT of its own",
               grey_png_of(data_chunks({part(z, 0, z.size() - 4), part(sum_wrong, z.size() - 4,
                                                                      z.size())})),
               "IDAT: incorrect data check", true),
        faulty("the sum right, the CRC of its IDAT of its own broken",
               grey_png_of(data_chunks({part(z, 0, z.size() - 4), part(z, z.size() - 4, z.size())},
                                       {false, true})),
               "IDAT: CRC error", true),
        faulty("corrupt data, the CRC broken", grey_png_of(data_chunks({corrupt}, {true})),
               "IDAT: invalid block type", true),
        faulty("the data running out before a tEXt",
               grey_png_of(data_chunks({part(z, 0, row2)}) + chunk("tEXt", text_bytes("a\0b"))),
               "Not enough image data", true),
        faulty("the data running out before a chunk head of zeros",
               SIGNATURE + GREY + data_chunks({part(z, 0, row2)}) + Bytes(12, 0),
               "[00][00][00][00]: invalid chunk type", true),
        faulty("the data running out before a chunk length past 2^31 - 1",
               SIGNATURE + GREY + data_chunks({part(z, 0, row2)}) + be32(0x80000000u) +
                   text_bytes("IDAT"),
               "PNG unsigned integer out of range", true),
        faulty("the file cut in a second IDAT",
               SIGNATURE + GREY + data_chunks({part(z, 0, row2)}) +
                   part(chunk("IDAT", part(z, row2, z.size())), 0, 14),
               "the file ends inside its data", true),
    };
}

// 5 x 3, interlaced: passes 1, 2, 4 and 5 hold a row each, of 1, 1, 1 and 3
// pixels; pass 3 none, and is passed over; 6 two rows of 2, 7 one of 5.
const Bytes INTERLACED = ihdr(5, 3, 8, 0, 1);
const std::size_t PASSES_BYTES = 2 + 2 + 2 + 4 + 3 + 3 + 6;
const std::size_t PASS_7_AT = PASSES_BYTES - 6;

std::vector<Scenario> interlaced_faults()
{
    const Bytes raw(PASSES_BYTES, 0);
    return {
        faulty("interlaced, a filter byte of 5 in pass 7",
               grey_png_of(data_chunks({stored(with(raw, PASS_7_AT, 5))}), INTERLACED),
               "bad adaptive filter value", true),
        faulty("interlaced, its passes one byte short",
               grey_png_of(data_chunks({stored(Bytes(PASSES_BYTES - 1, 0))}), INTERLACED),
               "Not enough image data", true),
    };
}

class PngFaults : public Tool, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PngFaults, AreRefusedAsLibpngRefusesThemOnEverySystem)
{
    run_scenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngFaults, ::testing::ValuesIn(chunk_faults()), ByLabel());
INSTANTIATE_TEST_SUITE_P(Data, PngFaults, ::testing::ValuesIn(data_faults()), ByLabel());
INSTANTIATE_TEST_SUITE_P(Interlaced, PngFaults, ::testing::ValuesIn(interlaced_faults()),
                         ByLabel());

// A grey tRNS past what the bit depth holds: libpng compares only its low
// bits with the pixels, so 0x0101 makes the top left pixel, 1, transparent.
TEST_F(Tool, AGreyTransparentColourPastItsBitDepthIsTakenToItsLowBits)
{
    write_file(at("X.PNG"), grey_png_of(chunk("tRNS", {1, 1}) +
                                        chunk("IDAT", deflated(grey_rows(5)))));
    const RunResult r = run({"X.PNG"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lines(BANNER + names_lines("X.PNG", "X.GRP") +
                           warning("X.PNG", "its alpha channel is dropped, and 1 of its pixels "
                                            "were not wholly opaque") +
                           no_template("X.PNG", "X.GRP") + "Convert done.\n"));
    EXPECT_EQ(read_file(at("X.GRP")), grey_grp());
}

}  // namespace
