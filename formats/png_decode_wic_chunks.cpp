// png_decode_wic_chunks.cpp - the walk of a PNG's chunks that comes before
// WIC is asked, and the COM stream of what it gathers.
//
// WIC reads from a COM stream; the chunks the picture needs, held in
// memory, are one that needs no class of ours. A PNG is compressed, so its
// bytes are the smaller part of what WIC holds anyway: WIC decodes a
// picture, interlaced or not, whole. They are gathered by a walk of the
// file's chunks (walk_chunks) that first checks what WIC passes over or
// names in no words of use: CRCs, a chunk the file ends inside, the
// stream's end and its sum.
#include "formats/png_decode_wic.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "formats/bytes.h"

static Ihdr read_ihdr(const unsigned char *bytes, std::uint64_t size)
{
    Ihdr ihdr = {false, 0, 0, 0, 0};
    if (size < PNG_START_SIZE + 13 || !is_png_start(bytes, PNG_START_SIZE))
        return ihdr;
    const unsigned char *data = bytes + PNG_START_SIZE;
    ihdr = {true, read_be32(data), read_be32(data + 4), data[8], data[9]};
    return ihdr;
}

// The walk of the file's chunks that comes before WIC is asked: it finds
// what WIC would pass over or name only as "no PNG it can decode", and
// names it in libpng's words, so that a file is refused alike on either
// system; and it hands WIC only the chunks the picture needs, so that WIC
// never holds or inflates text, colour profiles or a chunk that claims
// more than the file holds.
struct Walk {
    const Source *source;
    unsigned char *out;        // the chunks for WIC, after the signature
    std::uint64_t used;
    bool indexed;
    z_stream z;                // the IDAT stream, inflated and thrown away
    bool inflating;
    bool ended;                // the stream's end is read and its sum holds
    bool passed;               // it runs on past the budget: not read on
    std::uint64_t filtered;    // the rows' bytes in the stream
    std::uint64_t made;        // inflated so far
    std::uint64_t budget;      // compressed bytes left to read past the rows
    char *reason;
    std::size_t reason_size;
};

static bool refuse(Walk &w, const char *text)
{
    std::snprintf(w.reason, w.reason_size, "%s", text);
    return false;
}

// "<type>: <text>", the type as libpng writes it: a byte that is no
// letter as its hexadecimal value in brackets.
static bool refuse_chunk(Walk &w, const unsigned char *type, const char *text)
{
    static const char HEX[] = "0123456789ABCDEF";
    char name[17];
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
    std::snprintf(w.reason, w.reason_size, "%s: %s", name, text);
    return false;
}

static bool refuse_short(Walk &w)
{
    return refuse(w, read_failed(*w.source) ? "read error" : "the file ends inside its data");
}

// Inflates the data of one IDAT chunk into a buffer it throws away. The
// rows once whole, the stream is read on within PNG_CHECK_BUDGET bytes to
// its end, where zlib checks its sum.
static bool inflate_data(Walk &w, unsigned char *data, std::uint32_t n)
{
    static unsigned char thrown[64u << 10];
    // libpng's own check of the window size, before zlib's.
    if (w.z.total_in == 0 && n > 0 && (data[0] >> 4) > 7)
        return refuse(w, "IDAT: invalid window size (libpng)");
    w.z.next_in = data;
    w.z.avail_in = n;
    while (w.z.avail_in > 0 && !w.ended && !w.passed) {
        const bool whole = w.made >= w.filtered;
        if (whole && w.budget == 0) {
            w.passed = true;
            break;
        }
        const uInt offered = w.z.avail_in;
        uInt held_back = 0;
        if (whole && offered > w.budget) {
            held_back = static_cast<uInt>(offered - w.budget);
            w.z.avail_in = static_cast<uInt>(w.budget);
        }
        w.z.next_out = thrown;
        w.z.avail_out = sizeof thrown;
        const int ret = inflate(&w.z, Z_NO_FLUSH);
        w.made += sizeof thrown - w.z.avail_out;
        if (whole)
            w.budget -= offered - held_back - w.z.avail_in;
        w.z.avail_in += held_back;
        if (ret == Z_STREAM_END) {
            if (w.made < w.filtered)
                return refuse(w, "Not enough image data");
            w.ended = true;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            char text[120];
            std::snprintf(text, sizeof text, "IDAT: %s",
                          w.z.msg != nullptr ? w.z.msg
                          : ret == Z_NEED_DICT ? "missing LZ dictionary"
                                               : "damaged LZ stream");
            return refuse(w, text);
        }
    }
    return true;
}

// Whether the CRC at the end of the chunk of `length` bytes at `chunk`
// (its type and data, in memory) holds.
static bool crc_holds(const unsigned char *chunk, std::uint32_t length)
{
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk + 4, length + 4);
    return read_be32(chunk + 8 + length) == crc;
}

// Copies the chunk at `at` after what is held for WIC, and checks it as
// libpng does: its data (an IDAT's inflated), then its CRC. A chunk kept
// is taken into `used`; one dropped, an ancillary one whose CRC is wrong
// as libpng drops it, is not.
static bool take_chunk(Walk &w, std::uint64_t at, std::uint32_t length, bool idat)
{
    unsigned char *chunk = w.out + w.used;
    const std::size_t n = static_cast<std::size_t>(length) + 12;
    if (read_at(*w.source, at, chunk, n) != n)
        return refuse_short(w);
    if (idat && !inflate_data(w, chunk + 8, length))
        return false;
    const bool critical = (chunk[4] & 0x20) == 0;
    if (!crc_holds(chunk, length)) {
        if (critical)
            return refuse_chunk(w, chunk + 4, "CRC error");
        return true;
    }
    w.used += n;
    return true;
}

// The chunk after the last IDAT, or none: the stream must have come to
// its end or past the budget, or libpng would read this chunk's head for
// more, and refuse it.
static bool data_ends(Walk &w, const unsigned char *head, bool has_head)
{
    if (w.ended || w.passed)
        return true;
    if (!has_head)
        return refuse_short(w);
    if (read_be32(head) > PNG_MAX_CHUNK_LENGTH)
        return refuse(w, "PNG unsigned integer out of range");
    if (!is_png_chunk_type(head + 4))
        return refuse_chunk(w, head + 4, "invalid chunk type");
    return refuse(w, "Not enough image data");
}

static bool is_type(const unsigned char *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Whether IHDR's 13 bytes of data are a picture libpng takes: sides of 1
// to 2^31 - 1, a bit depth its colour type has, and methods 0 (interlace
// 0 or 1).
static bool ihdr_valid(const unsigned char *data)
{
    const std::uint32_t width = read_be32(data);
    const std::uint32_t height = read_be32(data + 4);
    const unsigned depth = data[8];
    const unsigned type = data[9];
    const bool depth_fits = type == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 ||
                                              depth == 16
                            : type == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                            : type == 2 || type == 4 || type == 6 ? depth == 8 || depth == 16
                                                                  : false;
    return width > 0 && width <= PNG_MAX_CHUNK_LENGTH && height > 0 &&
           height <= PNG_MAX_CHUNK_LENGTH && depth_fits && data[10] == 0 && data[11] == 0 &&
           data[12] <= 1;
}

// A chunk's head, as libpng checks it before its data: a length it takes,
// a type of letters, and data that the file holds whole.
static bool head_holds(Walk &w, const unsigned char *head, std::uint64_t at)
{
    const std::uint32_t length = read_be32(head);
    if (length > PNG_MAX_CHUNK_LENGTH)
        return refuse(w, "PNG unsigned integer out of range");
    if (!is_png_chunk_type(head + 4))
        return refuse_chunk(w, head + 4, "invalid chunk type");
    if (length + std::uint64_t{12} > w.source->size - at)
        return refuse_short(w);
    return true;
}

// The chunk at `at`, its head checked, as libpng meets it before the end
// of the data: IEND is out of place, an indexed picture's data needs its
// PLTE first, and the chunks the picture needs (every critical one, and
// tRNS) are taken, IHDR checked and an unknown critical one refused.
static bool meet_chunk(Walk &w, const unsigned char *head, std::uint64_t at, bool palette)
{
    const std::uint32_t length = read_be32(head);
    const unsigned char *type = head + 4;
    const bool idat = is_type(type, "IDAT");
    const bool critical = (type[0] & 0x20) == 0;
    if (is_type(type, "IEND"))
        return refuse_chunk(w, type, "out of place");
    if (idat && w.indexed && !palette)
        return refuse_chunk(w, type, "Missing PLTE before IDAT");
    if (!critical && !is_type(type, "tRNS"))
        return true;
    const bool known = !critical || is_type(type, "IHDR") || is_type(type, "PLTE") || idat;
    if (!take_chunk(w, at, length, idat))
        return false;
    if (at == PNG_SIGNATURE_SIZE && !ihdr_valid(w.out + w.used - length - 4))
        return refuse(w, "Invalid IHDR data");
    if (!known)
        return refuse_chunk(w, type, "unhandled critical chunk");
    return true;
}

// Walks every chunk the picture needs, up to the end of its data, as
// libpng reads them, and gathers IHDR, PLTE, tRNS and the IDAT chunks
// after w.out's signature, and an IEND of its own.
static bool walk_chunks(Walk &w, bool too_large)
{
    static const unsigned char IEND[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    bool data = false;
    bool palette = false;
    std::uint64_t at = PNG_SIGNATURE_SIZE;
    for (;;) {
        unsigned char head[8];
        const bool has_head = read_at(*w.source, at, head, 8) == 8;
        const bool idat = has_head && is_type(head + 4, "IDAT");
        if (data && !idat) {
            if (!data_ends(w, head, has_head))
                return false;
            break;
        }
        // The stream's end read, what follows it in the data is not.
        if (w.ended)
            break;
        if (!has_head)
            return refuse_short(w);
        if (!head_holds(w, head, at))
            return false;
        // The rest is the common code's to refuse, once it has the header.
        if (idat && too_large)
            break;
        if (!meet_chunk(w, head, at, palette))
            return false;
        palette = palette || is_type(head + 4, "PLTE");
        data = data || idat;
        at += 12 + std::uint64_t{read_be32(head)};
    }
    std::memcpy(w.out + w.used, IEND, sizeof IEND);
    w.used += sizeof IEND;
    return true;
}

// Gathers into `bytes` what WIC is handed, and sets w.used to its size:
// the signature and the chunks walked; or, for a file that does not begin
// with IHDR, the file as it is, for WIC to refuse.
static bool gather_chunks(Walk &w, const Ihdr &ihdr, const unsigned char *start,
                          unsigned char *bytes)
{
    const Source &source = *w.source;
    if (!ihdr.found) {
        w.used = read_at(source, 0, bytes, static_cast<std::size_t>(source.size));
        return w.used == source.size || refuse_short(w);
    }
    std::memcpy(bytes, start, PNG_SIGNATURE_SIZE);
    w.out = bytes;
    w.used = PNG_SIGNATURE_SIZE;
    w.indexed = ihdr.type == 3;
    w.filtered = png_filtered_bytes(start + PNG_START_SIZE);
    w.budget = PNG_CHECK_BUDGET;
    w.inflating = inflateInit(&w.z) == Z_OK;
    bool taken = w.inflating || refuse(w, "not enough memory to read it");
    const std::uint32_t side = static_cast<std::uint32_t>(MAX_SIDE);
    taken = taken && walk_chunks(w, ihdr.width > side || ihdr.height > side);
    if (w.inflating)
        inflateEnd(&w.z);
    return taken;
}

bool hold_png_chunks(const Source &source, PngDecoder *d, char *reason, std::size_t reason_size)
{
    unsigned char start[PNG_START_SIZE + 13];
    const std::size_t got = read_at(source, 0, start, sizeof start);
    if (read_failed(source)) {
        std::snprintf(reason, reason_size, "read error");
        return false;
    }
    d->ihdr = read_ihdr(start, got);
    // Never more than the file and an IEND of the walk's own.
    const std::uint64_t most = source.size + 12;
    HGLOBAL memory = most <= SIZE_MAX ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(most))
                                      : nullptr;
    unsigned char *bytes = memory != nullptr ? static_cast<unsigned char *>(GlobalLock(memory))
                                             : nullptr;
    Walk w = {};
    w.source = &source;
    w.reason = reason;
    w.reason_size = reason_size;
    const bool taken = bytes != nullptr ? gather_chunks(w, d->ihdr, start, bytes)
                                        : refuse(w, "not enough memory to read it");
    if (bytes != nullptr)
        GlobalUnlock(memory);
    if (!taken || wic_failed(CreateStreamOnHGlobal(memory, TRUE, &d->stream),
                             "its bytes cannot be held", reason, reason_size)) {
        if (memory != nullptr)
            GlobalFree(memory);
        return false;
    }
    // The memory may be larger than asked for, and the stream as large.
    ULARGE_INTEGER size;
    size.QuadPart = w.used;
    return !wic_failed(d->stream->SetSize(size), "its bytes cannot be held", reason, reason_size);
}
