// png_decode_wic.cpp - PNG decoding through the Windows Imaging Component
// (WIC), for Windows.
//
// WIC names the pixel format of its rows; each PNG form is asked for in
// the one format that carries its values unchanged, and those rows are
// then laid out as libpng's are (png_read.h):
//
//   PNG form (IHDR)             WIC format       handed over
//   indexed, 1/2/4 bits         n bppIndexed     unpacked, an index a byte
//   indexed, 8 bits             8bppIndexed      as they are
//   grey, 1/2/4 bits            BlackWhite,      unpacked, scaled to 8
//                               2/4bppGray
//   grey, 8 / 16 bits           8/16bppGray      as they are
//   grey with tRNS, 1 to 8      32bppBGRA        grey and alpha
//   grey with tRNS, 16          64bppRGBA        grey and alpha
//   grey and alpha, 8 / 16      32bppBGRA /      grey and alpha
//                               64bppRGBA
//   RGB, 8 / 16                 24bppBGR /       red first / as they are
//                               48bppRGB
//   RGB with tRNS, RGBA, 8      32bppBGRA        red first
//   RGB with tRNS, RGBA, 16     64bppRGBA        as they are
//
// The 16-bit formats hold the file's own values, in the host's order
// (Windows is little-endian everywhere): they are asked for so that WIC
// never rounds them to 8 bits itself, and the common code rounds them as
// it does libpng's. The grey formats of fewer bits are scaled here rather
// than by WIC's converter, which goes through colours and is not exact.
//
// A pixel format does not tell the file's bit depth, nor grey with a
// transparent colour from an indexed picture (Wine's WIC gives such grey of
// up to 8 bits as a palette whose key entry is transparent), so the colour
// type and bit depth come from IHDR's own bytes. Whether a grey or RGB
// picture has a transparent colour is WIC's to say: it gives such a
// picture in a format with alpha, or as a palette.
//
// WIC reads from a COM stream; the chunks the picture needs, held in
// memory, are one that needs no class of ours. A PNG is compressed, so its
// bytes are the smaller part of what WIC holds anyway: WIC decodes a
// picture, interlaced or not, whole. They are gathered by a walk of the
// file's chunks (walk_chunks) that first checks what WIC passes over or
// names in no words of use: CRCs, a chunk the file ends inside, the
// stream's end and its sum.
#include "formats/png_read.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <zlib.h>

#include "formats/bytes.h"

// How WIC's rows become the ones png_read.h promises.
enum Handover {
    HAND_AS_IS,          // WIC's rows are ours already
    HAND_UNPACK,         // indices of 1, 2 or 4 bits, to one a byte
    HAND_SCALE_GREY,     // grey of 1, 2 or 4 bits, to one 8-bit sample a byte
    HAND_SWAP_RED_BLUE,  // BGR or BGRA to RGB or RGBA
    HAND_GREY_ALPHA_8,   // grey and alpha out of 32bppBGRA
    HAND_GREY_ALPHA_16,  // grey and alpha out of 64bppRGBA
};

// One PNG form, what WIC is asked for, and what is handed over.
struct Form {
    unsigned type;       // IHDR's colour type
    unsigned depth;      // IHDR's bit depth
    bool alpha;          // with an alpha channel or a transparent colour
    const GUID *format;
    unsigned wic_bits;   // bits a pixel in `format`
    Handover handover;
    unsigned channels;   // 0 for indices
    unsigned out_depth;
};

static const Form FORMS[] = {
    {3, 1, false, &GUID_WICPixelFormat1bppIndexed, 1, HAND_UNPACK, 0, 0},
    {3, 2, false, &GUID_WICPixelFormat2bppIndexed, 2, HAND_UNPACK, 0, 0},
    {3, 4, false, &GUID_WICPixelFormat4bppIndexed, 4, HAND_UNPACK, 0, 0},
    {3, 8, false, &GUID_WICPixelFormat8bppIndexed, 8, HAND_AS_IS, 0, 0},
    {0, 1, false, &GUID_WICPixelFormatBlackWhite, 1, HAND_SCALE_GREY, 1, 8},
    {0, 2, false, &GUID_WICPixelFormat2bppGray, 2, HAND_SCALE_GREY, 1, 8},
    {0, 4, false, &GUID_WICPixelFormat4bppGray, 4, HAND_SCALE_GREY, 1, 8},
    {0, 8, false, &GUID_WICPixelFormat8bppGray, 8, HAND_AS_IS, 1, 8},
    {0, 16, false, &GUID_WICPixelFormat16bppGray, 16, HAND_AS_IS, 1, 16},
    {0, 1, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_GREY_ALPHA_8, 2, 8},
    {0, 2, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_GREY_ALPHA_8, 2, 8},
    {0, 4, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_GREY_ALPHA_8, 2, 8},
    {0, 8, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_GREY_ALPHA_8, 2, 8},
    {0, 16, true, &GUID_WICPixelFormat64bppRGBA, 64, HAND_GREY_ALPHA_16, 2, 16},
    {4, 8, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_GREY_ALPHA_8, 2, 8},
    {4, 16, true, &GUID_WICPixelFormat64bppRGBA, 64, HAND_GREY_ALPHA_16, 2, 16},
    {2, 8, false, &GUID_WICPixelFormat24bppBGR, 24, HAND_SWAP_RED_BLUE, 3, 8},
    {2, 16, false, &GUID_WICPixelFormat48bppRGB, 48, HAND_AS_IS, 3, 16},
    {2, 8, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_SWAP_RED_BLUE, 4, 8},
    {2, 16, true, &GUID_WICPixelFormat64bppRGBA, 64, HAND_AS_IS, 4, 16},
    {6, 8, true, &GUID_WICPixelFormat32bppBGRA, 32, HAND_SWAP_RED_BLUE, 4, 8},
    {6, 16, true, &GUID_WICPixelFormat64bppRGBA, 64, HAND_AS_IS, 4, 16},
};

// What IHDR says, from its own bytes.
struct Ihdr {
    bool found;          // straight after the signature, as it must be
    std::uint32_t width;
    std::uint32_t height;
    unsigned depth;
    unsigned type;
};

struct PngDecoder {
    IStream *stream;               // the file's bytes
    IWICBitmapDecoder *decoder;
    IWICBitmapFrameDecode *frame;
    IWICBitmapSource *rows;        // the frame in the Form's format
    Ihdr ihdr;
    const Form *form;
    std::uint32_t rows_done;
    std::uint64_t row_bytes;       // ours, png_row_bytes
    unsigned char *copied;         // a block as WIC gives it, when it needs
    std::size_t copied_size;       // laying out again
};

// What WIC's own errors mean, in words of ours, so that they read the same
// wherever the system's messages lack them (Wine's have none).
struct WicError {
    HRESULT code;
    const char *text;
};

static const WicError WIC_ERRORS[] = {
    {WINCODEC_ERR_BADHEADER, "its header is corrupt"},
    {WINCODEC_ERR_BADIMAGE, "its image data is corrupt"},
    {WINCODEC_ERR_BADSTREAMDATA, "its compressed data is corrupt"},
    {WINCODEC_ERR_STREAMREAD, "its data could not be read"},
    {WINCODEC_ERR_FRAMEMISSING, "it holds no picture"},
    {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "it is no PNG that WIC can decode"},
    {WINCODEC_ERR_COMPONENTNOTFOUND, "WIC has no decoder for it"},
    {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "WIC cannot give its pixels in the form asked"},
    {WINCODEC_ERR_UNSUPPORTEDOPERATION, "WIC cannot do that with it"},
    {WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "its width or height is more than WIC takes"},
    {WINCODEC_ERR_VALUEOUTOFRANGE, "a value in it is out of range"},
    {WINCODEC_ERR_PALETTEUNAVAILABLE, "it has no palette"},
    {WINCODEC_ERR_CODECTOOMANYSCANLINES, "its rows were asked for past its last"},
    {WINCODEC_ERR_TOOMUCHMETADATA, "it holds too much metadata"},
    {WINCODEC_ERR_INSUFFICIENTBUFFER, "the buffer for its rows is too small"},
    {WINCODEC_ERR_INTERNALERROR, "WIC failed inside itself"},
    {WINCODEC_ERR_WRONGSTATE, "WIC was called out of order"},
    {WINCODEC_ERR_NOTINITIALIZED, "WIC's decoder was not started"},
};

// Windows' own text for any other code, in UTF-8 as every message is, and
// in English, as the rest of the message is.
static bool system_text(HRESULT hr, char *text, std::size_t size)
{
    wchar_t wide[160];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr),
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide,
                                   sizeof wide / sizeof wide[0], nullptr);
    DWORD end = n;
    while (end > 0 && (wide[end - 1] == L'\n' || wide[end - 1] == L'\r' ||
                       wide[end - 1] == L'.' || wide[end - 1] == L' '))
        --end;
    if (end == 0)
        return false;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(end), text,
                                          static_cast<int>(size - 1), nullptr, nullptr);
    text[bytes > 0 ? bytes : 0] = '\0';
    return bytes > 0;
}

static const char *wic_text(HRESULT hr)
{
    for (const WicError &e : WIC_ERRORS)
        if (e.code == hr)
            return e.text;
    return nullptr;
}

// "<doing>: <what WIC said> (<code>)", or false for a call that succeeded.
static bool wic_failed(HRESULT hr, const char *doing, char *reason, std::size_t reason_size)
{
    if (SUCCEEDED(hr))
        return false;
    char text[200];
    const char *known = wic_text(hr);
    if (known != nullptr || !system_text(hr, text, sizeof text))
        std::snprintf(text, sizeof text, "%s", known != nullptr ? known : "an unknown error");
    std::snprintf(reason, reason_size, "%s: %s (0x%08lX)", doing, text,
                  static_cast<unsigned long>(hr));
    return true;
}

// Once for the run: WIC's objects are COM objects. A caller that started
// COM in an apartment of its own serves as well.
static bool com_started(char *reason, std::size_t reason_size)
{
    static const HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (started == RPC_E_CHANGED_MODE)
        return true;
    return !wic_failed(started, "COM cannot be started", reason, reason_size);
}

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
        if (c < 41 || c > 122 || (c > 90 && c < 97)) {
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

// Walks every chunk the picture needs, up to the end of its data, as
// libpng reads them, and gathers IHDR, PLTE, tRNS and the IDAT chunks
// after w.out's signature, and an IEND of its own.
static bool walk_chunks(Walk &w, bool too_large)
{
    static const unsigned char IEND[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const Source &source = *w.source;
    bool data = false;
    bool palette = false;
    std::uint64_t at = PNG_SIGNATURE_SIZE;
    for (;;) {
        unsigned char head[8];
        const bool has_head = read_at(source, at, head, 8) == 8;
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
        const std::uint32_t length = read_be32(head);
        const unsigned char *type = head + 4;
        if (length > PNG_MAX_CHUNK_LENGTH)
            return refuse(w, "PNG unsigned integer out of range");
        if (!is_png_chunk_type(type))
            return refuse_chunk(w, type, "invalid chunk type");
        if (length + std::uint64_t{12} > source.size - at)
            return refuse_short(w);
        // The rest is the common code's to refuse, once it has the header.
        if (idat && too_large)
            break;
        const bool critical = (type[0] & 0x20) == 0;
        if (is_type(type, "IEND"))
            return refuse_chunk(w, type, "out of place");
        if (idat && w.indexed && !palette)
            return refuse_chunk(w, type, "Missing PLTE before IDAT");
        const bool known = !critical || is_type(type, "IHDR") || is_type(type, "PLTE") || idat;
        if (critical || is_type(type, "tRNS")) {
            if (!take_chunk(w, at, length, idat))
                return false;
            if (at == PNG_SIGNATURE_SIZE && !ihdr_valid(w.out + w.used - length - 4))
                return refuse(w, "Invalid IHDR data");
            if (!known)
                return refuse_chunk(w, type, "unhandled critical chunk");
        }
        palette = palette || is_type(type, "PLTE");
        data = data || idat;
        at += 12 + std::uint64_t{length};
    }
    std::memcpy(w.out + w.used, IEND, sizeof IEND);
    w.used += sizeof IEND;
    return true;
}

// The chunks the picture needs, walked and checked, as a COM stream,
// which owns their memory from then on.
static bool hold_chunks(const Source &source, PngDecoder *d, char *reason, std::size_t reason_size)
{
    unsigned char start[PNG_START_SIZE + 13];
    const std::size_t got = read_at(source, 0, start, sizeof start);
    if (read_failed(source)) {
        std::snprintf(reason, reason_size, "read error");
        return false;
    }
    d->ihdr = read_ihdr(start, got);
    // Never more than the file and an IEND of the walk's own; a file that
    // does not begin with IHDR is handed over as it is, for WIC to refuse.
    const std::uint64_t most = source.size + 12;
    HGLOBAL memory = most <= SIZE_MAX ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(most))
                                      : nullptr;
    unsigned char *bytes = memory != nullptr ? static_cast<unsigned char *>(GlobalLock(memory))
                                             : nullptr;
    if (bytes == nullptr)
        std::snprintf(reason, reason_size, "not enough memory to read it");
    Walk w = {};
    w.source = &source;
    w.reason = reason;
    w.reason_size = reason_size;
    bool taken = bytes != nullptr;
    if (taken && d->ihdr.found) {
        std::memcpy(bytes, start, PNG_SIGNATURE_SIZE);
        w.out = bytes;
        w.used = PNG_SIGNATURE_SIZE;
        w.indexed = d->ihdr.type == 3;
        w.filtered = png_filtered_bytes(start + PNG_START_SIZE);
        w.budget = PNG_CHECK_BUDGET;
        w.inflating = inflateInit(&w.z) == Z_OK;
        if (!w.inflating)
            taken = refuse(w, "not enough memory to read it");
        const std::uint32_t side = static_cast<std::uint32_t>(MAX_SIDE);
        taken = taken && walk_chunks(w, d->ihdr.width > side || d->ihdr.height > side);
        if (w.inflating)
            inflateEnd(&w.z);
    } else if (taken) {
        w.used = read_at(source, 0, bytes, static_cast<std::size_t>(source.size));
        if (w.used != source.size)
            taken = refuse_short(w);
    }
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

static bool make_factory(IWICImagingFactory *&factory, char *reason, std::size_t reason_size)
{
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory,
                                        reinterpret_cast<void **>(&factory));
    return !wic_failed(hr, "WIC cannot be started", reason, reason_size);
}

// WIC's PNG decoder over the stream, and the picture's one frame.
static bool open_frame(IWICImagingFactory *factory, PngDecoder *d, char *reason,
                       std::size_t reason_size)
{
    HRESULT hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &d->decoder);
    if (wic_failed(hr, "WIC has no PNG decoder", reason, reason_size))
        return false;
    hr = d->decoder->Initialize(d->stream, WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(hr))
        hr = d->decoder->GetFrame(0, &d->frame);
    return !wic_failed(hr, "WIC refuses it", reason, reason_size);
}

static bool is_format(const WICPixelFormatGUID &format, const GUID &one)
{
    return IsEqualGUID(format, one) != 0;
}

// Whether WIC gives a grey or RGB picture with a transparent colour: in a
// format with alpha, or as a palette whose key entry is transparent.
static bool shows_alpha(const WICPixelFormatGUID &f)
{
    const GUID *const with_alpha[] = {
        &GUID_WICPixelFormat32bppBGRA,  &GUID_WICPixelFormat32bppRGBA,
        &GUID_WICPixelFormat32bppPBGRA, &GUID_WICPixelFormat32bppPRGBA,
        &GUID_WICPixelFormat64bppRGBA,  &GUID_WICPixelFormat64bppBGRA,
        &GUID_WICPixelFormat64bppPRGBA, &GUID_WICPixelFormat64bppPBGRA,
        &GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat2bppIndexed,
        &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed,
    };
    for (const GUID *g : with_alpha)
        if (is_format(f, *g))
            return true;
    return false;
}

static const Form *form_of(unsigned type, unsigned depth, bool alpha)
{
    for (const Form &f : FORMS)
        if (f.type == type && f.depth == depth && f.alpha == alpha)
            return &f;
    return nullptr;
}

// Which Form the picture is, from IHDR and the frame's own format.
static bool find_form(PngDecoder *d, char *reason, std::size_t reason_size)
{
    WICPixelFormatGUID native;
    const Ihdr &ihdr = d->ihdr;
    if (!ihdr.found) {
        std::snprintf(reason, reason_size, "it does not begin with its IHDR chunk");
        return false;
    }
    if (wic_failed(d->frame->GetPixelFormat(&native), "WIC cannot tell its pixel format", reason,
                   reason_size))
        return false;
    const bool alpha = ihdr.type == 4 || ihdr.type == 6 ||
                       ((ihdr.type == 0 || ihdr.type == 2) && shows_alpha(native));
    d->form = form_of(ihdr.type, ihdr.depth, alpha);
    if (d->form == nullptr)
        std::snprintf(reason, reason_size, "IHDR: colour type %u with %u bits is no PNG form",
                      ihdr.type, ihdr.depth);
    return d->form != nullptr;
}

// The header, and the frame's rows asked for in the Form's format.
static bool describe_rows(PngDecoder *d, PngHeader &h, char *reason, std::size_t reason_size)
{
    const Form &f = *d->form;
    h.indexed = f.channels == 0;
    h.bits = f.depth;
    h.channels = f.channels;
    h.depth = f.out_depth;
    d->row_bytes = png_row_bytes(h);
    const HRESULT hr = WICConvertBitmapSource(*f.format, d->frame, &d->rows);
    return !wic_failed(hr, "WIC cannot give its pixels unchanged", reason, reason_size);
}

// The palette, 0x00RRGGBB, and each entry's alpha from WIC's ARGB.
static bool take_palette(IWICImagingFactory *factory, IWICBitmapFrameDecode *frame,
                         PngHeader &h, char *reason, std::size_t reason_size)
{
    IWICPalette *palette = nullptr;
    WICColor colours[PALETTE_ENTRIES];
    UINT count = 0;
    HRESULT hr = factory->CreatePalette(&palette);
    if (SUCCEEDED(hr))
        hr = frame->CopyPalette(palette);
    if (SUCCEEDED(hr))
        hr = palette->GetColors(PALETTE_ENTRIES, colours, &count);
    if (palette != nullptr)
        palette->Release();
    if (wic_failed(hr, "WIC cannot give its palette", reason, reason_size))
        return false;
    h.entries = count;
    for (UINT i = 0; i < count; ++i) {
        h.palette[i] = colours[i] & 0xFFFFFF;
        h.alpha[i] = static_cast<unsigned char>(colours[i] >> 24);
    }
    return true;
}

static bool start_decoding(const Source &source, PngDecoder *d, PngHeader &h, char *reason,
                           std::size_t reason_size)
{
    if (!com_started(reason, reason_size) || !hold_chunks(source, d, reason, reason_size))
        return false;
    h.width = d->ihdr.width;
    h.height = d->ihdr.height;
    // WIC decodes the whole picture as it opens it (Wine's does). A width
    // or height past what the way back takes is refused by the common code
    // once it has the header, in its own words, so such a picture is never
    // handed to WIC.
    const std::uint32_t side = static_cast<std::uint32_t>(MAX_SIDE);
    if (d->ihdr.found && (h.width > side || h.height > side))
        return true;
    IWICImagingFactory *factory = nullptr;
    const bool ok = make_factory(factory, reason, reason_size) &&
                    open_frame(factory, d, reason, reason_size) &&
                    find_form(d, reason, reason_size) && describe_rows(d, h, reason, reason_size) &&
                    (!h.indexed || take_palette(factory, d->frame, h, reason, reason_size));
    if (factory != nullptr)
        factory->Release();
    return ok;
}

PngDecoder *open_png_decoder(const Source &source, PngHeader &header, char *reason,
                             std::size_t reason_size)
{
    PngDecoder *d =
        static_cast<PngDecoder *>(allocate_png_decoder(sizeof(PngDecoder), reason, reason_size));
    if (d == nullptr)
        return nullptr;
    if (!start_decoding(source, d, header, reason, reason_size)) {
        close_png_decoder(d);
        return nullptr;
    }
    return d;
}

// Samples of 1, 2 or 4 bits, leftmost in the high bits, one a byte.
static void unpack(const unsigned char *in, unsigned bits, std::uint32_t width,
                   unsigned char *out)
{
    const unsigned per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (std::uint32_t x = 0; x < width; ++x)
        out[x] = static_cast<unsigned char>(
            in[x / per_byte] >> (8 - bits * (x % per_byte + 1)) & mask);
}

// Grey of `bits` to 8 bits, exactly as libpng expands it.
static void scale_grey(unsigned bits, std::uint32_t width, unsigned char *out)
{
    const unsigned top = (1u << bits) - 1;
    for (std::uint32_t x = 0; x < width; ++x)
        out[x] = static_cast<unsigned char>(out[x] * 255u / top);
}

// BGR or BGRA to RGB or RGBA, in place.
static void swap_red_blue(unsigned channels, std::uint32_t width, unsigned char *row)
{
    for (std::uint32_t x = 0; x < width; ++x, row += channels) {
        const unsigned char blue = row[0];
        row[0] = row[2];
        row[2] = blue;
    }
}

// Grey and alpha out of WIC's four samples a pixel (R = G = B) of
// `sample` bytes each: 32bppBGRA (grey at byte 2) or 64bppRGBA.
static void grey_alpha(const unsigned char *in, unsigned sample, std::uint32_t width,
                       unsigned char *out)
{
    const unsigned grey_at = sample == 1 ? 2 : 0;
    for (std::uint32_t x = 0; x < width; ++x, in += 4 * sample, out += 2 * sample) {
        std::memcpy(out, in + grey_at * sample, sample);
        std::memcpy(out + sample, in + 3 * sample, sample);
    }
}

static void hand_over_row(const PngDecoder *d, const unsigned char *in, unsigned char *out)
{
    const Form &f = *d->form;
    switch (f.handover) {
    case HAND_UNPACK:
        unpack(in, f.wic_bits, d->ihdr.width, out);
        break;
    case HAND_SCALE_GREY:
        unpack(in, f.wic_bits, d->ihdr.width, out);
        scale_grey(f.wic_bits, d->ihdr.width, out);
        break;
    case HAND_SWAP_RED_BLUE:
        swap_red_blue(f.channels, d->ihdr.width, out);
        break;
    case HAND_GREY_ALPHA_8:
        grey_alpha(in, 1, d->ihdr.width, out);
        break;
    case HAND_GREY_ALPHA_16:
        grey_alpha(in, 2, d->ihdr.width, out);
        break;
    case HAND_AS_IS:
        break;
    }
}

// Where CopyPixels puts `bytes` of WIC's rows: straight into `out` when
// they are laid out as ours (or only need swapping in place), else into a
// block of the decoder's own.
static unsigned char *copy_target(PngDecoder *d, std::uint64_t bytes, unsigned char *out)
{
    const Handover h = d->form->handover;
    if (h == HAND_AS_IS || h == HAND_SWAP_RED_BLUE)
        return out;
    if (bytes > d->copied_size) {
        std::free(d->copied);
        d->copied = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(bytes)));
        d->copied_size = d->copied != nullptr ? static_cast<std::size_t>(bytes) : 0;
    }
    return d->copied;
}

bool decode_png_rows(PngDecoder *d, std::uint32_t rows, unsigned char *out, char *reason,
                     std::size_t reason_size)
{
    if (rows == 0)
        return true;
    if (d->rows == nullptr) {
        std::snprintf(reason, reason_size, "its width or height is more than this converter takes");
        return false;
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(d->ihdr.width) * d->form->wic_bits;
    const std::uint64_t stride = (bits + 7) / 8;
    const std::uint64_t bytes = stride * rows;
    unsigned char *into = bytes <= UINT_MAX ? copy_target(d, bytes, out) : nullptr;
    if (into == nullptr) {
        std::snprintf(reason, reason_size, "not enough memory for its rows");
        return false;
    }
    const WICRect rect = {0, static_cast<INT>(d->rows_done), static_cast<INT>(d->ihdr.width),
                          static_cast<INT>(rows)};
    const HRESULT hr = d->rows->CopyPixels(&rect, static_cast<UINT>(stride),
                                           static_cast<UINT>(bytes), into);
    if (wic_failed(hr, "WIC cannot decode its rows", reason, reason_size))
        return false;
    for (std::uint32_t r = 0; r < rows; ++r)
        hand_over_row(d, into + r * stride, out + r * d->row_bytes);
    d->rows_done += rows;
    return true;
}

void close_png_decoder(PngDecoder *d)
{
    if (d == nullptr)
        return;
    if (d->rows != nullptr)
        d->rows->Release();
    if (d->frame != nullptr)
        d->frame->Release();
    if (d->decoder != nullptr)
        d->decoder->Release();
    if (d->stream != nullptr)
        d->stream->Release();
    std::free(d->copied);
    std::free(d);
}
