// file_grp.cpp - GIMP 2.10's file plug-in for GRP pictures: opens one as an
// indexed image and exports one back, through formats/, which alone knows
// the GRP's layout, and the way back's engine, so that an export gives the
// GRP the tool gives for the same pixels.
//
// GIMP shows the picture; what it does not show, the five lead bytes, the
// 256-entry palette as the file had it, the entries its pixels used and
// whatever followed the pixels, travels with the image as persistent
// parasites, so that an export, even after an XCF save and reopen, gives
// the game back the file it had, with only the edited pixels changed.
//
// The export decides as the tool decides a picture coming back (see
// formats/grp_from_rows.h): its template is the GRP under the export's
// name, found as the tool finds it, or else what the parasites kept; its
// setting is the tolvane.ini the tool would read for that name; what it
// refuses and warns of is said in the tool's words (wayback/).
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "formats/grp_from_rows.h"
#include "formats/grp_picture.h"
#include "formats/links.h"
#include "formats/nearest.h"
#include "wayback/setting.h"
#include "wayback/template.h"
#include "wayback/texts.h"

namespace {

const char LOAD_PROC[] = "file-grp-load";
const char SAVE_PROC[] = "file-grp-save";
const char PLUG_IN_BINARY[] = "file-grp";
const char MIME_TYPE[] = "image/x-tolvane-grp";
// GIMP takes an extension in any letter case: PIC.GRP and pic.Grp alike.
const char EXTENSIONS[] = "grp";

// The parasite: the lead bytes, the palette as red, green, blue triplets,
// then the tail. Its layout is the plug-in's own, not the file's.
const char PARASITE_NAME[] = "tolvane-grp";
const std::size_t PARASITE_PALETTE_OFFSET = GRP_LEAD_SIZE;
const std::size_t PARASITE_TAIL_OFFSET = PARASITE_PALETTE_OFFSET + PALETTE_ENTRIES * 3;
// The entries the pixels of the GRP opened used, one byte each, 1 for
// used: the candidates for a colour its palette lacks, as the tool takes
// them from the GRP's pixels.
const char USED_PARASITE_NAME[] = "tolvane-grp-used";
// GIMP passes a parasite's size to the plug-in as 32 bits.
const std::uint64_t PARASITE_MAX_SIZE = G_MAXUINT32;

const char RUN_MODE_TEXT[] = "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }";

// What writing the GRP gives, besides 0 and an errno, where the export is
// refused for what the picture is: Export.refused says why.
const int EXPORT_REFUSED = -1;

GimpParamDef param(GimpPDBArgType type, const char *name, const char *description)
{
    return {type, const_cast<gchar *>(name), const_cast<gchar *>(description)};
}

void query()
{
    static const GimpParamDef load_args[] = {
        param(GIMP_PDB_INT32, "run-mode", RUN_MODE_TEXT),
        param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    static const GimpParamDef load_values[] = {
        param(GIMP_PDB_IMAGE, "image", "Output image"),
    };
    static const GimpParamDef save_args[] = {
        param(GIMP_PDB_INT32, "run-mode", RUN_MODE_TEXT),
        param(GIMP_PDB_IMAGE, "image", "Input image"),
        param(GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"),
        param(GIMP_PDB_STRING, "filename", "The name of the file to export the image in"),
        param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };

    gimp_install_procedure(LOAD_PROC, "Loads GIGA GRP pictures",
                           "Opens a GRP picture as an indexed image with its 256-entry palette "
                           "and every index as it is; its lead bytes and what followed its "
                           "pixels are kept with the image for export.",
                           "The TOLVANE developers", "The TOLVANE developers", "2026",
                           "GIGA GRP picture", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(load_args),
                           G_N_ELEMENTS(load_values), load_args, load_values);
    gimp_register_file_handler_mime(LOAD_PROC, MIME_TYPE);
    gimp_register_load_handler(LOAD_PROC, EXTENSIONS, "");

    gimp_install_procedure(SAVE_PROC, "Exports GIGA GRP pictures",
                           "Writes the image as a GRP picture, as tolvane writes the same "
                           "pixels saved as a PNG: with the palette, lead bytes and tail of "
                           "the GRP under the name, or of the one it was opened from, exact "
                           "colours keeping their indices.",
                           "The TOLVANE developers", "The TOLVANE developers", "2026",
                           "GIGA GRP picture", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                           G_N_ELEMENTS(save_args), 0, save_args, nullptr);
    gimp_register_file_handler_mime(SAVE_PROC, MIME_TYPE);
    gimp_register_save_handler(SAVE_PROC, EXTENSIONS, "");
}

// The lead bytes, palette and tail of `picture` as the parasite's bytes,
// or nullptr when the memory cannot be had.
guchar *make_parasite_bytes(const GrpPicture &picture, std::size_t size)
{
    guchar *bytes = static_cast<guchar *>(g_try_malloc(size));
    if (bytes == nullptr)
        return nullptr;
    std::memcpy(bytes, picture.lead, GRP_LEAD_SIZE);
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        guchar *entry = bytes + PARASITE_PALETTE_OFFSET + 3 * i;
        entry[0] = static_cast<guchar>(picture.palette[i] >> 16);
        entry[1] = static_cast<guchar>(picture.palette[i] >> 8);
        entry[2] = static_cast<guchar>(picture.palette[i]);
    }
    if (picture.tail_size != 0)
        std::memcpy(bytes + PARASITE_TAIL_OFFSET, picture.tail,
                    static_cast<std::size_t>(picture.tail_size));
    return bytes;
}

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
    const std::uint64_t most = PARASITE_MAX_SIZE - PARASITE_TAIL_OFFSET;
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
    const char *refused = read_grp_picture_header(source, picture, reason, reason_size);
    if (refused == nullptr)
        refused = check_for_gimp(picture, source.size, reason, reason_size);
    if (refused == nullptr)
        refused = read_grp_picture(source, picture, reason, reason_size);
    return refused;
}

gint32 make_image(const char *filename, const GrpPicture &picture)
{
    const gint width = picture.size.width;
    const gint height = picture.size.height;
    guchar colormap[PALETTE_ENTRIES * 3];
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        colormap[3 * i] = static_cast<guchar>(picture.palette[i] >> 16);
        colormap[3 * i + 1] = static_cast<guchar>(picture.palette[i] >> 8);
        colormap[3 * i + 2] = static_cast<guchar>(picture.palette[i]);
    }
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

// The entries the picture's pixels use, one byte each, as the parasite
// keeps them.
void used_entries(const GrpPicture &picture, guchar used[PALETTE_ENTRIES])
{
    bool marked[PALETTE_ENTRIES] = {};
    mark_used(picture.indices, static_cast<std::size_t>(pixel_count(picture.size)), marked);
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        used[i] = marked[i] ? 1 : 0;
}

void attach_parasite(gint32 image, const char *name, const guchar *bytes, std::size_t size)
{
    GimpParasite *parasite = gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT, size, bytes);
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
}

// Opens the GRP `filename` as a new image, or gives -1 with `error` set.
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
    errno = 0;
    const long long length = stream_length(in);
    GrpPicture picture;
    char reason[256];
    const char *refused = nullptr;
    if (length < 0) {
        std::memset(&picture, 0, sizeof picture);
        std::snprintf(reason, sizeof reason, "cannot read: %s", g_strerror(failed_errno()));
        refused = reason;
    } else {
        refused = read_for_gimp(file_source(in, static_cast<std::uint64_t>(length)), picture,
                                reason, sizeof reason);
    }
    std::fclose(in);
    const std::size_t parasite_size =
        static_cast<std::size_t>(PARASITE_TAIL_OFFSET + picture.tail_size);
    guchar *kept = refused == nullptr ? make_parasite_bytes(picture, parasite_size) : nullptr;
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
    attach_parasite(image, PARASITE_NAME, kept, parasite_size);
    g_free(kept);
    attach_parasite(image, USED_PARASITE_NAME, used, sizeof used);
    return image;
}

// What the image's parasites kept of the GRP it was opened from, as the
// template of an export under a name where no GRP is: its lead bytes,
// palette, the entries its pixels used and its tail, but no rows. An
// image that kept nothing (one that did not come from a GRP, or lost it)
// has no template, as a picture the tool takes back with no GRP beside it.
struct Kept {
    GimpParasite *parasite;  // the lead, palette and tail; nullptr for none
    GrpTemplate grp;
};

// The entries the pixels of the opened GRP used, from their own parasite;
// all of them for an image saved before it was kept.
void take_used(gint32 image, bool used[PALETTE_ENTRIES])
{
    GimpParasite *parasite = gimp_image_get_parasite(image, USED_PARASITE_NAME);
    const bool whole = parasite != nullptr && gimp_parasite_data_size(parasite) == PALETTE_ENTRIES;
    const guchar *bytes =
        whole ? static_cast<const guchar *>(gimp_parasite_data(parasite)) : nullptr;
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        used[i] = bytes == nullptr || bytes[i] != 0;
    if (parasite != nullptr)
        gimp_parasite_free(parasite);
}

// The template the parasites of `image` kept, or none; kept.parasite is
// to be freed after, as the tail points into it.
Kept take_kept(gint32 image)
{
    Kept kept = {gimp_image_get_parasite(image, PARASITE_NAME), no_grp_template()};
    if (kept.parasite == nullptr)
        return kept;
    const std::size_t size = gimp_parasite_data_size(kept.parasite);
    const guchar *bytes = static_cast<const guchar *>(gimp_parasite_data(kept.parasite));
    if (size < PARASITE_TAIL_OFFSET)
        return kept;
    Palette palette;
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        const guchar *entry = bytes + PARASITE_PALETTE_OFFSET + 3 * i;
        palette[i] = static_cast<std::uint32_t>(entry[0]) << 16 |
                     static_cast<std::uint32_t>(entry[1]) << 8 | entry[2];
    }
    bool used[PALETTE_ENTRIES];
    take_used(image, used);
    kept.grp = kept_grp_template(bytes, palette, used,
                                 memory_source(bytes + PARASITE_TAIL_OFFSET,
                                               size - PARASITE_TAIL_OFFSET));
    return kept;
}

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
    for (std::int32_t x = 0; x < width; ++x, raw += image.channels) {
        const std::uint32_t red = raw[0];
        const std::uint32_t green = image.channels == 4 ? raw[1] : raw[0];
        const std::uint32_t blue = image.channels == 4 ? raw[2] : raw[0];
        b.colours[x] = red << 16 | green << 8 | blue;
        b.not_opaque += raw[image.channels - 1] != 255;
    }
    return b.colours;
}

void rewind_image_rows(RowSource &rows)
{
    image_rows_of(rows).rows_done = 0;
}

// The image's rows never fail: they are in GIMP's memory already.
void image_rows_reason(const RowSource &, BlockResult, char *text, std::size_t size)
{
    std::snprintf(text, size, "its rows cannot be read");
}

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
    for (gint i = 0; i < colours && i < static_cast<gint>(PALETTE_ENTRIES); ++i) {
        const guchar *entry = colormap + 3 * i;
        picture.table[i] = static_cast<std::uint32_t>(entry[0]) << 16 |
                           static_cast<std::uint32_t>(entry[1]) << 8 | entry[2];
    }
    picture.colours = static_cast<std::uint32_t>(colours < 256 ? colours : 256);
    g_free(colormap);
}

// Opens the rows of the drawable (one layer the size of the image, after
// gimp_export_image) of `image`. False when the memory cannot be had.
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
    rows.reason = image_rows_reason;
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

// Why the export may not be written to `target`, in the words "cannot
// write: ...", or nullptr, with `exists` and `info` telling what is there.
// Only a regular file the user may write is replaced: the rename would
// replace a read-only one as well.
const char *check_target(const std::string &target, bool &exists, struct stat &info,
                         char *message, std::size_t size)
{
    exists = lstat(target.c_str(), &info) == 0;
    const char *reason = nullptr;
    if (!exists && errno != ENOENT)
        reason = g_strerror(errno);
    else if (exists && S_ISDIR(info.st_mode))
        reason = g_strerror(EISDIR);
    else if (exists && !S_ISREG(info.st_mode))
        reason = "not a regular file";
    else if (exists && access(target.c_str(), W_OK) != 0)
        reason = g_strerror(errno);
    if (reason == nullptr)
        return nullptr;
    std::snprintf(message, size, "cannot write: %s", reason);
    return message;
}

// An export under way: the image's rows, the template and the setting it
// is decided by, and what it says.
struct Export {
    const char *filename;
    RowSource rows;
    Template tpl;           // the GRP under the export's name, if any
    Kept kept;              // what the image kept, where there is none
    const GrpTemplate *grp; // the template the engine takes
    Setting setting;
    GrpPolicy policy;
    bool can_ask;
    std::vector<Said> said;     // the setting's lines, then the export's
    std::size_t setting_said;   // how many of them are the setting's
    std::string refused;        // why the export stopped, in the tool's words
    bool again;                 // asked, and to be written again mapped
    bool cancelled;
};

void say(Export &e, const std::string &text)
{
    e.said.push_back({true, e.filename, text});
}

// Whether no GRP, and nothing the image kept, stands for the template: the
// GRP is new, as the tool writes one with no GRP beside the picture.
bool no_template_at_all(const Export &e)
{
    return !e.grp->present && !e.tpl.not_grp;
}

// What the tool says of its template before it writes, as far as it is
// true of the export: a file under the name that is no GRP loses nothing
// when the image kept the GRP it came from.
void say_start(Export &e, const GrpFacts &facts)
{
    for (const std::string &link : e.tpl.passed_over)
        say(e, link_to_nothing_text(link));
    const bool same_name = e.tpl.name == e.filename;
    if (e.tpl.not_grp && !e.grp->present && same_name)
        say(e, template_not_grp_text(e.tpl.name));
    if (e.tpl.not_grp && !e.grp->present && !same_name)
        say(e, other_case_not_grp_text(e.tpl.name, e.filename));
    if (has_template(e.tpl) && !same_name)
        say(e, template_in_other_case_text(e.filename, e.tpl.name));
    if (has_template(e.tpl) && !template_same_size(e.tpl.grp, e.rows.picture.size))
        say(e, size_changed_text(e.rows.picture.size, e.tpl.name, e.tpl.grp.size));
    if (facts.rule == KEEP_OWN && e.grp->present)
        say(e, own_table_text(e.tpl.name, e.rows.picture, e.setting.path));
}

// What the tool says once the GRP is written.
void say_end(Export &e, const GrpFacts &facts)
{
    if (facts.unmatched.mapped != 0)
        say(e, colours_mapped_text(e.tpl.name, facts.unmatched, e.grp->palette));
    if (facts.not_opaque != 0)
        say(e, alpha_dropped_text(facts.not_opaque));
    if (no_template_at_all(e))
        say(e, no_template_text(e.filename));
}

// Asks, with GIMP's window, a question of `text` with two answers: true
// for `yes`.
bool ask(const char *question, const std::string &text, const char *no, const char *yes)
{
    GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), no, GTK_RESPONSE_CANCEL, yes, GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), "Export Image as GRP");
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_OK;
}

// An indexed image whose colour map brings colours the template's palette
// lacks: the tool takes the image's own map, and says so. With GIMP's
// window the user chooses: the GRP's palette, each colour by its nearest
// entry, or the image's map. True where the rule is to be chosen again.
bool ask_own_table(Export &e, const GrpFacts &facts)
{
    if (!e.can_ask || facts.rule != KEEP_OWN || !e.grp->present || e.policy.map_nearest)
        return false;
    const std::string name = shown(gimp_filename_to_utf8(e.tpl.name.c_str()));
    if (!ask("The image's colour map has colours the GRP's palette lacks.",
             "Keep the palette of " + name +
                 ", mapping each pixel by its colour (a colour the palette lacks takes its "
                 "nearest entry), or write the GRP with the image's colour map in its place?",
             "Take the Image's Colour Map", "Keep the GRP's Palette"))
        return false;
    e.policy.map_nearest = true;
    return true;
}

// Colours the template's palette lacks, with no setting that maps them:
// refused as the tool refuses them, or with GIMP's window, asked.
void colours_lacking(Export &e, const GrpFacts &facts)
{
    const std::string text = colours_refused_text(
        e.tpl.name, facts.rule, facts.unmatched, facts.colours_seen, e.grp->palette,
        e.setting.path, no_template_at_all(e));
    if (!e.can_ask || facts.rule != MAP_TO_TEMPLATE || facts.unmatched.out_of_memory) {
        e.refused = text;
        return;
    }
    if (ask("The image has colours the GRP's palette lacks.",
            text + ".\n\nMap each to its nearest entry for this export?", "_Cancel",
            "_Map to Nearest"))
        e.again = true;
    else
        e.cancelled = true;
}

// A step of the engine that failed: a read of the template, or a lack of
// memory, in e.refused; a write of the output, as its errno given back.
int failure_stopped(Export &e, const Result &failure)
{
    switch (failure.outcome) {
    case DONE:
        return 0;
    case WRITE_FAILED:
        return failure.err;
    case READ_FAILED:
        e.refused = shown(e.tpl.name.c_str()) + ": " + errno_text("cannot read", failure.err);
        break;
    case NO_MEMORY:
        e.refused = no_memory_text(failure.reason);
        break;
    case REFUSED:
        e.refused = failure.reason;
        break;
    }
    return EXPORT_REFUSED;
}

// Why the engine stopped: in e.refused, or as an errno of the output's
// write, given back.
int engine_stopped(Export &e, GrpResult result, const GrpFacts &facts)
{
    switch (result.outcome) {
    case GRP_DONE:
        return 0;
    case GRP_ROWS_REFUSED: {
        char reason[ROWS_REASON_SIZE];
        e.rows.reason(e.rows, facts.refused_rows, reason, sizeof reason);
        e.refused = reason;
        break;
    }
    case GRP_FAILED:
        return failure_stopped(e, result.failure);
    case GRP_COLOURS_LACKING:
        colours_lacking(e, facts);
        break;
    case GRP_INDEX_BEYOND:
        e.refused = index_beyond_text(facts.beyond, e.rows.picture, e.tpl.name);
        break;
    }
    return EXPORT_REFUSED;
}

// Writes the GRP into `out` through the engine, as the tool writes it.
// Gives 0, the errno of a failed write, or EXPORT_REFUSED.
int write_through_engine(std::FILE *out, void *context)
{
    Export &e = *static_cast<Export *>(context);
    e.said.resize(e.setting_said);
    rewind_rows(e.rows);
    GrpFacts facts;
    GrpResult result = choose_grp_rule(e.rows, *e.grp, e.policy, facts);
    if (result.outcome == GRP_DONE && ask_own_table(e, facts)) {
        release_grp_facts(facts);
        rewind_rows(e.rows);
        result = choose_grp_rule(e.rows, *e.grp, e.policy, facts);
    }
    if (result.outcome == GRP_DONE) {
        say_start(e, facts);
        GrpOut grp = grp_out(out);
        result = grp_from_rows(e.rows, *e.grp, e.policy, grp, facts);
    }
    const int err = engine_stopped(e, result, facts);
    if (result.outcome == GRP_DONE)
        say_end(e, facts);
    release_grp_facts(facts);
    return err;
}

// The new file takes the owner, group and permissions of the file it
// replaces, as the tool's output does. Only root may give a file away;
// any other user keeps the new file as their own. A new name has the
// usual 0666 less the umask, which the temporary file was made with.
bool keep_owner_and_mode(int fd, const struct stat *existing)
{
    if (existing == nullptr)
        return true;
    struct stat now;
    const bool same_owner = fstat(fd, &now) != 0 || (now.st_uid == existing->st_uid &&
                                                     now.st_gid == existing->st_gid);
    if (!same_owner && fchown(fd, existing->st_uid, existing->st_gid) != 0 && geteuid() == 0)
        return false;
    return fchmod(fd, existing->st_mode & 0777) == 0;
}

// Writes the GRP into the temporary file `fd` and closes it: the errno of
// the write or close that failed, EXPORT_REFUSED, or 0.
int write_temp(int fd, const struct stat *existing, Export &e)
{
    std::FILE *out = nullptr;
    if (!keep_owner_and_mode(fd, existing) || (out = fdopen(fd, "w+b")) == nullptr) {
        const int err = errno;
        close(fd);
        return err;
    }
    errno = 0;
    int err = write_through_engine(out, &e);
    if (std::fclose(out) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}

// The GRP is written into a temporary file beside `target`, ".tolvane-…",
// and renamed onto it only once whole and closed, as the tool writes its
// output: no incomplete file is ever seen under the name, and a write that
// fails, or an export refused, leaves what was there as it was. Where
// nothing was there, a file that appeared meanwhile is left alone.
bool write_beside(const std::string &target, const struct stat *existing, Export &e,
                  char *message, std::size_t size)
{
    gchar *folder = g_path_get_dirname(target.c_str());
    gchar *temp = g_build_filename(folder, ".tolvane-XXXXXX", nullptr);
    g_free(folder);
    const int fd = g_mkstemp_full(temp, O_RDWR | O_CLOEXEC, 0666);
    int err = fd < 0 ? errno : write_temp(fd, existing, e);
    struct stat info;
    if (err == 0 && existing == nullptr && lstat(target.c_str(), &info) == 0)
        err = EEXIST;
    if (err == 0 && std::rename(temp, target.c_str()) != 0)
        err = errno;
    if (err != 0 && fd >= 0)
        g_unlink(temp);
    g_free(temp);
    if (err == 0)
        return true;
    if (err == EXPORT_REFUSED)
        message[0] = '\0';
    else
        std::snprintf(message, size, "cannot write: %s", g_strerror(err));
    return false;
}

// Whether the export may ask before flattening. GIMP without its window
// (gimp-console) has no display to ask on, and a plug-in that starts GTK
// there ends at once, as GIMP's own do: a script's interactive export is
// then done as a non-interactive one.
bool can_ask(GimpRunMode run_mode)
{
    const gchar *display = gimp_display_name();
    return (run_mode == GIMP_RUN_INTERACTIVE || run_mode == GIMP_RUN_WITH_LAST_VALS) &&
           display != nullptr && display[0] != '\0';
}

GimpPDBStatusType run_load(const GimpParam *args, gint32 *image, GError **error)
{
    *image = load_image(args[1].data.d_string, error);
    return *image == -1 ? GIMP_PDB_EXECUTION_ERROR : GIMP_PDB_SUCCESS;
}

// The refusal's text as the export tells it, or "" for none.
std::string refusal_text(const Refusal &r)
{
    if (r.kind == NOT_REFUSED)
        return std::string();
    if (r.kind == REFUSED_CANNOT_OPEN)
        return shown(r.name.c_str()) + " cannot be opened";
    return shown(r.name.c_str()) + ": " + r.reason;
}

// Tells what the export said on the way, in GIMP's messages: headless in
// the console, with the window in its error console or a dialog.
void tell_said(const Export &e)
{
    for (const Said &line : e.said)
        g_message("%s: %s%s", gimp_filename_to_utf8(line.name.c_str()),
                  line.warning ? "warning: " : "", line.text.c_str());
}

// The template: the GRP under the export's name, found as the tool finds
// it; where no GRP has that name, what the image kept of the one it was
// opened from.
std::string take_template(Export &e, gint32 original)
{
    const std::string refused = refusal_text(open_template(e.filename, e.tpl));
    e.kept = take_kept(original);
    e.grp = has_template(e.tpl) ? &e.tpl.grp : &e.kept.grp;
    return refused;
}

// The ending of every refusal of the way back, as the tool ends it: the
// file under the name is unchanged, or nothing was written.
std::string refusal_ending(const char *filename)
{
    struct stat info;
    return lstat(filename, &info) == 0 ? "; " + shown(filename) + " is unchanged"
                                       : std::string("; nothing was written");
}

// Where the GRP is written: through a link, or a chain of them, the file
// at its end is replaced, or made where the chain leads to nothing, and
// the links stay, as writing to the name would do. Gives why it cannot be
// written there, or "".
std::string find_target(const char *filename, std::string &target, bool &exists,
                        struct stat &info)
{
    char message[512];
    if (!follow_links(filename, target)) {
        std::snprintf(message, sizeof message, "cannot write: %s", g_strerror(errno));
        return message;
    }
    return check_target(target, exists, info, message, sizeof message) != nullptr
               ? message
               : std::string();
}

// Writes the GRP to `target`; asked and answered to map the colours the
// palette lacks, writes it again so. Gives why it was not written, or ""
// when it was, or was cancelled.
std::string write_export(Export &e, const std::string &target, const struct stat *existing)
{
    char message[512];
    for (;;) {
        e.again = false;
        if (write_beside(target, existing, e, message, sizeof message))
            return std::string();
        if (!e.again)
            break;
        e.policy.map_nearest = true;
    }
    if (message[0] != '\0')
        return message;
    return e.cancelled ? std::string() : e.refused + refusal_ending(e.filename);
}

// Writes the drawable (one layer the size of the image, after
// gimp_export_image) of `image` as a GRP, decided as the tool decides the
// same pixels saved as a PNG, through the same code: the template, the
// setting and the engine. Gives the status.
GimpPDBStatusType export_image(const char *filename, gint32 original, gint32 image,
                               gint32 drawable, bool can_ask, GError **error)
{
    const char *name = gimp_filename_to_utf8(filename);
    Export e = {};
    e.filename = filename;
    e.can_ask = can_ask;
    e.grp = &e.kept.grp;
    e.tpl.grp = no_grp_template();
    e.kept.grp = no_grp_template();
    std::string refused;
    if (gimp_drawable_width(drawable) != gimp_image_width(image) ||
        gimp_drawable_height(drawable) != gimp_image_height(image) ||
        gimp_drawable_type(drawable) == GIMP_INDEXEDA_IMAGE)
        refused = "the layer to export is not one layer the size of the image";
    else if (!open_image_rows(image, drawable, e.rows))
        refused = no_memory_text("for its pixels");
    if (refused.empty())
        refused = refusal_text(find_setting(filename, e.setting, e.said));
    e.setting_said = e.said.size();
    e.policy.map_nearest = e.setting.unmatched == UNMATCHED_NEAREST;
    std::string target;
    bool exists = false;
    struct stat info;
    // A name the GRP cannot be written at is told as such, before what
    // stands there is taken for a template.
    if (refused.empty())
        refused = find_target(filename, target, exists, info);
    if (refused.empty())
        refused = take_template(e, original);
    if (refused.empty())
        refused = write_export(e, target, exists ? &info : nullptr);
    const bool done = refused.empty() && !e.cancelled;
    tell_said(e);
    close_template(e.tpl);
    if (e.kept.parasite != nullptr)
        gimp_parasite_free(e.kept.parasite);
    release_rows(e.rows);
    if (done)
        return GIMP_PDB_SUCCESS;
    if (e.cancelled)
        return GIMP_PDB_CANCEL;
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                "Could not export '%s' as a GRP picture: %s", name, refused.c_str());
    return GIMP_PDB_EXECUTION_ERROR;
}

// What the export takes of the image as it stands: an indexed image's
// layers flattened to one without transparency, with its colour map, as
// before; an RGB or grey image's merged into one, whose alpha is counted
// as a PNG's would be.
GimpExportCapabilities capabilities_for(gint32 image)
{
    switch (gimp_image_base_type(image)) {
    case GIMP_INDEXED:
        return GIMP_EXPORT_CAN_HANDLE_INDEXED;
    case GIMP_GRAY:
        return static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                   GIMP_EXPORT_CAN_HANDLE_ALPHA);
    default:
        return static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB |
                                                   GIMP_EXPORT_CAN_HANDLE_ALPHA);
    }
}

GimpPDBStatusType run_save(const GimpParam *args, GError **error)
{
    const GimpRunMode run_mode = static_cast<GimpRunMode>(args[0].data.d_int32);
    const gint32 original = args[1].data.d_int32;
    gint32 image = original;
    gint32 drawable = args[2].data.d_int32;
    const char *filename = args[3].data.d_string;
    // Several layers, a layer off the canvas or smaller than it, or an
    // indexed one with transparency are flattened into a copy, as GIMP's
    // own exporters do; asked first when run interactively, and without a
    // dialog otherwise, so that a script's export has the image's size.
    const bool asks = can_ask(run_mode);
    const gchar *dialog_name = nullptr;
    if (asks) {
        gimp_ui_init(PLUG_IN_BINARY, FALSE);
        dialog_name = "GRP";
    }
    const GimpExportReturn exported =
        gimp_export_image(&image, &drawable, dialog_name, capabilities_for(original));
    if (exported == GIMP_EXPORT_CANCEL)
        return GIMP_PDB_CANCEL;
    const GimpPDBStatusType status =
        export_image(filename, original, image, drawable, asks, error);
    if (exported == GIMP_EXPORT_EXPORT)
        gimp_image_delete(image);
    return status;
}

void run(const gchar *name, gint, const GimpParam *args, gint *n_values, GimpParam **values)
{
    static GimpParam result[2];
    gegl_init(nullptr, nullptr);
    GError *error = nullptr;
    GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
    *n_values = 1;
    *values = result;
    if (std::strcmp(name, LOAD_PROC) == 0) {
        gint32 image = -1;
        status = run_load(args, &image, &error);
        if (status == GIMP_PDB_SUCCESS) {
            *n_values = 2;
            result[1].type = GIMP_PDB_IMAGE;
            result[1].data.d_image = image;
        }
    } else if (std::strcmp(name, SAVE_PROC) == 0) {
        status = run_save(args, &error);
    }
    result[0].type = GIMP_PDB_STATUS;
    result[0].data.d_status = status;
    if (status != GIMP_PDB_SUCCESS && error != nullptr) {
        // GIMP shows the message, and keeps it while the plug-in ends.
        *n_values = 2;
        result[1].type = GIMP_PDB_STRING;
        result[1].data.d_string = error->message;
    }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char *argv[])
{
    return gimp_main(&PLUG_IN_INFO, argc, argv);
}
