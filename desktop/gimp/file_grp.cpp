// file_grp.cpp - GIMP 2.10's file plug-in for GRP pictures: opens one as an
// indexed image and exports one back, through formats/, which alone knows
// the GRP's layout.
//
// GIMP shows the picture; what it does not show, the five lead bytes, the
// 256-entry palette as the file had it and whatever followed the pixels,
// travels with the image as a persistent parasite, so that an export, even
// after an XCF save and reopen, gives the game back the file it had, with
// only the edited pixels changed.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "formats/grp_picture.h"
#include "formats/links.h"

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
// GIMP passes a parasite's size to the plug-in as 32 bits.
const std::uint64_t PARASITE_MAX_SIZE = G_MAXUINT32;

const char RUN_MODE_TEXT[] = "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }";

const char RGB_ADVICE[] =
    "Image > Mode > Indexed with the GRP's own palette, or export as BMP or PNG and use "
    "tolvane, which keeps exact pixels";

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
                           "Writes an indexed image as a GRP picture with its colour map, "
                           "indices and size, and the lead bytes and tail of the GRP it was "
                           "opened from.",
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
    release_grp_picture(picture);
    GimpParasite *parasite =
        gimp_parasite_new(PARASITE_NAME, GIMP_PARASITE_PERSISTENT, parasite_size, kept);
    g_free(kept);
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
    return image;
}

// Fills lead, palette and tail from the image's parasite; without one (an
// image that did not come from a GRP, or lost it), the lead is zero, the
// palette black and nothing follows the pixels, as the tool writes a GRP
// with no template. The tail points into `*parasite`, to be freed after.
void take_parasite(gint32 image, GrpPicture &picture, GimpParasite **parasite)
{
    std::memset(picture.lead, 0, GRP_LEAD_SIZE);
    std::memset(picture.palette, 0, sizeof picture.palette);
    picture.tail = nullptr;
    picture.tail_size = 0;
    *parasite = gimp_image_get_parasite(image, PARASITE_NAME);
    if (*parasite == nullptr)
        return;
    const std::size_t size = gimp_parasite_data_size(*parasite);
    const guchar *bytes = static_cast<const guchar *>(gimp_parasite_data(*parasite));
    if (size < PARASITE_TAIL_OFFSET)
        return;
    std::memcpy(picture.lead, bytes, GRP_LEAD_SIZE);
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
        const guchar *entry = bytes + PARASITE_PALETTE_OFFSET + 3 * i;
        picture.palette[i] = static_cast<std::uint32_t>(entry[0]) << 16 |
                             static_cast<std::uint32_t>(entry[1]) << 8 | entry[2];
    }
    picture.tail = const_cast<unsigned char *>(bytes + PARASITE_TAIL_OFFSET);
    picture.tail_size = size - PARASITE_TAIL_OFFSET;
}

// The image's colour map over the palette: a shorter map leaves the
// entries past its end as the parasite (or black) has them.
void take_colormap(gint32 image, GrpPicture &picture)
{
    gint colours = 0;
    guchar *colormap = gimp_image_get_colormap(image, &colours);
    for (gint i = 0; i < colours && i < static_cast<gint>(PALETTE_ENTRIES); ++i) {
        const guchar *entry = colormap + 3 * i;
        picture.palette[i] = static_cast<std::uint32_t>(entry[0]) << 16 |
                             static_cast<std::uint32_t>(entry[1]) << 8 | entry[2];
    }
    g_free(colormap);
}

// Why the image cannot be exported as a GRP as it stands, or nullptr. An
// RGB or grayscale image would have to be turned to indices, which a GRP
// must keep exactly; GIMP's own turning picks its own palette.
const char *check_mode(gint32 image)
{
    switch (gimp_image_base_type(image)) {
    case GIMP_INDEXED:
        return nullptr;
    case GIMP_GRAY:
        return "the image is grayscale, and a GRP holds indices into its own palette";
    default:
        return "the image is RGB, and a GRP holds at most 256 colours, as indices into its own "
               "palette";
    }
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

// Writes the picture into the temporary file `fd` and closes it: the errno
// of the write or close that failed, or 0.
int write_temp(int fd, const struct stat *existing, const GrpPicture &picture)
{
    std::FILE *out = nullptr;
    if (!keep_owner_and_mode(fd, existing) || (out = fdopen(fd, "wb")) == nullptr) {
        const int err = errno;
        close(fd);
        return err;
    }
    errno = 0;
    Result written = write_grp_picture(out, picture);
    if (std::fclose(out) != 0 && succeeded(written))
        written = failed_result(WRITE_FAILED);
    return succeeded(written) ? 0 : written.err;
}

// The GRP is written into a temporary file beside `target`, ".tolvane-…",
// and renamed onto it only once whole and closed, as the tool writes its
// output: no incomplete file is ever seen under the name, and a write that
// fails leaves what was there as it was. Where nothing was there, a file
// that appeared meanwhile is left alone.
bool write_beside(const std::string &target, const struct stat *existing,
                  const GrpPicture &picture, char *message, std::size_t size)
{
    gchar *folder = g_path_get_dirname(target.c_str());
    gchar *temp = g_build_filename(folder, ".tolvane-XXXXXX", nullptr);
    g_free(folder);
    const int fd = g_mkstemp_full(temp, O_WRONLY | O_CLOEXEC, 0666);
    int err = fd < 0 ? errno : write_temp(fd, existing, picture);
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
    std::snprintf(message, size, "cannot write: %s", g_strerror(err));
    return false;
}

// Writes the GRP to `filename`. Through a link, or a chain of them, the
// file at its end is replaced, or made where the chain leads to nothing,
// and the links stay, as writing to the name would do.
bool replace_file(const char *filename, const GrpPicture &picture, char *message,
                  std::size_t size)
{
    std::string target;
    if (!follow_links(filename, target)) {
        std::snprintf(message, size, "cannot write: %s", g_strerror(errno));
        return false;
    }
    bool exists = false;
    struct stat info;
    if (check_target(target, exists, info, message, size) != nullptr)
        return false;
    return write_beside(target, exists ? &info : nullptr, picture, message, size);
}

// Writes the drawable (one layer the size of the image, after
// gimp_export_image) of `image` as a GRP, with what the parasite of
// `original` kept.
bool export_image(const char *filename, gint32 original, gint32 image, gint32 drawable,
                  GError **error)
{
    const char *name = gimp_filename_to_utf8(filename);
    const char *refused = nullptr;
    if (gimp_drawable_type(drawable) != GIMP_INDEXED_IMAGE ||
        gimp_drawable_width(drawable) != gimp_image_width(image) ||
        gimp_drawable_height(drawable) != gimp_image_height(image))
        refused = "the layer to export is not one indexed layer without transparency the size "
                  "of the image";
    GrpPicture picture;
    GimpParasite *parasite = nullptr;
    take_parasite(original, picture, &parasite);
    take_colormap(image, picture);
    picture.size = {gimp_image_width(image), gimp_image_height(image)};
    const std::size_t pixels = static_cast<std::size_t>(pixel_count(picture.size));
    picture.indices =
        refused == nullptr ? static_cast<unsigned char *>(g_try_malloc(pixels)) : nullptr;
    if (refused == nullptr && picture.indices == nullptr)
        refused = "not enough memory for its pixels";
    char message[512];
    if (refused == nullptr) {
        GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
        const GeglRectangle all = {0, 0, picture.size.width, picture.size.height};
        gegl_buffer_get(buffer, &all, 1.0, gimp_drawable_get_format(drawable), picture.indices,
                        GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        g_object_unref(buffer);
        if (!replace_file(filename, picture, message, sizeof message))
            refused = message;
    }
    g_free(picture.indices);
    if (parasite != nullptr)
        gimp_parasite_free(parasite);
    if (refused == nullptr)
        return true;
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                "Could not export '%s' as a GRP picture: %s", name, refused);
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

GimpPDBStatusType run_save(const GimpParam *args, GError **error)
{
    const GimpRunMode run_mode = static_cast<GimpRunMode>(args[0].data.d_int32);
    const gint32 original = args[1].data.d_int32;
    gint32 image = original;
    gint32 drawable = args[2].data.d_int32;
    const char *filename = args[3].data.d_string;
    const char *refused = check_mode(original);
    if (refused != nullptr) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "Could not export '%s' as a GRP picture: %s. Use %s.",
                    gimp_filename_to_utf8(filename), refused, RGB_ADVICE);
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // Several layers, a layer off the canvas or smaller than it, or one
    // with transparency are flattened into a copy, as GIMP's own indexed
    // exporters do; asked first when run interactively, and without a
    // dialog otherwise, so that a script's export has the image's size.
    const gchar *dialog_name = nullptr;
    if (can_ask(run_mode)) {
        gimp_ui_init(PLUG_IN_BINARY, FALSE);
        dialog_name = "GRP";
    }
    const GimpExportReturn exported =
        gimp_export_image(&image, &drawable, dialog_name, GIMP_EXPORT_CAN_HANDLE_INDEXED);
    if (exported == GIMP_EXPORT_CANCEL)
        return GIMP_PDB_CANCEL;
    const bool done = export_image(filename, original, image, drawable, error);
    if (exported == GIMP_EXPORT_EXPORT)
        gimp_image_delete(image);
    return done ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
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
