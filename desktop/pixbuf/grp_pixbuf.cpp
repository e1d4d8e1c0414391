// grp_pixbuf.cpp - GDK-Pixbuf's loader for GRP pictures, so that the
// programs that show pictures through it (file managers' thumbnails, image
// viewers) show a GRP as the tool reads it: the whole picture, each pixel
// the colour of its palette entry, no alpha.
//
// The file is read by formats/ alone: read_grp_picture_header refuses,
// with its reason, a file that fails the header check, one shorter than
// its pixels, and one of more pixels than are shown; that reason is the
// GError's message. The indices are then read a block at a time and made
// into the pixbuf's colours as they come (grp_shrink.h), box-filtered
// where a smaller pixbuf is asked for, so that a thumbnail of any picture
// takes a few MiB. Whatever follows the pixels is never read: a game
// archive named .grp can be large, and its tail is not part of the picture.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/grp.h"
#include "formats/grp_picture.h"
#include "formats/grp_shrink.h"
#include "formats/result.h"
#include "formats/stream.h"
#include "wayback/texts.h"

static void refuse(GError **error, GdkPixbufError code, const char *reason)
{
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, reason);
}

// The tool converts an empty picture; a pixbuf cannot hold one.
static bool refuse_empty(Dimensions size, GError **error)
{
    if (size.width != 0 && size.height != 0)
        return false;
    char reason[REASON_SIZE];
    std::snprintf(reason, sizeof reason, "nothing to show: the picture is %d by %d pixels",
                  static_cast<int>(size.width), static_cast<int>(size.height));
    refuse(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, reason);
    return true;
}

// The pixbuf's pixels, grown as its rows are written rather than taken at
// once for the size its header claims: a file cut short, or a stream that
// ends early, costs no more than the rows it held.
struct PixbufRows {
    guchar *pixels;
    std::size_t capacity;
    std::size_t rowstride;  // as gdk_pixbuf_new makes it: 3 bytes a pixel, to 4 bytes
    std::size_t total;      // rowstride * height
};

static void start_rows(PixbufRows &rows, Dimensions size)
{
    rows.pixels = nullptr;
    rows.capacity = 0;
    rows.rowstride = (3 * static_cast<std::size_t>(size.width) + 3) & ~std::size_t{3};
    rows.total = rows.rowstride * static_cast<std::size_t>(size.height);
}

// Where row `row` goes; the buffer doubles, but never past the whole.
static unsigned char *pixbuf_row(void *context, std::int32_t row)
{
    PixbufRows &rows = *static_cast<PixbufRows *>(context);
    const std::size_t need = rows.rowstride * (static_cast<std::size_t>(row) + 1);
    if (need > rows.capacity) {
        std::size_t capacity = rows.capacity < 65536 ? 65536 : 2 * rows.capacity;
        if (capacity > rows.total)
            capacity = rows.total;
        if (capacity < need)
            capacity = need;
        guchar *grown = static_cast<guchar *>(std::realloc(rows.pixels, capacity));
        if (grown == nullptr)
            return nullptr;
        rows.pixels = grown;
        rows.capacity = capacity;
    }
    return rows.pixels + rows.rowstride * static_cast<std::size_t>(row);
}

static void free_pixels(guchar *pixels, gpointer)
{
    std::free(pixels);
}

// The rows, every one of them written, as a pixbuf that owns them.
static GdkPixbuf *rows_pixbuf(PixbufRows &rows, Dimensions size, GError **error)
{
    if (rows.capacity != rows.total && pixbuf_row(&rows, size.height - 1) == nullptr) {
        refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for its pixels");
        return nullptr;
    }
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(rows.pixels, GDK_COLORSPACE_RGB, FALSE, 8,
                                                 size.width, size.height,
                                                 static_cast<int>(rows.rowstride), free_pixels,
                                                 nullptr);
    if (pixbuf == nullptr)
        refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for its pixels");
    else
        rows.pixels = nullptr;
    return pixbuf;
}

// A read's failure as the GError: memory, or the reason it gave.
static void refuse_result(const Result &failure, GError **error)
{
    refuse(error,
           failure.outcome == NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                        : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
           result_text(failure).c_str());
}

// The whole picture in a file, as a new RGB pixbuf, or nullptr with the
// reason in `error`. Its indices are read a block at a time into the
// pixbuf, and never held.
static GdkPixbuf *grp_load(FILE *f, GError **error)
{
    const long long length = stream_length(f);
    if (length < 0) {
        refuse(error, GDK_PIXBUF_ERROR_FAILED,
               errno_text("cannot tell its length", failed_errno()).c_str());
        return nullptr;
    }
    const Source source = file_source(f, static_cast<std::uint64_t>(length));
    GrpPicture header;
    const Result checked = read_grp_picture_header(source, header);
    if (!succeeded(checked)) {
        refuse(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, result_text(checked).c_str());
        return nullptr;
    }
    if (refuse_empty(header.size, error))
        return nullptr;
    PixbufRows rows;
    start_rows(rows, header.size);
    GrpShrink shrink;
    Result end = no_memory_result("for its pixels");
    if (start_grp_shrink(shrink, header.palette, header.size, header.size, false, pixbuf_row,
                         &rows))
        end = shrink_grp_source(source, shrink);
    release_grp_shrink(shrink);
    GdkPixbuf *pixbuf = nullptr;
    if (!succeeded(end))
        refuse_result(end, error);
    else
        pixbuf = rows_pixbuf(rows, header.size, error);
    std::free(rows.pixels);
    return pixbuf;
}

// An incremental load: the header is collected as it comes, and checked;
// the indices after it are box-filtered as they come into a pixbuf of the
// size the caller asked for (a thumbnailer's, a viewer's whole picture),
// and none is held. The load stops taking bytes at the end of the pixels.
// A size larger than the picture on either side is left to GDK-Pixbuf,
// which scales the whole picture as it would any loader's.
struct GrpLoad {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    unsigned char header[GRP_HEADER_SIZE];
    std::size_t header_used;
    bool header_checked;
    Dimensions size;      // the picture's, once the header is checked
    GrpShrink shrink;     // into the pixbuf, once the header is checked
    PixbufRows rows;
    bool size_only;       // the caller asked for the size alone (gdk_pixbuf_get_file_info)
    bool refused;         // the load was refused: nothing more is read
};

static gpointer grp_begin_load(GdkPixbufModuleSizeFunc size_func,
                               GdkPixbufModulePreparedFunc prepared_func,
                               GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                               GError **error)
{
    GrpLoad *load = static_cast<GrpLoad *>(std::calloc(1, sizeof(GrpLoad)));
    if (load == nullptr) {
        refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to load it");
        return nullptr;
    }
    load->size_func = size_func;
    load->prepared_func = prepared_func;
    load->updated_func = updated_func;
    load->user_data = user_data;
    return load;
}

// The size the pixbuf is made at: the one asked for, where it is no
// larger than the picture on either side, else the picture's own.
static Dimensions pixbuf_size(Dimensions size, gint width, gint height)
{
    if (width > 0 && height > 0 && width <= size.width && height <= size.height)
        return {width, height};
    return size;
}

// Checks the header as soon as it has come, so that a file that is no GRP
// picture, or one too large, is refused before the rest is read. The
// file's length is not known until its last byte has come: the header is
// checked as though the whole picture will, and whether it does is checked
// when the load stops.
static bool check_header(GrpLoad &load, GError **error)
{
    GrpPicture header;
    const Result checked = read_grp_picture_header(memory_source(load.header, UINT64_MAX), header);
    if (!succeeded(checked)) {
        refuse(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, result_text(checked).c_str());
        return false;
    }
    if (refuse_empty(header.size, error))
        return false;
    load.header_checked = true;
    load.size = header.size;
    gint width = header.size.width;
    gint height = header.size.height;
    if (load.size_func != nullptr) {
        load.size_func(&width, &height, load.user_data);
        load.size_only = width == 0 || height == 0;
        if (load.size_only)
            return true;
    }
    const Dimensions out = pixbuf_size(header.size, width, height);
    start_rows(load.rows, out);
    if (!start_grp_shrink(load.shrink, header.palette, header.size, out, false, pixbuf_row,
                          &load.rows)) {
        refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for its pixels");
        return false;
    }
    return true;
}

static gboolean grp_load_increment(gpointer context, const guchar *buf, guint size,
                                   GError **error)
{
    GrpLoad &load = *static_cast<GrpLoad *>(context);
    std::size_t left = size;
    if (load.size_only || load.refused)
        return TRUE;
    if (!load.header_checked) {
        std::size_t n = GRP_HEADER_SIZE - load.header_used;
        if (n > left)
            n = left;
        std::memcpy(load.header + load.header_used, buf, n);
        load.header_used += n;
        buf += n;
        left -= n;
        if (load.header_used < GRP_HEADER_SIZE)
            return TRUE;
        if (!check_header(load, error)) {
            load.refused = true;
            return FALSE;
        }
        if (load.size_only)
            return TRUE;
    }
    // Bytes past the pixels' end are not taken.
    if (!grp_shrink_indices(load.shrink, buf, left)) {
        refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for its pixels");
        load.refused = true;
        return FALSE;
    }
    return TRUE;
}

// A load that ended before the pixels did is refused as read_grp_picture
// refuses a file of that length, from the header and the length alone.
static bool refuse_cut_short(const GrpLoad &load, GError **error)
{
    const std::uint64_t length =
        load.header_checked ? GRP_HEADER_SIZE + grp_shrink_taken(load.shrink) : load.header_used;
    if (load.header_checked && length == grp_pixels_end(load.size))
        return false;
    GrpPicture header;
    Result checked = read_grp_picture_header(memory_source(load.header, length), header);
    if (succeeded(checked))
        checked = failed_with(READ_FAILED, EIO);
    refuse(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, result_text(checked).c_str());
    return true;
}

static gboolean grp_stop_load(gpointer context, GError **error)
{
    GrpLoad *load = static_cast<GrpLoad *>(context);
    gboolean done = TRUE;
    if (load->refused) {
        done = FALSE;
    } else if (!load->size_only) {
        GdkPixbuf *pixbuf = nullptr;
        if (!refuse_cut_short(*load, error))
            pixbuf = rows_pixbuf(load->rows, load->shrink.out, error);
        if (pixbuf == nullptr) {
            done = FALSE;
        } else {
            if (load->prepared_func != nullptr)
                load->prepared_func(pixbuf, nullptr, load->user_data);
            if (load->updated_func != nullptr)
                load->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                                   gdk_pixbuf_get_height(pixbuf), load->user_data);
            g_object_unref(pixbuf);
        }
    }
    release_grp_shrink(load->shrink);
    std::free(load->rows.pixels);
    std::free(load);
    return done;
}

extern "C" G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module)
{
    module->load = grp_load;
    module->begin_load = grp_begin_load;
    module->load_increment = grp_load_increment;
    module->stop_load = grp_stop_load;
}

// A GRP has no signature to sniff: the format is chosen by the MIME type
// that its name gives (tolvane-grp.xml), so the pattern list is empty.
static GdkPixbufModulePattern grp_signature[] = {{nullptr, nullptr, 0}};
static gchar grp_name[] = "tolvane-grp";
static gchar grp_description[] = "GIGA GRP picture";
static gchar grp_mime_type[] = "image/x-tolvane-grp";
static gchar *grp_mime_types[] = {grp_mime_type, nullptr};
static gchar grp_extension[] = "grp";
static gchar *grp_extensions[] = {grp_extension, nullptr};
static gchar grp_license[] = "MIT";

extern "C" G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info)
{
    info->name = grp_name;
    info->signature = grp_signature;
    info->description = grp_description;
    info->mime_types = grp_mime_types;
    info->extensions = grp_extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = grp_license;
}
