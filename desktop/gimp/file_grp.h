// file_grp.h - what the files of the GIMP plug-in for GRP pictures give
// each other: the load (file_grp_load.cpp), what the image keeps of its
// GRP (file_grp_kept.cpp), the image's pixels as the engine's rows
// (file_grp_rows.cpp), the export through the engine (file_grp_export.cpp)
// and its write beside the target (file_grp_write.cpp). file_grp.cpp is
// the plug-in's entry and its procedures.
#ifndef TOLVANE_DESKTOP_GIMP_FILE_GRP_H
#define TOLVANE_DESKTOP_GIMP_FILE_GRP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include <libgimp/gimp.h>

#include "formats/grp_picture.h"
#include "formats/grp_template.h"
#include "formats/rows.h"

// Opens the GRP `filename` as a new image, or gives -1 with `error` set.
gint32 load_image(const char *filename, GError **error);

// The most bytes after a GRP's pixels that the image can keep.
std::uint64_t most_tail_kept();

// What the image keeps of `picture`, its lead bytes, palette and tail, as
// kept_size(picture) bytes, or nullptr when the memory cannot be had; to
// be attached to the image with keep_grp, and g_free'd.
std::size_t kept_size(const GrpPicture &picture);
guchar *make_kept_bytes(const GrpPicture &picture, std::size_t size);

// The entries the picture's pixels use, one byte each, 1 for used.
void used_entries(const GrpPicture &picture, guchar used[PALETTE_ENTRIES]);

// Attaches what `image` keeps of its GRP: the bytes of make_kept_bytes and
// the entries used, as persistent parasites.
void keep_grp(gint32 image, const guchar *kept, std::size_t size,
              const guchar used[PALETTE_ENTRIES]);

// What the image's parasites kept of the GRP it was opened from, as the
// template of an export under a name where no GRP is: its lead bytes,
// palette, the entries its pixels used and its tail, but no rows. An
// image that kept nothing (one that did not come from a GRP, or lost it)
// has no template, as a picture the tool takes back with no GRP beside it.
struct Kept {
    GimpParasite *parasite;  // the lead, palette and tail; nullptr for none
    GrpTemplate grp;
};

// The template the parasites of `image` kept, or none; kept.parasite is
// to be freed after, as the tail points into it.
Kept take_kept(gint32 image);

// Opens the rows of the drawable (one layer the size of the image, after
// gimp_export_image) of `image`. False when the memory cannot be had.
bool open_image_rows(gint32 image, gint32 drawable, RowSource &rows);

// Writes the drawable of `image` as a GRP named `filename`, decided as the
// tool decides the same pixels saved as a PNG; `original` is the image as
// opened, with what it kept. Gives the status.
GimpPDBStatusType export_image(const char *filename, gint32 original, gint32 image,
                               gint32 drawable, bool can_ask, GError **error);

// What a write given to write_beside gives, besides 0 and an errno, where
// the export is refused for what the picture is.
const int EXPORT_REFUSED = -1;

// Where the GRP named `filename` is written, in `target`, with `exists`
// and `info` telling what is there; gives why it cannot be written there,
// or "".
std::string find_target(const char *filename, std::string &target, bool &exists,
                        struct stat &info);

// Writes `target` through `write_out` (which gives 0, an errno, or
// EXPORT_REFUSED) into a temporary file beside it, put in its place once
// whole; `existing` is what stands there, or nullptr. False where it was
// not, with "cannot write: ..." in `message`, or "" where refused.
bool write_beside(const std::string &target, const struct stat *existing,
                  int (*write_out)(std::FILE *out, void *context), void *context, char *message,
                  std::size_t size);

#endif
