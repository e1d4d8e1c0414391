// thumbnail_server.cpp - the in-process COM server: the DLL's entry, its
// class factory, and whether it may be unloaded.
#include "thumbnail.h"

// {54528b36-605b-49d4-a635-9906cdba8aeb}
const CLSID CLSID_TOLVANE_THUMBNAIL = {
    0x54528b36, 0x605b, 0x49d4, {0xa6, 0x35, 0x99, 0x06, 0xcd, 0xba, 0x8a, 0xeb}};
// Must spell the same GUID as the binary form above: registering writes this text, while
// DllGetClassObject compares the binary one, so a mismatch would make COM's request fail.
const wchar_t CLSID_TOLVANE_THUMBNAIL_TEXT[] = L"{54528b36-605b-49d4-a635-9906cdba8aeb}";

HMODULE thumbnail_module = nullptr;

// One count for provider objects and LockServer locks together, changed by interlocked calls since
// threads may share it.
static LONG module_holds = 0;

void hold_module()
{
    InterlockedIncrement(&module_holds);
}

void release_module()
{
    InterlockedDecrement(&module_holds);
}

namespace {

// The factory lives as long as the DLL does: it is one static object, and
// only its locks count.
struct ClassFactory : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    // Constant counts, as no Release may ever delete a static object; QueryInterface can therefore
    // skip AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The provider starts with one reference and drops it after its QueryInterface, so an
        // unsupported iid destroys it again.
        return create_thumbnail_provider(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            hold_module();
        else
            release_module();
        return S_OK;
    }
};

ClassFactory factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // write_class needs this handle: with null, GetModuleFileNameW would give the host
        // program's path, and that would be registered.
        thumbnail_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_TOLVANE_THUMBNAIL))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    // With one provider alive and one lock held the count is 2, and S_FALSE is returned until both
    // are gone.
    return module_holds == 0 ? S_OK : S_FALSE;
}
