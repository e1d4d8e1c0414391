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
// WIC reads from a COM stream; the file's bytes, held in memory, are one
// that needs no class of ours. A PNG is compressed, so its bytes are the
// smaller part of what WIC holds anyway: WIC decodes a picture, interlaced
// or not, whole. Held there, they are also where the CRCs WIC passes over
// are checked (crcs_hold).
#include "formats/png_read.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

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

struct CrcTable {
    std::uint32_t entry[256];
};

// The CRC-32 of PNG (and zlib), a byte at a time.
static constexpr CrcTable make_crc_table()
{
    CrcTable t = {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}

static constexpr CrcTable CRC_TABLE = make_crc_table();

static std::uint32_t crc_of(const unsigned char *p, std::uint64_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint64_t i = 0; i < n; ++i)
        c = CRC_TABLE.entry[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static bool is_letters(const unsigned char *type)
{
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
            return false;
    return true;
}

// WIC takes a chunk whose CRC is wrong as it stands (Wine's does), where
// libpng refuses a critical one (IHDR, PLTE, IDAT). So the chunks libpng
// reads, up to the last IDAT, are checked here, with libpng's words. A
// chunk that runs past the file's end, or has no name, is left for WIC to
// refuse in its own.
static bool crcs_hold(const unsigned char *bytes, std::uint64_t size, char *reason,
                      std::size_t reason_size)
{
    std::uint64_t at = PNG_SIGNATURE_SIZE;
    bool in_idat = false;
    while (size - at >= 12) {
        const std::uint64_t length = read_be32(bytes + at);
        const unsigned char *type = bytes + at + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (length > size - at - 12 || !is_letters(type) || (in_idat && !idat))
            break;
        // An ancillary chunk's name begins with a small letter: libpng
        // passes over such a chunk when its CRC is wrong.
        if ((type[0] & 0x20) == 0 && crc_of(type, length + 4) != read_be32(type + 4 + length)) {
            std::snprintf(reason, reason_size, "%.4s: CRC error",
                          reinterpret_cast<const char *>(type));
            return false;
        }
        in_idat = idat;
        at += 12 + length;
    }
    return true;
}

// Copies the whole source into `bytes`, and reads IHDR and the CRCs there.
static bool take_bytes(const Source &source, unsigned char *bytes, Ihdr &ihdr, char *reason,
                       std::size_t reason_size)
{
    const std::size_t n = static_cast<std::size_t>(source.size);
    if (read_at(source, 0, bytes, n) != n) {
        std::snprintf(reason, reason_size, "%s",
                      read_failed(source) ? "read error" : "the file ends inside its data");
        return false;
    }
    ihdr = read_ihdr(bytes, n);
    return !ihdr.found || crcs_hold(bytes, n, reason, reason_size);
}

// The file's bytes as a COM stream, which owns their memory from then on.
static bool hold_whole(const Source &source, PngDecoder *d, char *reason, std::size_t reason_size)
{
    HGLOBAL memory = source.size <= SIZE_MAX && source.size > 0
                         ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(source.size))
                         : nullptr;
    unsigned char *bytes = memory != nullptr ? static_cast<unsigned char *>(GlobalLock(memory))
                                             : nullptr;
    if (bytes == nullptr)
        std::snprintf(reason, reason_size, "%s",
                      source.size == 0 ? "the file is empty" : "not enough memory to read it");
    const bool taken = bytes != nullptr && take_bytes(source, bytes, d->ihdr, reason, reason_size);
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
    size.QuadPart = source.size;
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
    if (!com_started(reason, reason_size) || !hold_whole(source, d, reason, reason_size))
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
