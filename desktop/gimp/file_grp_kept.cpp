// file_grp_kept.cpp - what an image opened from a GRP keeps of it for its
// export, in persistent parasites, so that an export, even after an XCF
// save and reopen, gives the game back the file it had, with only the
// edited pixels changed.
#include <cstring>

#include "file_grp.h"
#include "formats/nearest.h"

namespace {

// The parasite: the lead bytes, the palette as red, green, blue triplets,
// then the tail. Its layout is the plug-in's own, not the file's.
const char PARASITE_NAME[] = "tolvane-grp";
const std::size_t PARASITE_PALETTE_OFFSET = GRP_LEAD_SIZE;
const std::size_t PARASITE_TAIL_OFFSET = PARASITE_PALETTE_OFFSET + PALETTE_ENTRIES * TRIPLET_SIZE;
// The entries the pixels of the GRP opened used, one byte each, 1 for
// used: the candidates for a colour its palette lacks, as the tool takes
// them from the GRP's pixels.
const char USED_PARASITE_NAME[] = "tolvane-grp-used";
// GIMP passes a parasite's size to the plug-in as 32 bits.
const std::uint64_t PARASITE_MAX_SIZE = G_MAXUINT32;

void attach_parasite(gint32 image, const char *name, const guchar *bytes, std::size_t size)
{
    GimpParasite *parasite = gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT, size, bytes);
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
}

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

}  // namespace

std::uint64_t most_tail_kept()
{
    return PARASITE_MAX_SIZE - PARASITE_TAIL_OFFSET;
}

std::size_t kept_size(const GrpPicture &picture)
{
    return static_cast<std::size_t>(PARASITE_TAIL_OFFSET + picture.tail_size);
}

guchar *make_kept_bytes(const GrpPicture &picture, std::size_t size)
{
    guchar *bytes = static_cast<guchar *>(g_try_malloc(size));
    if (bytes == nullptr)
        return nullptr;
    std::memcpy(bytes, picture.lead, GRP_LEAD_SIZE);
    colours_to_triplets(picture.palette, PALETTE_ENTRIES, bytes + PARASITE_PALETTE_OFFSET);
    if (picture.tail_size != 0)
        std::memcpy(bytes + PARASITE_TAIL_OFFSET, picture.tail,
                    static_cast<std::size_t>(picture.tail_size));
    return bytes;
}

void used_entries(const GrpPicture &picture, guchar used[PALETTE_ENTRIES])
{
    bool marked[PALETTE_ENTRIES] = {};
    mark_used(picture.indices, static_cast<std::size_t>(pixel_count(picture.size)), marked);
    for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i)
        used[i] = marked[i] ? 1 : 0;
}

void keep_grp(gint32 image, const guchar *kept, std::size_t size,
              const guchar used[PALETTE_ENTRIES])
{
    attach_parasite(image, PARASITE_NAME, kept, size);
    attach_parasite(image, USED_PARASITE_NAME, used, PALETTE_ENTRIES);
}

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
    colours_from_triplets(bytes + PARASITE_PALETTE_OFFSET, PALETTE_ENTRIES, palette);
    bool used[PALETTE_ENTRIES];
    take_used(image, used);
    kept.grp = kept_grp_template(bytes, palette, used,
                                 memory_source(bytes + PARASITE_TAIL_OFFSET,
                                               size - PARASITE_TAIL_OFFSET));
    return kept;
}
