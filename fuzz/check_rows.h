// check_rows.h - a row source (formats/rows.h) held to its contract,
// whatever its form: read in the order the contract allows, every block
// inside the picture and in the order its source says (top first, or in
// the file's order, bottom first for a bottom-up picture), each row
// exactly once, held counts within the width and every pixel past them 0,
// the indices a source notes as it goes those its held pixels use, a
// refusal with its reason, and after a rewind the same reading again.
#ifndef TOLVANE_FUZZ_CHECK_ROWS_H
#define TOLVANE_FUZZ_CHECK_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "formats/rows.h"
#include "fuzz_check.h"

// A whole reading: one value a pixel (an index, or a colour for true
// colour), top row first; the pixels the data lacked and those not
// opaque; and why the rows were refused, if they were.
struct RowsRead {
    BlockResult result;
    std::string reason;
    std::vector<std::uint32_t> pixels;
    std::vector<bool> held;      // a pixel the data reached
    std::uint64_t missing;
    std::uint64_t not_opaque;
};

// A failure of the rows as a text to compare: a refusal's reason, or the
// errno of a read.
inline std::string result_text_of(const Result &r)
{
    return r.outcome == READ_FAILED ? "read failed: " + std::to_string(r.err) : r.reason;
}

// Refused rows are refused alike; those before the fault are as far as
// each reading took them.
inline bool same_reading(const RowsRead &a, const RowsRead &b)
{
    return a.result == b.result && a.reason == b.reason &&
           (a.result != BLOCKS_DONE || (a.pixels == b.pixels && a.missing == b.missing &&
                                        a.not_opaque == b.not_opaque));
}

// Where block k of the reading must begin, given where the one before
// ended: top first from 0, or bottom first from the picture's bottom.
inline void check_block_place(const RowSource &rows, std::int32_t &edge)
{
    const RowBlock &b = rows.block;
    const std::int32_t height = rows.picture.size.height;
    check(b.rows > 0 && b.rows <= rows.block_rows && b.top >= 0 && b.top + b.rows <= height,
          "a block lies inside the picture");
    if (rows.in_file_order && rows.bottom_first) {
        check(b.top + b.rows == edge, "the blocks come bottom first, one after the other");
        edge = b.top;
    } else {
        check(b.top == edge, "the blocks come top first, one after the other");
        edge = b.top + b.rows;
    }
}

// One reading of the rows, from the first block to the last, each
// checked as it comes.
inline RowsRead read_rows_checked(RowSource &rows)
{
    const PictureInfo &info = rows.picture;
    const RowBlock &b = rows.block;
    const std::size_t width = static_cast<std::size_t>(info.size.width);
    const std::int32_t height = info.size.height;
    RowsRead p;
    p.pixels.assign(width * static_cast<std::size_t>(height), 0);
    p.held.assign(p.pixels.size(), false);
    std::vector<int> covered(static_cast<std::size_t>(height), 0);
    bool used[PALETTE_ENTRIES] = {false};
    std::int32_t edge = rows.in_file_order && rows.bottom_first ? height : 0;
    for (;;) {
        p.result = next_rows(rows);
        if (p.result != BLOCK_READY)
            break;
        check_block_place(rows, edge);
        for (std::int32_t r = 0; r < b.rows; ++r) {
            ++covered[static_cast<std::size_t>(b.top + r)];
            check(b.held[r] >= 0 && b.held[r] <= info.size.width, "held pixels");
            const std::uint32_t *colours = info.indexed ? nullptr : colours_of_row(rows, r);
            for (std::size_t x = 0; x < width; ++x) {
                const bool held = static_cast<std::int32_t>(x) < b.held[r];
                const std::uint32_t v = info.indexed ? b.indices[r * width + x]
                                                     : (held ? colours[x] : 0);
                check(held || v == 0, "a missing pixel is 0");
                check(v <= 0xFFFFFF, "a colour of 24 bits");
                if (held && info.indexed)
                    used[v] = true;
                p.pixels[static_cast<std::size_t>(b.top + r) * width + x] = v;
                p.held[static_cast<std::size_t>(b.top + r) * width + x] = held;
            }
        }
    }
    p.missing = b.missing;
    p.not_opaque = b.not_opaque;
    check(p.missing <= p.pixels.size() && p.not_opaque <= p.pixels.size(),
          "no more pixels missing or not opaque than pixels");
    if (p.result == BLOCKS_DONE) {
        if (width > 0)
            for (int c : covered)
                check(c == 1, "every row comes exactly once");
        if (rows.in_file_order && info.indexed)
            for (unsigned i = 0; i < PALETTE_ENTRIES; ++i)
                check(rows.used[i] == used[i], "the indices noted are those of the held pixels");
    } else {
        check(p.result == BLOCK_FAILED, "no outcome but a block, the end, or a failure");
        p.reason = result_text_of(rows.failure);
        check(rows.failure.outcome == READ_FAILED ||
                  (rows.failure.outcome == REFUSED && rows.failure.reason[0] != '\0'),
              "refused rows give their reason");
    }
    return p;
}

// The rows read, then read again after a rewind, alike; the indices used
// asked for, as a caller whose rule waits for them asks.
inline RowsRead check_row_source(RowSource &rows)
{
    rows.note_used = true;
    const RowsRead first = read_rows_checked(rows);
    rewind_rows(rows);
    check(same_reading(read_rows_checked(rows), first), "the same reading after a rewind");
    return first;
}

#endif
