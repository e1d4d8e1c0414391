// run.cpp - the conversion run: opens the input, reads as much of it as a
// GRP header holds, and decides the direction from its name and its first
// bytes. Every GRP goes to a BMP; only a file named as one of the forms of
// forms.h (*.BMP, *.PNG) that begins as that form comes back to a GRP.
#include "cli/run.h"

#include <cerrno>
#include <cstdio>

#include "cli/messages.h"
#include "cli/names.h"
#include "wayback/open.h"
#include "cli/setting.h"
#include "cli/to_bmp.h"
#include "cli/to_grp.h"
#include "formats/forms.h"
#include "formats/grp.h"

static int convert_stream(const char *input_path, std::FILE *in)
{
    unsigned char head[GRP_HEADER_SIZE] = {0};
    errno = 0;
    const std::size_t head_bytes = std::fread(head, 1, sizeof head, in);
    if (std::ferror(in))
        return fail_errno(input_path, "cannot read", failed_errno(), EXIT_IO_FAILED);
    const InputForm *form = nullptr;
    for (std::size_t i = 0; i < INPUT_FORM_COUNT && form == nullptr; ++i)
        if (has_extension(input_path, INPUT_FORMS[i].kind.extension) &&
            INPUT_FORMS[i].begins(head, head_bytes))
            form = &INPUT_FORMS[i];
    if (form == nullptr)
        return to_bmp(input_path, in, head, head_bytes);
    // Only the way back has a setting.
    Setting setting;
    const int status = read_setting(input_path, setting);
    if (status != EXIT_DONE)
        return status;
    return to_grp(input_path, in, head, head_bytes, *form, setting);
}

int convert_file(const char *input_path)
{
    std::FILE *in = open_input(input_path);
    const int err = errno;
    if (in == nullptr && err == EISDIR)
        return fail_errno(input_path, "cannot read", EISDIR, EXIT_IO_FAILED);
    if (in == nullptr)
        return cannot_open_for(input_path, "cannot read", err);
    const int status = convert_stream(input_path, in);
    std::fclose(in);
    if (status == EXIT_DONE)
        report_done();
    return status;
}
