// thumbnail.h - the parts of tolvane_thumbnail.dll, the Windows shell's
// thumbnail handler for GRP pictures: the COM server (thumbnail_server.cpp),
// the handler object (thumbnail_provider.cpp), the picture read from the
// shell's stream (thumbnail_stream.cpp) and the registry keys it makes and
// removes (thumbnail_register.cpp). The GRP itself is read by formats/.
#ifndef TOLVANE_DESKTOP_THUMBNAIL_H
#define TOLVANE_DESKTOP_THUMBNAIL_H

#include <windows.h>
#include <objidl.h>

// {54528b36-605b-49d4-a635-9906cdba8aeb}: the handler's class.
extern const CLSID CLSID_TOLVANE_THUMBNAIL;
extern const wchar_t CLSID_TOLVANE_THUMBNAIL_TEXT[];

// The DLL's own module, for its path in the registry.
extern HMODULE thumbnail_module;

// Objects and locks alive, which keep the DLL loaded.
void hold_module();
void release_module();

// A new handler object, as the interface `iid` of it.
HRESULT create_thumbnail_provider(REFIID iid, void **object);

// The thumbnail of the GRP in `stream`, at most cx x cx, as a 32-bit
// top-down DIB section. A stream that holds no picture to show gives
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA), and the bitmap stays null.
HRESULT grp_thumbnail(IStream *stream, UINT cx, HBITMAP *bitmap);

#endif
