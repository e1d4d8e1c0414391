// file_grp_load.cpp - opening a GRP picture as an indexed image, with every
// index as the file has it, and what GIMP does not show kept with it
// (file_grp_kept.cpp).
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include <glib/gstdio.h>

#include "file_grp.h"
#include "wayback/texts.h"

namespace {

// Why GIMP cannot hold the GRP whose header is in `picture`, in a source of
// `length` bytes, or nullptr: told from the header alone, so that a file
// GIMP cannot keep is refused before gigabytes that follow its pixels are
// read.
const char *check_for_gimp(const GrpPicture &picture, std::uint64_t length, char *reason,
                           std::size_t reason_size)
{
    if (picture.size.width == 0 || picture.size.height == 0)
        return "it holds no pixel (its width or height is 0), and GIMP has no empty image";
    const std::uint64_t tail = length - GRP_HEADER_SIZE - pixel_count(picture.size);
    const std::uint64_t most = most_tail_kept();
    if (tail <= most)
        return nullptr;
    std::snprintf(reason, reason_size,
                  "%" PRIu64 " bytes follow its pixels, more than the %" PRIu64
                  " GIMP can keep with the image",
                  tail, most);
    return reason;
}

// Reads the whole GRP in `source` once its header shows that GIMP can hold
// it. Gives why not, or nullptr; `picture` is to be released either way.
const char *read_for_gimp(const Source &source, GrpPicture &picture, char *reason,
                          std::size_t reason_size)
{
    std::memset(&picture, 0, sizeof picture);
    Result read = read_grp_picture_header(source, picture);
    if (succeeded(read)) {
        const char *cannot = check_for_gimp(picture, source.size, reason, reason_size);
        if (cannot != nullptr)
            return cannot;
        read = read_grp_picture(source, picture);
    }
    if (succeeded(read))
        return nullptr;
    std::snprintf(reason, reason_size, "%s", result_text(read).c_str());
    return reason;
}

gint32 make_image(const char *filename, const GrpPicture &picture)
{
    const gint width = picture.size.width;
    const gint height = picture.size.height;
    guchar colormap[PALETTE_ENTRIES * TRIPLET_SIZE];
    colours_to_triplets(picture.palette, PALETTE_ENTRIES, colormap);
    const gint32 image = gimp_image_new(width, height, GIMP_INDEXED);
    gimp_image_set_filename(image, filename);
    // Every entry, even one that holds the colour of another: the indices
    // stay as the file has them.
    gimp_image_set_colormap(image, colormap, PALETTE_ENTRIES);
    const gint32 layer = gimp_layer_new(image, "Background", width, height, GIMP_INDEXED_IMAGE,
                                        100, gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
    const GeglRectangle all = {0, 0, width, height};
    // The layer's own format: the indices go in as they are.
    gegl_buffer_set(buffer, &all, 0, gimp_drawable_get_format(layer), picture.indices,
                    GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
    return image;
}

// Reads the GRP in `in`, of a length found now. Gives why GIMP cannot
// open it, or nullptr; `picture` is to be released either way.
const char *read_stream(std::FILE *in, GrpPicture &picture, char *reason, std::size_t reason_size)
{
    errno = 0;
    const long long length = stream_length(in);
    if (length >= 0)
        return read_for_gimp(file_source(in, static_cast<std::uint64_t>(length)), picture,
                             reason, reason_size);
    std::memset(&picture, 0, sizeof picture);
    std::snprintf(reason, reason_size, "cannot read: %s", g_strerror(failed_errno()));
    return reason;
}

}  // namespace

gint32 load_image(const char *filename, GError **error)
{
    const char *name = gimp_filename_to_utf8(filename);
    std::FILE *in = g_fopen(filename, "rb");
    if (in == nullptr) {
        const int err = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(err),
                    "Could not open '%s' as a GRP picture: cannot open: %s", name,
                    g_strerror(err));
        return -1;
    }
    GrpPicture picture;
    char reason[256];
    const char *refused = read_stream(in, picture, reason, sizeof reason);
    std::fclose(in);
    const std::size_t size = kept_size(picture);
    guchar *kept = refused == nullptr ? make_kept_bytes(picture, size) : nullptr;
    if (refused == nullptr && kept == nullptr)
        refused = "not enough memory for what follows its pixels";
    if (refused != nullptr) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "Could not open '%s' as a GRP picture: %s", name, refused);
        release_grp_picture(picture);
        return -1;
    }
    const gint32 image = make_image(filename, picture);
    guchar used[PALETTE_ENTRIES];
    used_entries(picture, used);
    release_grp_picture(picture);
    keep_grp(image, kept, size, used);
    g_free(kept);
    return image;
}
