// forms.cpp - the table of the forms a picture comes back in.
#include "formats/forms.h"

#include <cstring>
#include <string>

#include "formats/bmp_read.h"
#include "formats/bmp_rows.h"
#include "formats/png_read.h"
#include "formats/png_rows.h"

// Ties each form's name and extension to the functions that recognise, read and open it; the text
// listing the names is built from the same entries.
const InputForm INPUT_FORMS[] = {
    {{"BMP", "BMP"}, is_bmp_signature, is_bmp_start, take_bmp_pipe, open_bmp_form},
    {{"PNG", "PNG"}, is_png_start, is_png_signature, read_png_pipe, open_png_form},
};

const std::size_t INPUT_FORM_COUNT = sizeof INPUT_FORMS / sizeof INPUT_FORMS[0];

const char *input_form_names()
{
    static std::string names;
    // Built on the first call only; three entries would read "A, B or C".
    if (names.empty())
        for (std::size_t i = 0; i < INPUT_FORM_COUNT; ++i)
            names += std::string(i == 0 ? "" : i + 1 == INPUT_FORM_COUNT ? " or " : ", ") +
                     INPUT_FORMS[i].kind.name;
    return names.c_str();
}
