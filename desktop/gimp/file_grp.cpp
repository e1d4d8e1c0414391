// file_grp.cpp - GIMP 2.10's file plug-in for GRP pictures: its entry and
// procedures. It opens a GRP as an indexed image (file_grp_load.cpp) and
// exports one back (file_grp_export.cpp), through formats/, which alone
// knows the GRP's layout, and the way back's engine, so that an export
// gives the GRP the tool gives for the same pixels.
//
// GIMP shows the picture; what it does not show, the five lead bytes, the
// 256-entry palette as the file had it, the entries its pixels used and
// whatever followed the pixels, travels with the image
// (file_grp_kept.cpp), so that an export gives the game back the file it
// had, with only the edited pixels changed.
#include <cstring>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "file_grp.h"

namespace {

const char LOAD_PROC[] = "file-grp-load";
const char SAVE_PROC[] = "file-grp-save";
const char PLUG_IN_BINARY[] = "file-grp";
const char MIME_TYPE[] = "image/x-tolvane-grp";
// GIMP takes an extension in any letter case: PIC.GRP and pic.Grp alike.
const char EXTENSIONS[] = "grp";

const char RUN_MODE_TEXT[] = "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }";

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
