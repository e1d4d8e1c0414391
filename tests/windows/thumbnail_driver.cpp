// thumbnail_driver.cpp - asks for a GRP's thumbnail the way Explorer does,
// for the tests under Wine: the handler's class from .grp's ShellEx key,
// the object from COM, the file given as a stream, and the bitmap it gives
// back written out as text.
//
//   thumbnail_driver file|memory|overstated FILE CX
//       `file` hands over a stream on the file (SHCreateStreamOnFileEx),
//       `memory` one over its bytes read into memory (SHCreateMemStream),
//       `overstated` that one behind a Stat that gives a length of 1 TiB
//       (a stream that lies, or a file that shrank since it was asked),
//       which prints on stderr, at its release, the largest Read asked of
//       it: the handler must have had a buffer that large;
//       CX is the square the thumbnail is to fit in. Prints
//           hresult 0xXXXXXXXX
//       and when GetThumbnail succeeded
//           alpha rgb|argb|unknown
//           dib WIDTHxHEIGHT BITS
//       then one line for each row of the pixels as GetDIBits gives them,
//       top row first, each pixel as eight hex digits of its blue, green,
//       red and alpha bytes.
//
// Status 0 when GetThumbnail succeeded, 1 when it failed, 2 when no
// handler is registered for .grp, 100 when the driver itself failed (with
// the reason on stderr).
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <vector>

#include <windows.h>
#include <objbase.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>

static const int DRIVER_FAILED = 100;
static const int NO_HANDLER = 2;

static const wchar_t HANDLER_KEY[] = L".grp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

static int failed(const char *what, HRESULT hr)
{
    std::fprintf(stderr, "thumbnail_driver: %s failed: 0x%08lx\n", what,
                 static_cast<unsigned long>(hr));
    return DRIVER_FAILED;
}

// The class of .grp's thumbnail handler, as Explorer finds it.
static bool handler_class(CLSID &clsid)
{
    wchar_t text[64];
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_CLASSES_ROOT, HANDLER_KEY, nullptr, RRF_RT_REG_SZ, nullptr, text,
                     &bytes) != ERROR_SUCCESS)
        return false;
    return SUCCEEDED(CLSIDFromString(text, &clsid));
}

static HRESULT memory_stream(const wchar_t *name, IStream **stream)
{
    FILE *in = _wfopen(name, L"rb");
    if (in == nullptr)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(in);
    *stream = SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(),
                                static_cast<UINT>(bytes.size()));
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A stream that gives the bytes of the one it wraps, but says in Stat that
// it holds 1 TiB. COM calls through a table of virtual functions, so it is
// a class; every method but Stat hands over to the stream it wraps.
struct ClaimsTib : IStream {
    LONG references = 1;
    IStream *inner;
    ULONG largest_read = 0;

    explicit ClaimsTib(IStream *wrapped) : inner(wrapped) {}
    virtual ~ClaimsTib()
    {
        std::fprintf(stderr, "largest read %lu bytes\n", static_cast<unsigned long>(largest_read));
        inner->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IStream) &&
            !IsEqualIID(iid, IID_ISequentialStream)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IStream *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void *buf, ULONG n, ULONG *got) override
    {
        if (n > largest_read)
            largest_read = n;
        return inner->Read(buf, n, got);
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override
    {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER to, DWORD origin, ULARGE_INTEGER *at) override
    {
        return inner->Seek(to, origin, at);
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *,
                                     ULARGE_INTEGER *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD flags) override
    {
        const HRESULT hr = inner->Stat(stat, flags);
        if (SUCCEEDED(hr))
            stat->cbSize.QuadPart = 1ULL << 40;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }
};

static HRESULT open_stream(const wchar_t *how, const wchar_t *name, IStream **stream)
{
    if (std::wcscmp(how, L"memory") == 0)
        return memory_stream(name, stream);
    if (std::wcscmp(how, L"overstated") == 0) {
        IStream *inner = nullptr;
        const HRESULT hr = memory_stream(name, &inner);
        if (FAILED(hr))
            return hr;
        *stream = new (std::nothrow) ClaimsTib(inner);
        if (*stream != nullptr)
            return S_OK;
        inner->Release();
        return E_OUTOFMEMORY;
    }
    return SHCreateStreamOnFileEx(name, STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL,
                                  FALSE, nullptr, stream);
}

static const char *alpha_name(WTS_ALPHATYPE alpha)
{
    return alpha == WTSAT_RGB ? "rgb" : alpha == WTSAT_ARGB ? "argb" : "unknown";
}

// The bitmap as the shell takes it: its DIB section's header, then its
// pixels through GetDIBits, asked for as 32 bits a pixel, top row first.
static int print_bitmap(HBITMAP bitmap, WTS_ALPHATYPE alpha)
{
    DIBSECTION dib;
    if (GetObjectW(bitmap, sizeof dib, &dib) != sizeof dib)
        return failed("GetObject (the bitmap is no DIB section)", E_FAIL);
    const LONG width = dib.dsBmih.biWidth;
    const LONG height = dib.dsBmih.biHeight < 0 ? -dib.dsBmih.biHeight : dib.dsBmih.biHeight;
    std::printf("alpha %s\n", alpha_name(alpha));
    // Which way its rows run GetObject does not tell (Windows gives a
    // positive height either way); GetDIBits below gives them top first.
    std::printf("dib %ldx%ld %u\n", static_cast<long>(width), static_cast<long>(height),
                static_cast<unsigned>(dib.dsBmih.biBitCount));
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> pixels(4 * static_cast<std::size_t>(width) * height);
    HDC dc = CreateCompatibleDC(nullptr);
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                               DIB_RGB_COLORS);
    DeleteDC(dc);
    if (rows != height)
        return failed("GetDIBits", E_FAIL);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            const unsigned char *p = &pixels[4 * (static_cast<std::size_t>(y) * width + x)];
            std::printf("%s%02x%02x%02x%02x", x ? " " : "", p[0], p[1], p[2], p[3]);
        }
        std::printf("\n");
    }
    return 0;
}

static int run(const wchar_t *how, const wchar_t *name, UINT cx)
{
    CLSID clsid;
    if (!handler_class(clsid)) {
        std::fprintf(stderr, "thumbnail_driver: no thumbnail handler is registered for .grp\n");
        return NO_HANDLER;
    }
    IUnknown *object = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void **>(&object));
    if (FAILED(hr))
        return failed("CoCreateInstance", hr);
    IInitializeWithStream *initialize = nullptr;
    IThumbnailProvider *provider = nullptr;
    IStream *stream = nullptr;
    int status = 0;
    if (FAILED(hr = object->QueryInterface(__uuidof(IInitializeWithStream),
                                           reinterpret_cast<void **>(&initialize))))
        status = failed("QueryInterface IInitializeWithStream", hr);
    else if (FAILED(hr = object->QueryInterface(__uuidof(IThumbnailProvider),
                                                reinterpret_cast<void **>(&provider))))
        status = failed("QueryInterface IThumbnailProvider", hr);
    else if (FAILED(hr = open_stream(how, name, &stream)))
        status = failed("opening the stream", hr);
    else if (FAILED(hr = initialize->Initialize(stream, STGM_READ)))
        status = failed("Initialize", hr);
    if (status == 0) {
        HBITMAP bitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        hr = provider->GetThumbnail(cx, &bitmap, &alpha);
        std::printf("hresult 0x%08lx\n", static_cast<unsigned long>(hr));
        if (FAILED(hr))
            status = bitmap == nullptr ? 1 : failed("GetThumbnail (a bitmap with a failure)", hr);
        else
            status = print_bitmap(bitmap, alpha);
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    }
    if (stream != nullptr)
        stream->Release();
    if (provider != nullptr)
        provider->Release();
    if (initialize != nullptr)
        initialize->Release();
    object->Release();
    return status;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4 || (std::wcscmp(argv[1], L"file") != 0 && std::wcscmp(argv[1], L"memory") != 0 &&
                      std::wcscmp(argv[1], L"overstated") != 0)) {
        std::fprintf(stderr, "usage: thumbnail_driver file|memory|overstated FILE CX\n");
        return DRIVER_FAILED;
    }
    const UINT cx = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10));
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return failed("CoInitializeEx", hr);
    const int status = run(argv[1], argv[2], cx);
    std::fflush(stdout);
    CoUninitialize();
    return status;
}
