// thumbnail_stream.cpp - the GRP in the shell's IStream, read through the
// reader form of a Source by formats/, and box-filtered into a DIB section
// as it is read (formats/grp_shrink.h).
//
// The shell hands over a stream of the file and nothing else: no name, no
// handle. It is read where formats/ asks, each read a Seek and a Read, so
// that a header that fails its check costs only the header's bytes.
#include "thumbnail.h"

#include <cerrno>
#include <cstdint>

#include "formats/grp_picture.h"
#include "formats/grp_shrink.h"

struct StreamReader {
    IStream *stream;
    bool failed;
};

// The largest Read asked for at once; IStream counts in 32 bits.
static const std::size_t STREAM_READ_MAX = std::size_t{1} << 30;

static std::size_t read_stream(void *context, std::uint64_t offset, unsigned char *buf,
                               std::size_t n)
{
    StreamReader *reader = static_cast<StreamReader *>(context);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (FAILED(reader->stream->Seek(to, STREAM_SEEK_SET, nullptr))) {
        reader->failed = true;
        errno = EIO;
        return 0;
    }
    std::size_t got = 0;
    while (got < n) {
        const std::size_t want = n - got < STREAM_READ_MAX ? n - got : STREAM_READ_MAX;
        ULONG read = 0;
        const HRESULT hr = reader->stream->Read(buf + got, static_cast<ULONG>(want), &read);
        if (FAILED(hr)) {
            reader->failed = true;
            errno = EIO;
            break;
        }
        got += read;
        if (hr == S_FALSE || read == 0)
            break;  // the stream's end
    }
    return got;
}

static bool stream_failed(void *context)
{
    return static_cast<StreamReader *>(context)->failed;
}

// The stream's length: Stat's, or where a Seek to its end lands for a
// stream that keeps no statistics.
static bool stream_size(IStream *stream, std::uint64_t &size)
{
    STATSTG stat;
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
        size = stat.cbSize.QuadPart;
        return true;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER end;
    if (FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)))
        return false;
    size = end.QuadPart;
    return true;
}

// A 32-bit DIB section of `size`, its rows top-down; its pixels in `bits`.
static HBITMAP create_dib(Dimensions size, void **bits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Where row `row` of the thumbnail goes in the DIB section's pixels.
struct DibRows {
    unsigned char *bits;
    std::size_t stride;
};

static unsigned char *dib_row(void *context, std::int32_t row)
{
    const DibRows *dib = static_cast<const DibRows *>(context);
    return dib->bits + dib->stride * static_cast<std::size_t>(row);
}

// The header is checked on its own first, so that a file refused by it
// costs only its 781 bytes. The pixels are then read a block at a time and
// box-filtered into the DIB section as they come: neither the picture nor
// what follows it (in a file that is no picture, perhaps gigabytes) is
// held. The stream's length only tells where a file too short for its
// pixels is refused at once: a stream that ends before the length it gave
// is refused where it ends, having asked for no more memory than the
// thumbnail and the read buffer.
HRESULT grp_thumbnail(IStream *stream, UINT cx, HBITMAP *bitmap)
{
    *bitmap = nullptr;
    if (cx == 0)
        return E_INVALIDARG;
    StreamReader reader = {stream, false};
    Source source = {nullptr, nullptr, 0, read_stream, stream_failed, &reader};
    if (!stream_size(stream, source.size))
        return E_FAIL;
    GrpPicture header = {};
    if (!succeeded(read_grp_picture_header(source, header)))
        return reader.failed ? E_FAIL : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // An empty picture has nothing to show: Explorer keeps its icon.
    if (pixel_count(header.size) == 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const Dimensions thumb = grp_thumbnail_size(header.size, cx);
    void *bits = nullptr;
    *bitmap = create_dib(thumb, &bits);
    if (*bitmap == nullptr)
        return E_OUTOFMEMORY;
    DibRows rows = {static_cast<unsigned char *>(bits), 4 * static_cast<std::size_t>(thumb.width)};
    GrpShrink shrink;
    Result end = no_memory_result("for its pixels");
    if (start_grp_shrink(shrink, header.palette, header.size, thumb, true, dib_row, &rows))
        end = shrink_grp_source(source, shrink);
    release_grp_shrink(shrink);
    if (succeeded(end))
        return S_OK;
    DeleteObject(*bitmap);
    *bitmap = nullptr;
    // A stream that ended before the pixels did, rather than failing, holds
    // no whole picture.
    return end.outcome == NO_MEMORY ? E_OUTOFMEMORY
           : reader.failed          ? E_FAIL
                                    : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}
