// grp_pixbuf.cpp - GDK-Pixbuf's loader for GRP pictures, so that the
// programs that show pictures through it (file managers' thumbnails, image
// viewers) show a GRP as the tool reads it: the whole picture, each pixel
// the colour of its palette entry, no alpha.
//
// The file is read by formats/ alone (read_grp_picture_to_show), which
// refuses, with its reason, a file that fails the header check, one
// shorter than its pixels, and one of more pixels than are shown; that
// reason is the GError's message. Whatever follows the pixels is never read: a game
// archive named .grp can be large, and its tail is not part of the picture.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/grp.h"
#include "formats/grp_picture.h"
#include "formats/stream.h"

// Long enough for any reason formats/ gives.
const std::size_t REASON_SIZE = 256;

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

// Sets each pixel of the pixbuf's rows to its palette entry's colour.
static void fill_rows(const GrpPicture &picture, GdkPixbuf *pixbuf)
{
    const std::size_t width = static_cast<std::size_t>(picture.size.width);
    const std::size_t rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    guchar *rows = gdk_pixbuf_get_pixels(pixbuf);
    for (std::int32_t y = 0; y < picture.size.height; y++) {
        const unsigned char *in = picture.indices + static_cast<std::size_t>(y) * width;
        guchar *out = rows + static_cast<std::size_t>(y) * rowstride;
        for (std::size_t x = 0; x < width; x++) {
            const std::uint32_t colour = picture.palette[in[x]];
            out[3 * x] = static_cast<guchar>(colour >> 16);
            out[3 * x + 1] = static_cast<guchar>(colour >> 8);
            out[3 * x + 2] = static_cast<guchar>(colour);
        }
    }
}

// The picture in `source` as a new RGB pixbuf, or nullptr with the reason
// in `error`.
static GdkPixbuf *read_pixbuf(const Source &source, GError **error)
{
    GrpPicture picture;
    char reason[REASON_SIZE];
    GdkPixbuf *pixbuf = nullptr;
    if (read_grp_picture_to_show(source, picture, reason, sizeof reason) != nullptr) {
        refuse(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, reason);
    } else if (!refuse_empty(picture.size, error)) {
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.size.width,
                                picture.size.height);
        if (pixbuf == nullptr)
            refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for its pixels");
        else
            fill_rows(picture, pixbuf);
    }
    release_grp_picture(picture);
    return pixbuf;
}

static GdkPixbuf *grp_load(FILE *f, GError **error)
{
    const long long length = stream_length(f);
    if (length < 0) {
        char reason[REASON_SIZE];
        std::snprintf(reason, sizeof reason, "cannot tell its length: %s",
                      std::strerror(failed_errno()));
        refuse(error, GDK_PIXBUF_ERROR_FAILED, reason);
        return nullptr;
    }
    return read_pixbuf(file_source(f, static_cast<std::uint64_t>(length)), error);
}

// An incremental load: the bytes are collected as they come, up to the end
// of the pixels once the header has told where that is, and the picture is
// read from them when the last has come.
struct GrpLoad {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    unsigned char *data;
    std::size_t used;
    std::size_t capacity;
    bool header_checked;
    std::uint64_t end;   // where the pixels end, once the header is checked
    bool size_only;      // the caller asked for the size alone (gdk_pixbuf_get_file_info)
    bool refused;        // the header was refused: nothing more is read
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

// Appends n bytes, growing the buffer by doubling but never past `limit`.
static bool collect(GrpLoad &load, const guchar *buf, std::size_t n, std::size_t limit,
                    GError **error)
{
    if (load.used + n > load.capacity) {
        std::size_t capacity = load.capacity < 4096 ? 4096 : load.capacity * 2;
        if (capacity > limit)
            capacity = limit;
        if (capacity < load.used + n)
            capacity = load.used + n;
        unsigned char *grown = static_cast<unsigned char *>(std::realloc(load.data, capacity));
        if (grown == nullptr) {
            refuse(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for its pixels");
            return false;
        }
        load.data = grown;
        load.capacity = capacity;
    }
    std::memcpy(load.data + load.used, buf, n);
    load.used += n;
    return true;
}

// Checks the header as soon as it has come, so that a file that is no GRP
// picture, or one too large, is refused before the rest is collected. The
// file's length is not known until its last byte has come: the header is
// checked as though the whole picture will, and whether it does is checked
// when the load stops.
static bool check_header(GrpLoad &load, GError **error)
{
    GrpPicture header;
    char reason[REASON_SIZE];
    if (read_grp_picture_header(memory_source(load.data, UINT64_MAX), header, reason,
                                sizeof reason) != nullptr) {
        refuse(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, reason);
        return false;
    }
    if (refuse_empty(header.size, error))
        return false;
    load.header_checked = true;
    load.end = grp_pixels_end(header.size);
    if (load.size_func != nullptr) {
        gint width = header.size.width;
        gint height = header.size.height;
        load.size_func(&width, &height, load.user_data);
        load.size_only = width == 0 || height == 0;
    }
    return true;
}

static gboolean grp_load_increment(gpointer context, const guchar *buf, guint size,
                                   GError **error)
{
    GrpLoad &load = *static_cast<GrpLoad *>(context);
    std::size_t left = size;
    while (left > 0 && !load.size_only && !load.refused) {
        const std::uint64_t limit = load.header_checked ? load.end : GRP_HEADER_SIZE;
        if (load.used >= limit)
            break;
        std::size_t n = left;
        if (n > limit - load.used)
            n = static_cast<std::size_t>(limit - load.used);
        if (!collect(load, buf, n, static_cast<std::size_t>(limit), error))
            return FALSE;
        buf += n;
        left -= n;
        if (!load.header_checked && load.used == GRP_HEADER_SIZE && !check_header(load, error)) {
            load.refused = true;
            return FALSE;
        }
    }
    return TRUE;
}

static gboolean grp_stop_load(gpointer context, GError **error)
{
    GrpLoad *load = static_cast<GrpLoad *>(context);
    gboolean done = TRUE;
    if (load->refused) {
        done = FALSE;
    } else if (!load->size_only) {
        GdkPixbuf *pixbuf = read_pixbuf(memory_source(load->data, load->used), error);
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
    std::free(load->data);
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
