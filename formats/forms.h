// forms.h - the forms a picture comes back to a GRP in, one entry each:
// its name and extension, its signature, how far a pipe of it is read,
// and the opening of its rows (rows.h). The way back reads a file as a
// form only where its name has the form's extension and its first bytes
// are the form's; whatever else reads the table (the advice of a refusal,
// what a misnamed file is said to be) reads the same entries.
//
// A new form is a row source of its own and one entry here.
#ifndef TOLVANE_FORMATS_FORMS_H
#define TOLVANE_FORMATS_FORMS_H

#include <cstddef>
#include <cstdio>

#include "formats/result.h"
#include "formats/rows.h"
#include "formats/stream.h"

// A kind of picture, as messages name it.
struct PictureKind {
    const char *name;       // "PNG", "JPEG"
    const char *extension;  // the one the way back reads it by, or nullptr
                            // for a format it does not read
};

struct InputForm {
    // Its name as messages give it ("BMP"), and the extension a file of it
    // comes back by.
    PictureKind kind;
    // Whether the first n bytes, as many as a GRP's header or the whole
    // file when shorter, are this form's, as the way back reads it: no GRP
    // begins so.
    bool (*begins)(const unsigned char *bytes, std::size_t n);
    // Whether they begin with the form's signature alone: what a file
    // under another name, refused as a GRP, is said to be.
    bool (*signed_as)(const unsigned char *bytes, std::size_t n);
    // Reads the picture on from a pipe into `p`, which holds its first
    // bytes already, only as far as the picture can reach, so that a pipe
    // that never ends is never read to its end.
    Result (*take_pipe)(std::FILE *in, PipeBytes &p);
    // Opens the rows over `source`, which must outlast them, the header
    // checked. The rows are to be released whatever it gives.
    Result (*open)(RowSource &rows, const Source &source);
};

extern const InputForm INPUT_FORMS[];
extern const std::size_t INPUT_FORM_COUNT;

// The forms' names as a refusal's advice lists them: "BMP or PNG".
const char *input_form_names();

#endif
