// png_decode_wic_data.cpp - a PNG's data read through before WIC is asked,
// as libpng reads it on Linux, so that a fault in it is found, and named,
// where libpng finds it: WIC decodes the picture whole and names what it
// finds wrong in no words of use, or passes it over.
//
// libpng inflates the rows one at a time, into a buffer of the row's
// filtered bytes, and checks each row's filter byte once it is whole; it
// reads the compressed data in pieces of at most 8 KiB, a chunk's CRC only
// once it needs input past that chunk's data, and the stream's end and its
// sum after the last row, within the bounds the Linux decoder sets on it
// (png_decode_libpng.cpp: PNG_CHECK_BUDGET; png_rest_of_data_holds). A fault
// past the rows is only a warning to libpng, and the Linux decoder refuses
// the first it is told of. Each step here is libpng's own, so that the same
// bytes are asked of zlib at the same points, and it stops at the same one.
#include "formats/png_decode_wic.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "formats/bytes.h"

// What libpng reads the compressed data in: PNG_IDAT_READ_SIZE, and the
// buffer it inflates into, and skips a chunk's rest in, past the rows.
const std::uint32_t READ_SIZE = 8192;
const unsigned TAIL_BUFFER = 1024;

struct DataRead {
    const Source *source;
    std::uint64_t next;         // the offset of the next byte libpng reads
    std::uint64_t chunk_at;     // the IDAT chunk it stands in
    std::uint32_t idat_size;    // that chunk's data not read yet
    uLong crc;                  // of that chunk's type and data so far
    unsigned char type[4];
    z_stream z;
    bool started;               // the first byte of the stream not yet met
    bool ended;                 // the stream's end inflated
    bool all_decoded;
    std::uint64_t check_end;
    bool stopped;               // past the budget, the CRCs it would read holding
    char tail_fault[160];       // the first warning past the rows
    char *reason;
    std::size_t reason_size;
    unsigned char input[READ_SIZE];
};

void png_chunk_name(const unsigned char *type, char *name)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = type[i];
        if (c < 65 || c > 122 || (c > 90 && c < 97)) {
            name[n++] = '[';
            name[n++] = HEX[c >> 4];
            name[n++] = HEX[c & 15];
            name[n++] = ']';
        } else {
            name[n++] = static_cast<char>(c);
        }
    }
    name[n] = '\0';
}

static bool fail(DataRead &r, const char *text)
{
    std::snprintf(r.reason, r.reason_size, "%s", text);
    return false;
}

// png_chunk_error's words: the chunk's name first.
static bool fail_chunk(DataRead &r, const char *text)
{
    char name[17];
    png_chunk_name(r.type, name);
    std::snprintf(r.reason, r.reason_size, "%s: %s", name, text);
    return false;
}

// A warning of libpng's, as the Linux decoder keeps it: only past the
// rows, only the first, and not for data that runs on.
static void warn_chunk(DataRead &r, const char *text)
{
    if (!r.all_decoded || r.tail_fault[0] != '\0' ||
        std::strcmp(text, "Extra compressed data") == 0 ||
        std::strcmp(text, "Too much image data") == 0)
        return;
    char name[17];
    png_chunk_name(r.type, name);
    std::snprintf(r.tail_fault, sizeof r.tail_fault, "%s: %s", name, text);
}

// One read of libpng's, as the Linux decoder serves it: past the rows, no
// further than the budget.
static bool read_data(DataRead &r, unsigned char *out, std::size_t n)
{
    if (r.all_decoded) {
        if (r.check_end == 0)
            r.check_end = r.next + PNG_CHECK_BUDGET;
        if (r.next + n > r.check_end) {
            r.stopped = png_rest_of_data_holds(*r.source, r.next);
            return r.stopped ? false : fail(r, "IDAT: CRC error");
        }
    }
    const std::size_t got = read_at(*r.source, r.next, out, n);
    r.next += got;
    if (got < n)
        return fail(r, read_failed(*r.source) ? "read error" : "the file ends inside its data");
    return true;
}

static bool crc_read(DataRead &r, unsigned char *out, std::size_t n)
{
    if (!read_data(r, out, n))
        return false;
    r.crc = crc32(r.crc, out, static_cast<uInt>(n));
    return true;
}

// png_crc_finish: the rest of the chunk's data skipped, then its CRC.
static bool crc_finish(DataRead &r, std::uint32_t skip)
{
    unsigned char buf[TAIL_BUFFER];
    while (skip > 0) {
        const std::uint32_t n = skip < TAIL_BUFFER ? skip : TAIL_BUFFER;
        skip -= n;
        if (!crc_read(r, buf, n))
            return false;
    }
    unsigned char stored[4];
    if (!read_data(r, stored, 4))
        return false;
    return read_be32(stored) == r.crc || fail_chunk(r, "CRC error");
}

// png_read_chunk_header: the length and the type, checked.
static bool next_chunk(DataRead &r)
{
    unsigned char head[8];
    r.chunk_at = r.next;
    if (!read_data(r, head, 8))
        return false;
    std::memcpy(r.type, head + 4, 4);
    r.crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    if (read_be32(head) > PNG_MAX_CHUNK_LENGTH)
        return fail(r, "PNG unsigned integer out of range");
    if (!is_png_chunk_type(head + 4))
        return fail_chunk(r, "invalid chunk type");
    r.idat_size = read_be32(head);
    return true;
}

// Input for zlib, from the chunk in hand or the IDAT after it.
static bool take_input(DataRead &r)
{
    while (r.idat_size == 0) {
        if (!crc_finish(r, 0) || !next_chunk(r))
            return false;
        if (std::memcmp(r.type, "IDAT", 4) != 0)
            return fail(r, "Not enough image data");
    }
    const std::uint32_t n = r.idat_size < READ_SIZE ? r.idat_size : READ_SIZE;
    if (!crc_read(r, r.input, n))
        return false;
    r.idat_size -= n;
    r.z.next_in = r.input;
    r.z.avail_in = n;
    return true;
}

// libpng's inflate: its own check of the window size first.
static int inflate_step(DataRead &r)
{
    if (r.started && r.z.avail_in > 0) {
        if ((*r.z.next_in >> 4) > 7) {
            r.z.msg = const_cast<char *>("invalid window size (libpng)");
            return Z_DATA_ERROR;
        }
        r.started = false;
    }
    return inflate(&r.z, Z_NO_FLUSH);
}

static const char *zlib_text(const DataRead &r, int ret)
{
    if (r.z.msg != nullptr)
        return r.z.msg;
    switch (ret) {
    case Z_STREAM_END: return "unexpected end of LZ stream";
    case Z_NEED_DICT: return "missing LZ dictionary";
    case Z_ERRNO: return "zlib IO error";
    case Z_STREAM_ERROR: return "bad parameters to zlib";
    case Z_DATA_ERROR: return "damaged LZ stream";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "truncated";
    case Z_VERSION_ERROR: return "unsupported zlib version";
    default: return "unexpected zlib return code";
    }
}

// png_read_IDAT_data: `n` bytes of a row into `out`, or with none, past
// the rows, the stream read on to its end.
static bool inflate_into(DataRead &r, unsigned char *out, std::uint64_t n)
{
    unsigned char tail[TAIL_BUFFER];
    std::uint64_t avail_out = out != nullptr ? n : 0;
    r.z.next_out = out;
    do {
        if (r.z.avail_in == 0 && !take_input(r))
            return false;
        if (out != nullptr) {
            const uInt give = avail_out < UINT_MAX ? static_cast<uInt>(avail_out) : UINT_MAX;
            avail_out -= give;
            r.z.avail_out = give;
        } else {
            r.z.next_out = tail;
            r.z.avail_out = sizeof tail;
        }
        const int ret = inflate_step(r);
        avail_out += out != nullptr ? r.z.avail_out : sizeof tail - r.z.avail_out;
        r.z.avail_out = 0;
        if (ret == Z_STREAM_END) {
            r.ended = true;
            if (r.z.avail_in > 0 || r.idat_size > 0)
                warn_chunk(r, "Extra compressed data");
            break;
        }
        if (ret != Z_OK) {
            if (out != nullptr)
                return fail_chunk(r, zlib_text(r, ret));
            warn_chunk(r, zlib_text(r, ret));
            return true;
        }
    } while (avail_out > 0);
    if (avail_out > 0 && out != nullptr)
        return fail(r, "Not enough image data");
    if (avail_out > 0)
        warn_chunk(r, "Too much image data");
    return true;
}

// A row's filtered bytes: its filter byte and `columns` pixels packed.
static std::uint64_t row_size(const unsigned char *ihdr, std::uint64_t columns)
{
    static const unsigned SAMPLES[7] = {1, 1, 3, 1, 2, 1, 4};
    const unsigned bits = ihdr[8] * (ihdr[9] < 7 ? SAMPLES[ihdr[9]] : 1);
    return (columns * bits + 7) / 8 + 1;
}

// Every row of every pass that has both rows and columns, in libpng's
// order, each checked as it completes.
static bool read_rows(DataRead &r, const unsigned char *ihdr, unsigned char *row)
{
    static const unsigned PASS[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const unsigned WHOLE[4] = {0, 0, 1, 1};
    const std::uint64_t width = read_be32(ihdr);
    const std::uint64_t height = read_be32(ihdr + 4);
    const int passes = ihdr[12] == 0 ? 1 : 7;
    for (int pass = 0; pass < passes; ++pass) {
        const unsigned *p = passes == 1 ? WHOLE : PASS[pass];
        const std::uint64_t columns = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint64_t rows = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
        if (columns == 0)
            continue;
        const std::uint64_t n = row_size(ihdr, columns);
        for (std::uint64_t y = 0; y < rows; ++y) {
            if (!inflate_into(r, row, n))
                return false;
            if (row[0] > 4)
                return fail(r, "bad adaptive filter value");
        }
    }
    return true;
}

// png_read_finish_IDAT, after the last row: the stream read on to its end,
// and the CRC of the chunk it ends in.
static bool finish_data(DataRead &r)
{
    r.all_decoded = true;
    if (!r.ended && !inflate_into(r, nullptr, 0))
        return false;
    r.ended = true;
    return crc_finish(r, r.idat_size);
}

// Past the IDAT chunks read: past the one libpng stopped in, or, when it
// was stopped past the budget, past the run of them it stood in.
static std::uint64_t data_end(const DataRead &r)
{
    if (!r.stopped)
        return r.next;
    unsigned char head[8];
    std::uint64_t at = r.chunk_at;
    while (read_at(*r.source, at, head, 8) == 8 && std::memcmp(head + 4, "IDAT", 4) == 0)
        at += 12 + std::uint64_t{read_be32(head)};
    return at;
}

// The rows and what follows them, from the first IDAT's data on, its head
// read already.
static bool read_through(DataRead &r, const unsigned char *ihdr, std::uint64_t first_idat)
{
    unsigned char head[8];
    if (read_at(*r.source, first_idat, head, 8) != 8)
        return fail(r, "the file ends inside its data");
    r.chunk_at = first_idat;
    r.next = first_idat + 8;
    std::memcpy(r.type, head + 4, 4);
    r.crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    r.idat_size = read_be32(head);
    r.started = true;
    unsigned char *row = static_cast<unsigned char *>(
        std::malloc(static_cast<std::size_t>(row_size(ihdr, read_be32(ihdr)))));
    if (row == nullptr)
        return fail(r, "not enough memory to read it");
    const bool read = (read_rows(r, ihdr, row) && finish_data(r)) || r.stopped;
    std::free(row);
    return read && (r.tail_fault[0] == '\0' || fail(r, r.tail_fault));
}

bool png_data_holds(const Source &source, const unsigned char *ihdr, std::uint64_t first_idat,
                    std::uint64_t &end, char *reason, std::size_t reason_size)
{
    DataRead *r = static_cast<DataRead *>(std::calloc(1, sizeof(DataRead)));
    if (r == nullptr) {
        std::snprintf(reason, reason_size, "not enough memory to read it");
        return false;
    }
    r->source = &source;
    r->reason = reason;
    r->reason_size = reason_size;
    // As libpng starts it: the window as the stream's header says.
    const bool held = inflateInit2(&r->z, 0) == Z_OK;
    const bool ok = held ? read_through(*r, ihdr, first_idat)
                         : fail(*r, "not enough memory to read it");
    if (held)
        inflateEnd(&r->z);
    end = ok ? data_end(*r) : 0;
    std::free(r);
    return ok;
}
