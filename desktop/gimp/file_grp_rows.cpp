// file_grp_rows.cpp - the image's pixels as the engine takes a picture's
// rows (formats/rows.h), for the export.
#include <cstring>

#include "file_grp.h"

namespace {

// The image's pixels as the engine takes a picture's rows (formats/rows.h):
// the flattened drawable block by block, as indices into the image's
// colour map for an indexed image, and as colours for an RGB or grey one,
// whose alpha counts pixels that are not wholly opaque, as a PNG's does.
struct ImageRows {
    GeglBuffer *buffer;
    const Babl *format;      // indices, or R'G'B'A or Y'A bytes
    unsigned channels;       // bytes a pixel in `raw`: 4 or 2
    unsigned char *raw;      // one block of true colour rows
    std::int32_t rows_done;
};

ImageRows &image_rows_of(const RowSource &rows)
{
    return *static_cast<ImageRows *>(rows.form);
}

BlockResult next_image_rows(RowSource &rows)
{
    ImageRows &image = image_rows_of(rows);
    RowBlock &b = rows.block;
    const std::int32_t width = rows.picture.size.width;
    const std::int32_t height = rows.picture.size.height;
    if (width == 0 || image.rows_done >= height)
        return BLOCKS_DONE;
    b.top = image.rows_done;
    b.rows = height - b.top < rows.block_rows ? height - b.top : rows.block_rows;
    image.rows_done += b.rows;
    for (std::int32_t r = 0; r < b.rows; ++r)
        b.held[r] = width;
    const GeglRectangle area = {0, b.top, width, b.rows};
    gegl_buffer_get(image.buffer, &area, 1.0, image.format,
                    rows.picture.indexed ? b.indices : image.raw, GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    return BLOCK_READY;
}

const std::uint32_t *image_colours(RowSource &rows, std::int32_t r)
{
    const ImageRows &image = image_rows_of(rows);
    RowBlock &b = rows.block;
    const std::int32_t width = rows.picture.size.width;
    const unsigned char *raw = image.raw + static_cast<std::size_t>(r) * width * image.channels;
    b.not_opaque +=
        colours_of_samples(raw, image.channels, static_cast<std::uint32_t>(width), b.colours);
    return b.colours;
}

void rewind_image_rows(RowSource &rows)
{
    image_rows_of(rows).rows_done = 0;
}

// The image's rows never fail: they are in GIMP's memory already.
void release_image_rows(RowSource &rows)
{
    ImageRows *image = static_cast<ImageRows *>(rows.form);
    if (image == nullptr)
        return;
    g_free(image->raw);
    if (image->buffer != nullptr)
        g_object_unref(image->buffer);
    g_free(image);
    rows.form = nullptr;
}

// What the palette rules know of the image: an indexed one with its colour
// map, told as the image's; an RGB or grey one as true colour.
void describe_image(gint32 image, gint32 drawable, PictureInfo &picture)
{
    std::memset(&picture, 0, sizeof picture);
    picture.size = {gimp_drawable_width(drawable), gimp_drawable_height(drawable)};
    picture.indexed = gimp_drawable_is_indexed(drawable);
    picture.bits = picture.indexed ? 8 : 24;
    picture.form = "image";
    picture.table_name = "colour map";
    if (!picture.indexed)
        return;
    gint colours = 0;
    guchar *colormap = gimp_image_get_colormap(image, &colours);
    const gint entries = colours < 0 ? 0 : colours < 256 ? colours : 256;
    colours_from_triplets(colormap, static_cast<std::size_t>(entries), picture.table);
    picture.colours = static_cast<std::uint32_t>(entries);
    g_free(colormap);
}

}  // namespace

bool open_image_rows(gint32 image, gint32 drawable, RowSource &rows)
{
    rows = RowSource();
    describe_image(image, drawable, rows.picture);
    ImageRows *state = static_cast<ImageRows *>(g_try_malloc0(sizeof(ImageRows)));
    if (state == nullptr)
        return false;
    rows.form = state;
    rows.next = next_image_rows;
    rows.colours = image_colours;
    rows.rewind = rewind_image_rows;
    rows.release = release_image_rows;
    state->buffer = gimp_drawable_get_buffer(drawable);
    const bool grey = gimp_drawable_is_gray(drawable);
    state->channels = rows.picture.indexed ? 1 : grey ? 2 : 4;
    state->format = rows.picture.indexed ? gimp_drawable_get_format(drawable)
                    : grey               ? babl_format("Y'A u8")
                                         : babl_format("R'G'B'A u8");
    const std::uint64_t row_bytes =
        static_cast<std::uint64_t>(rows.picture.size.width) * state->channels;
    if (!start_row_block(rows, rows_in_block(row_bytes, rows.picture.size.height)))
        return false;
    if (rows.picture.indexed)
        return true;
    state->raw = static_cast<unsigned char *>(
        g_try_malloc(static_cast<std::size_t>(row_bytes * rows.block_rows) + 1));
    return state->raw != nullptr;
}
