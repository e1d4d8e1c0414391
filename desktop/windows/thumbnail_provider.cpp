// thumbnail_provider.cpp - the object the shell makes for each GRP it wants
// a thumbnail of: IInitializeWithStream takes the file's stream, and
// IThumbnailProvider gives the picture.
//
// COM calls through a table of virtual functions, so the object is the one
// class here; every method hands its work to a function.
#include "thumbnail.h"

#include <new>

#include <propsys.h>
#include <thumbcache.h>

namespace {

struct ThumbnailProvider : IThumbnailProvider, IInitializeWithStream {
    LONG references = 1;
    IStream *stream = nullptr;

    ThumbnailProvider() { hold_module(); }
    virtual ~ThumbnailProvider()
    {
        if (stream != nullptr)
            stream->Release();
        release_module();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IThumbnailProvider)))
            *object = static_cast<IThumbnailProvider *>(this);
        else if (IsEqualIID(iid, __uuidof(IInitializeWithStream)))
            *object = static_cast<IInitializeWithStream *>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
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

    // The shell gives the stream once; the handler reads it when asked.
    HRESULT STDMETHODCALLTYPE Initialize(IStream *given, DWORD) override
    {
        if (given == nullptr)
            return E_INVALIDARG;
        if (stream != nullptr)
            return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        stream = given;
        stream->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP *bitmap, WTS_ALPHATYPE *alpha) override
    {
        if (bitmap == nullptr || alpha == nullptr)
            return E_POINTER;
        *bitmap = nullptr;
        *alpha = WTSAT_UNKNOWN;
        if (stream == nullptr)
            return E_UNEXPECTED;
        const HRESULT hr = grp_thumbnail(stream, cx, bitmap);
        // Every pixel of a GRP is opaque.
        if (SUCCEEDED(hr))
            *alpha = WTSAT_RGB;
        return hr;
    }
};

}  // namespace

HRESULT create_thumbnail_provider(REFIID iid, void **object)
{
    ThumbnailProvider *provider = new (std::nothrow) ThumbnailProvider;
    if (provider == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = provider->QueryInterface(iid, object);
    provider->Release();
    return hr;
}
