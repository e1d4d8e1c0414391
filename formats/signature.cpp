// signature.cpp - the signatures of the pictures a GRP may be mistaken for:
// the forms the way back reads (forms.h), and those it does not.
#include "formats/signature.h"

#include "formats/forms.h"

// The formats the way back does not read, each by its whole signature,
// `size` bytes from the file's start, where "?" stands for any byte.
struct ForeignSignature {
    PictureKind kind;
    const char *bytes;
    std::size_t size;
};

static const ForeignSignature FOREIGN[] = {
    {{"JPEG", nullptr}, "\xFF\xD8\xFF", 3},
    {{"GIF", nullptr}, "GIF87a", 6},
    {{"GIF", nullptr}, "GIF89a", 6},
    {{"TIFF", nullptr}, "II*\0", 4},
    {{"TIFF", nullptr}, "MM\0*", 4},
    {{"WebP", nullptr}, "RIFF????WEBP", 12},  // the RIFF chunk's length between
    {{"QOI", nullptr}, "qoif", 4},
};

static bool begins_with(const unsigned char *bytes, std::size_t n, const ForeignSignature &f)
{
    if (n < f.size)
        return false;
    for (std::size_t i = 0; i < f.size; ++i)
        if (f.bytes[i] != '?' && bytes[i] != static_cast<unsigned char>(f.bytes[i]))
            return false;
    return true;
}

const PictureKind *picture_kind(const unsigned char *bytes, std::size_t n)
{
    for (std::size_t i = 0; i < INPUT_FORM_COUNT; ++i)
        if (INPUT_FORMS[i].signed_as(bytes, n))
            return &INPUT_FORMS[i].kind;
    for (const ForeignSignature &f : FOREIGN)
        if (begins_with(bytes, n, f))
            return &f.kind;
    return nullptr;
}
