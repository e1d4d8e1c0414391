// png_decode_wic.cpp - PNG decoding through the Windows Imaging Component
// (WIC), for Windows: COM and WIC started, the picture's frame opened and
// its form found; its chunks are walked first (png_decode_wic_chunks.cpp),
// and its rows laid out as ours after (png_decode_wic_rows.cpp).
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
// it does libpng's. The grey formats of fewer bits are scaled as they are
// handed over rather than by WIC's converter, which goes through colours
// and is not exact.
//
// A pixel format does not tell the file's bit depth, nor grey with a
// transparent colour from an indexed picture (Wine's WIC gives such grey of
// up to 8 bits as a palette whose key entry is transparent), so the form
// comes from the walk of the chunks: IHDR's own bytes, and whether a tRNS
// that libpng takes gives a grey or RGB picture a transparent colour. The
// palette and its alpha are the walk's too, as libpng keeps them.
#include "formats/png_decode_wic.h"

#include <cstdio>
#include <cstdlib>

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

bool wic_failed(HRESULT hr, const char *doing, char *reason, std::size_t reason_size)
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

static const Form *form_of(unsigned type, unsigned depth, bool alpha)
{
    for (const Form &f : FORMS)
        if (f.type == type && f.depth == depth && f.alpha == alpha)
            return &f;
    return nullptr;
}

// Which Form the picture is, from IHDR and the walk's tRNS, and the
// header's rows as that Form hands them over.
static bool find_form(PngDecoder *d, PngHeader &h, char *reason, std::size_t reason_size)
{
    const Ihdr &ihdr = d->ihdr;
    const bool alpha = ihdr.type == 4 || ihdr.type == 6 || d->transparent;
    d->form = form_of(ihdr.type, ihdr.depth, alpha);
    if (d->form == nullptr) {
        std::snprintf(reason, reason_size, "IHDR: colour type %u with %u bits is no PNG form",
                      ihdr.type, ihdr.depth);
        return false;
    }
    const Form &f = *d->form;
    h.indexed = f.channels == 0;
    h.bits = f.depth;
    h.channels = f.channels;
    h.depth = f.out_depth;
    d->row_bytes = png_row_bytes(h);
    return true;
}

// The frame's rows asked for in the Form's format.
static bool convert_rows(PngDecoder *d, char *reason, std::size_t reason_size)
{
    const HRESULT hr = WICConvertBitmapSource(*d->form->format, d->frame, &d->rows);
    return !wic_failed(hr, "WIC cannot give its pixels unchanged", reason, reason_size);
}

// WIC opened on the chunks held. A file that does not begin with IHDR is
// handed to it as it is, to be refused in its words.
static bool open_wic(PngDecoder *d, PngHeader &h, char *reason, std::size_t reason_size)
{
    IWICImagingFactory *factory = nullptr;
    bool ok = make_factory(factory, reason, reason_size) &&
              open_frame(factory, d, reason, reason_size);
    if (factory != nullptr)
        factory->Release();
    if (ok && !d->ihdr.found) {
        std::snprintf(reason, reason_size, "it does not begin with its IHDR chunk");
        return false;
    }
    return ok && find_form(d, h, reason, reason_size) && convert_rows(d, reason, reason_size);
}

static bool start_decoding(const Source &source, PngDecoder *d, PngHeader &h, char *reason,
                           std::size_t reason_size)
{
    if (!com_started(reason, reason_size) || !hold_png_chunks(source, d, h, reason, reason_size))
        return false;
    h.width = d->ihdr.width;
    h.height = d->ihdr.height;
    // WIC decodes the whole picture as it opens it (Wine's does). A width
    // or height past what the way back takes is refused by the common code
    // once it has the header, in its own words, so such a picture is never
    // handed to WIC; nor one whose data is at fault, which is refused once
    // its rows are asked for, as libpng finds the fault only then.
    if (d->stream == nullptr)
        return d->ihdr.found && find_form(d, h, reason, reason_size);
    return open_wic(d, h, reason, reason_size);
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
