// png_decode_wic_chunks.cpp - the walk of a PNG's chunks before its data,
// as libpng's png_read_info walks them, and the COM stream of what WIC is
// handed.
//
// WIC reads from a COM stream; the chunks the picture needs, held in
// memory, are one that needs no class of ours. A PNG is compressed, so its
// bytes are the smaller part of what WIC holds anyway: WIC decodes a
// picture, interlaced or not, whole. The walk checks first what WIC passes
// over or names in no words of use, in libpng's words and order: CRCs, a
// chunk the file ends inside, a second IHDR or PLTE, a PLTE libpng will
// not take. The header comes from the walk's own reading of IHDR, PLTE and
// tRNS, as libpng keeps them, so that a picture whose data is at fault
// opens as it does on Linux, and is refused only once its rows are asked
// for (png_decode_wic_data.cpp reads the data through).
#include "formats/png_decode_wic.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "formats/bytes.h"

static Ihdr read_ihdr(const unsigned char *bytes, std::uint64_t size)
{
    Ihdr ihdr = {};
    if (size < PNG_START_SIZE + 13 || !is_png_start(bytes, PNG_START_SIZE))
        return ihdr;
    const unsigned char *data = bytes + PNG_START_SIZE;
    ihdr.found = true;
    ihdr.width = read_be32(data);
    ihdr.height = read_be32(data + 4);
    ihdr.depth = data[8];
    ihdr.type = data[9];
    std::memcpy(ihdr.data, data, sizeof ihdr.data);
    return ihdr;
}

// The walk up to the head of the first IDAT chunk, which is as far as
// libpng reads before the rows are asked for.
struct Walk {
    const Source *source;
    const Ihdr *ihdr;
    PngHeader *header;
    bool palette;               // a PLTE met
    bool trns_met;              // a tRNS taken, even if a PLTE after it cancelled it
    bool transparent;           // grey or RGB: the tRNS in force
    unsigned char trns[6];      // grey or RGB: its samples, as libpng compares them
    std::uint32_t trns_length;  // indexed: its entries
    std::uint64_t first_idat;
    char *reason;
    std::size_t reason_size;
};

static bool refuse(Walk &w, const char *text)
{
    std::snprintf(w.reason, w.reason_size, "%s", text);
    return false;
}

// "<type>: <text>", as png_chunk_error words it.
static bool refuse_chunk(Walk &w, const unsigned char *type, const char *text)
{
    char name[17];
    png_chunk_name(type, name);
    std::snprintf(w.reason, w.reason_size, "%s: %s", name, text);
    return false;
}

static bool refuse_short(Walk &w)
{
    return refuse(w, read_failed(*w.source) ? "read error" : "the file ends inside its data");
}

static bool is_type(const unsigned char *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Whether the file holds the chunk of `length` bytes at `at` whole, as
// libpng finds once it reads it to its CRC.
static bool held_whole(Walk &w, std::uint64_t at, std::uint32_t length)
{
    return length + std::uint64_t{12} <= w.source->size - at || refuse_short(w);
}

// Reads the data of a chunk of at most `size` bytes into `data`, and
// checks its CRC: a critical chunk's is refused, an ancillary one's is
// only warned of, and the chunk dropped (`crc_ok` false).
static bool read_chunk(Walk &w, std::uint64_t at, std::uint32_t length, unsigned char *data,
                       bool &crc_ok)
{
    unsigned char chunk[12 + 3 * PALETTE_ENTRIES];
    if (!held_whole(w, at, length))
        return false;
    if (read_at(*w.source, at, chunk, length + std::size_t{12}) != length + std::size_t{12})
        return refuse_short(w);
    crc_ok = read_be32(chunk + 8 + length) == crc32(crc32(0, nullptr, 0), chunk + 4, length + 4);
    if (!crc_ok && (chunk[4] & 0x20) == 0)
        return refuse_chunk(w, chunk + 4, "CRC error");
    std::memcpy(data, chunk + 8, length);
    return true;
}

// A chunk too long to read whole here, or not needed: held whole, and, if
// critical, its CRC holding.
static bool pass_chunk(Walk &w, const unsigned char *type, std::uint64_t at, std::uint32_t length)
{
    if (!held_whole(w, at, length))
        return false;
    const bool critical = (type[0] & 0x20) == 0;
    return !critical || png_chunk_crc_holds(*w.source, at, length) ||
           refuse_chunk(w, type, "CRC error");
}

// Whether IHDR's bit depth, colour type and methods are a picture libpng
// takes, its sides of 1 to 2^31 - 1.
static bool ihdr_valid(const unsigned char *data)
{
    const unsigned depth = data[8];
    const unsigned type = data[9];
    const bool depth_fits = type == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 ||
                                              depth == 16
                            : type == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                            : type == 2 || type == 4 || type == 6 ? depth == 8 || depth == 16
                                                                  : false;
    return read_be32(data) > 0 && read_be32(data + 4) > 0 && depth_fits && data[10] == 0 &&
           data[11] == 0 && data[12] <= 1;
}

static bool take_ihdr(Walk &w, std::uint64_t at)
{
    unsigned char data[13];
    bool crc_ok = true;
    if (!read_chunk(w, at, 13, data, crc_ok))
        return false;
    if (read_be32(data) > PNG_MAX_CHUNK_LENGTH || read_be32(data + 4) > PNG_MAX_CHUNK_LENGTH)
        return refuse(w, "PNG unsigned integer out of range");
    return ihdr_valid(data) || refuse(w, "Invalid IHDR data");
}

// PLTE as libpng takes it: a second one refused before its data is read;
// a grey picture's passed over; one of more than 256 entries, or of a
// length that is no multiple of 3, refused for an indexed picture and
// passed over for RGB; entries past what the bit depth reaches dropped.
static bool take_plte(Walk &w, const unsigned char *type, std::uint64_t at, std::uint32_t length)
{
    const unsigned form = w.ihdr->type;
    if (w.palette)
        return refuse_chunk(w, type, "duplicate");
    w.palette = true;
    if ((form & 2) == 0)
        return pass_chunk(w, type, at, length);
    if (length > 3 * PALETTE_ENTRIES || length % 3 != 0)
        return pass_chunk(w, type, at, length) && (form != 3 || refuse_chunk(w, type, "invalid"));
    unsigned char data[3 * PALETTE_ENTRIES];
    bool crc_ok = true;
    if (!read_chunk(w, at, length, data, crc_ok))
        return false;
    unsigned entries = length / 3;
    if (form == 3 && entries > 1u << w.ihdr->depth)
        entries = 1u << w.ihdr->depth;
    if (entries == 0)
        return refuse(w, "Invalid palette");
    PngHeader &h = *w.header;
    h.entries = entries;
    for (unsigned i = 0; i < entries; ++i)
        h.palette[i] = std::uint32_t{data[3 * i]} << 16 | std::uint32_t{data[3 * i + 1]} << 8 |
                       data[3 * i + 2];
    // A tRNS before it is out of place, and libpng drops it.
    w.transparent = false;
    return true;
}

// The colour tRNS names, each sample kept to the bit depth, as libpng
// compares it with the pixels.
static void keep_transparent(Walk &w, const unsigned char *data, std::uint32_t length)
{
    const unsigned depth = w.ihdr->depth;
    const unsigned mask = depth == 16 ? 0xFFFF : (1u << depth) - 1;
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        const unsigned v = (data[i] << 8 | data[i + 1]) & mask;
        w.trns[i] = static_cast<unsigned char>(v >> 8);
        w.trns[i + 1] = static_cast<unsigned char>(v);
    }
    w.transparent = true;
}

// tRNS as libpng takes it: once, of the length its colour type has, an
// indexed picture's after PLTE and for no more entries than it has, its
// CRC holding; else it is passed over.
static bool take_trns(Walk &w, std::uint64_t at, std::uint32_t length)
{
    const unsigned form = w.ihdr->type;
    if (!held_whole(w, at, length))
        return false;
    const bool fits = !w.trns_met && (form == 0   ? length == 2
                                      : form == 2 ? length == 6
                                      : form == 3 ? w.palette && length > 0 &&
                                                        length <= w.header->entries
                                                  : false);
    unsigned char data[PALETTE_ENTRIES];
    bool crc_ok = true;
    if (!fits)
        return true;
    if (!read_chunk(w, at, length, data, crc_ok))
        return false;
    if (!crc_ok)
        return true;
    w.trns_met = true;
    if (form == 3) {
        std::memcpy(w.header->alpha, data, length);
        w.trns_length = length;
    } else {
        keep_transparent(w, data, length);
    }
    return true;
}

// A chunk before the data, its head checked, as png_read_info meets it.
static bool meet_chunk(Walk &w, const unsigned char *head, std::uint64_t at)
{
    const std::uint32_t length = read_be32(head);
    const unsigned char *type = head + 4;
    if (is_type(type, "IHDR"))
        return at == PNG_SIGNATURE_SIZE ? take_ihdr(w, at) : refuse_chunk(w, type, "out of place");
    if (is_type(type, "IEND"))
        return refuse_chunk(w, type, "out of place");
    if (is_type(type, "PLTE"))
        return take_plte(w, type, at, length);
    if (is_type(type, "tRNS"))
        return take_trns(w, at, length);
    if (!pass_chunk(w, type, at, length))
        return false;
    return (type[0] & 0x20) != 0 || refuse_chunk(w, type, "unhandled critical chunk");
}

// Walks the chunks up to the head of the first IDAT, and checks each.
static bool walk_head(Walk &w)
{
    std::uint64_t at = PNG_SIGNATURE_SIZE;
    for (;;) {
        unsigned char head[8];
        if (read_at(*w.source, at, head, 8) != 8)
            return refuse_short(w);
        if (read_be32(head) > PNG_MAX_CHUNK_LENGTH)
            return refuse(w, "PNG unsigned integer out of range");
        if (!is_png_chunk_type(head + 4))
            return refuse_chunk(w, head + 4, "invalid chunk type");
        if (is_type(head + 4, "IDAT")) {
            w.first_idat = at;
            return w.ihdr->type != 3 || w.palette ||
                   refuse_chunk(w, head + 4, "Missing PLTE before IDAT");
        }
        if (!meet_chunk(w, head, at))
            return false;
        at += 12 + std::uint64_t{read_be32(head)};
    }
}

// A chunk of the walk's own making at `out`; gives its size.
static std::uint64_t put_chunk(unsigned char *out, const char *type, const unsigned char *data,
                               std::uint32_t length)
{
    out[0] = static_cast<unsigned char>(length >> 24);
    out[1] = static_cast<unsigned char>(length >> 16);
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    std::memcpy(out + 4, type, 4);
    if (length > 0)
        std::memcpy(out + 8, data, length);
    const uLong crc = crc32(crc32(0, nullptr, 0), out + 4, length + 4);
    const unsigned char end[4] = {static_cast<unsigned char>(crc >> 24),
                                  static_cast<unsigned char>(crc >> 16),
                                  static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc)};
    std::memcpy(out + 8 + length, end, 4);
    return length + std::uint64_t{12};
}

// What WIC is handed: the signature and IHDR, an indexed picture's PLTE
// and the tRNS in force, as libpng keeps them, the IDAT chunks from the
// first to `end`, and an IEND; into `out`, of PNG_WIC_SLACK bytes more than
// those IDAT chunks. Gives how many bytes it used, or 0 when the file
// cannot be read again.
const std::uint64_t PNG_WIC_SLACK = PNG_START_SIZE + 13 + 4 + 12 + 3 * PALETTE_ENTRIES + 12 +
                                    PALETTE_ENTRIES + 12;

static std::uint64_t gather(const Walk &w, std::uint64_t end, unsigned char *out)
{
    const Source &source = *w.source;
    const PngHeader &h = *w.header;
    std::uint64_t used = PNG_START_SIZE + 13 + 4;
    if (read_at(source, 0, out, static_cast<std::size_t>(used)) != used)
        return 0;
    if (w.ihdr->type == 3) {
        unsigned char colours[3 * PALETTE_ENTRIES];
        for (unsigned i = 0; i < h.entries; ++i) {
            colours[3 * i] = static_cast<unsigned char>(h.palette[i] >> 16);
            colours[3 * i + 1] = static_cast<unsigned char>(h.palette[i] >> 8);
            colours[3 * i + 2] = static_cast<unsigned char>(h.palette[i]);
        }
        used += put_chunk(out + used, "PLTE", colours, 3 * h.entries);
        if (w.trns_length > 0)
            used += put_chunk(out + used, "tRNS", h.alpha, w.trns_length);
    } else if (w.transparent) {
        used += put_chunk(out + used, "tRNS", w.trns, w.ihdr->type == 0 ? 2 : 6);
    }
    const std::uint64_t data = end - w.first_idat;
    if (read_at(source, w.first_idat, out + used, static_cast<std::size_t>(data)) != data)
        return 0;
    used += data;
    return used + put_chunk(out + used, "IEND", nullptr, 0);
}

// `used` bytes of `memory` as d->stream, which owns them from then on.
static bool hold_memory(PngDecoder *d, HGLOBAL memory, std::uint64_t used, char *reason,
                        std::size_t reason_size)
{
    if (wic_failed(CreateStreamOnHGlobal(memory, TRUE, &d->stream), "its bytes cannot be held",
                   reason, reason_size)) {
        GlobalFree(memory);
        return false;
    }
    // The memory may be larger than asked for, and the stream as large.
    ULARGE_INTEGER size;
    size.QuadPart = used;
    return !wic_failed(d->stream->SetSize(size), "its bytes cannot be held", reason, reason_size);
}

// `most` bytes of memory for WIC, filled by gather from the walk, or with
// no walk, the file as it is, for WIC to refuse.
static bool hold_for_wic(const Walk *w, std::uint64_t end, PngDecoder *d, char *reason,
                         std::size_t reason_size)
{
    const Source &source = *w->source;
    const std::uint64_t most = w->ihdr->found ? end - w->first_idat + PNG_WIC_SLACK : source.size;
    HGLOBAL memory = most <= SIZE_MAX ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(most + 1))
                                      : nullptr;
    unsigned char *bytes =
        memory != nullptr ? static_cast<unsigned char *>(GlobalLock(memory)) : nullptr;
    if (bytes == nullptr) {
        if (memory != nullptr)
            GlobalFree(memory);
        std::snprintf(reason, reason_size, "not enough memory to read it");
        return false;
    }
    const std::uint64_t used = w->ihdr->found ? gather(*w, end, bytes)
                               : read_at(source, 0, bytes, static_cast<std::size_t>(most));
    GlobalUnlock(memory);
    if (used == 0 || (!w->ihdr->found && used != source.size)) {
        GlobalFree(memory);
        std::snprintf(reason, reason_size, "%s",
                      read_failed(source) ? "read error" : "the file ends inside its data");
        return false;
    }
    return hold_memory(d, memory, used, reason, reason_size);
}

bool hold_png_chunks(const Source &source, PngDecoder *d, PngHeader &h, char *reason,
                     std::size_t reason_size)
{
    unsigned char start[PNG_START_SIZE + 13];
    const std::size_t got = read_at(source, 0, start, sizeof start);
    if (read_failed(source)) {
        std::snprintf(reason, reason_size, "read error");
        return false;
    }
    d->ihdr = read_ihdr(start, got);
    Walk w = {};
    w.source = &source;
    w.ihdr = &d->ihdr;
    w.header = &h;
    w.reason = reason;
    w.reason_size = reason_size;
    if (!d->ihdr.found)
        return hold_for_wic(&w, 0, d, reason, reason_size);
    if (!walk_head(w))
        return false;
    d->transparent = w.transparent;
    // The rest is the common code's to refuse, once it has the header.
    const std::uint32_t side = static_cast<std::uint32_t>(MAX_SIDE);
    if (d->ihdr.width > side || d->ihdr.height > side)
        return true;
    std::uint64_t end = 0;
    if (!png_data_holds(source, d->ihdr.data, w.first_idat, end, d->fault, sizeof d->fault)) {
        d->data_fault = true;
        return true;
    }
    return hold_for_wic(&w, end, d, reason, reason_size);
}
