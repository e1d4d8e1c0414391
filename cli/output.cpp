// output.cpp - finishing the output, or removing every trace of it, and
// what open_output does alike on every system.
#include "cli/output.h"

#include <cerrno>

#include "cli/messages.h"
#include "cli/signals.h"

// Large enough that a picture goes out in few system calls, small enough to
// stay in the cache while the rows are gathered into it. The buffer is our
// own: glibc ignores the size given to setvbuf without one.
static const std::size_t STREAM_BUFFER_SIZE = 1u << 20;
static char output_buffer[STREAM_BUFFER_SIZE];

void buffer_output(std::FILE *stream)
{
    std::setvbuf(stream, output_buffer, _IOFBF, sizeof output_buffer);
}

void start_output(Output &out, const char *name)
{
    out.name = name;
    out.target = name;
    out.temp.clear();
    out.stream = nullptr;
}

int finish_output(Output &out)
{
    // fclose alone is not enough: after a failed flush it may still say 0.
    int err = 0;
    if (std::fflush(out.stream) != 0 || std::ferror(out.stream))
        err = errno ? errno : EIO;
    if (std::fclose(out.stream) != 0 && err == 0)
        err = errno;
    out.stream = nullptr;
    if (err != 0) {
        discard_output(out);
        return fail_errno(out.name.c_str(), "cannot write", err, EXIT_IO_FAILED);
    }
    std::string what = "cannot replace";
    std::string reason;
    if (!replace_file(out.temp, out.target, what, reason)) {
        discard_output(out);
        // Where the old file could not be put back, the message says where
        // it is instead.
        if (what != "cannot replace")
            end_refusals_plainly();
        return fail(out.name.c_str(), (what + ": " + reason).c_str(), EXIT_IO_FAILED);
    }
    out.temp.clear();
    forget_temp();
    end_output_turn();
    return EXIT_DONE;
}

void discard_output(Output &out)
{
    if (out.stream != nullptr)
        std::fclose(out.stream);
    out.stream = nullptr;
    if (!out.temp.empty())
        remove_file(out.temp);
    out.temp.clear();
    forget_temp();
    end_output_turn();
}
