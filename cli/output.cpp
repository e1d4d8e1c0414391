// output.cpp - finishing the output, or removing every trace of it, and
// what open_output does alike on every system.
#include "cli/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/messages.h"
#include "wayback/open.h"
#include "cli/signals.h"
#include "formats/stream.h"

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
    out.keep_old = false;
    out.old = nullptr;
    out.old_held = 0;
    out.old_used = 0;
    out.watch = WriteWatch{nullptr, nullptr};
    out.backup.clear();
}

// The old file's bytes as they are compared: read straight into this
// buffer and never copied again. Small enough to stay in the cache beside
// the rows and the output's buffer; a larger one is no quicker, the
// kernel reading ahead of it all the same.
static unsigned char old_bytes[128u << 10];

// The old file differs from the new one, or cannot be read to tell: it is
// kept, and read no further.
static void stop_comparing(Output &out)
{
    out.keep_old = true;
    std::fclose(out.old);
    out.old = nullptr;
}

// Compares the n bytes just written with the old file's next n, and stops
// at the first that differs.
static void compare_written(void *context, const unsigned char *bytes, std::size_t n)
{
    Output &out = *static_cast<Output *>(context);
    while (n > 0 && out.old != nullptr) {
        if (out.old_used == out.old_held) {
            out.old_used = 0;
            out.old_held = std::fread(old_bytes, 1, sizeof old_bytes, out.old);
            // It has become shorter since, or a read failed.
            if (out.old_held == 0) {
                stop_comparing(out);
                return;
            }
        }
        const std::size_t part = std::min(n, out.old_held - out.old_used);
        if (std::memcmp(bytes, old_bytes + out.old_used, part) != 0) {
            stop_comparing(out);
            return;
        }
        out.old_used += part;
        bytes += part;
        n -= part;
    }
}

const WriteWatch *compare_with_old(Output &out, std::uint64_t size)
{
    bool not_regular = false;
    out.old = open_regular_file(out.target.c_str(), &not_regular);
    if (out.old == nullptr) {
        // Gone since it was looked at, there is nothing to keep; anything
        // else that cannot be read is kept unread.
        out.keep_old = not_regular || errno != ENOENT;
        return nullptr;
    }
    const long long length = stream_length(out.old);
    if (length < 0 || static_cast<std::uint64_t>(length) != size ||
        !seek_to(out.old, 0, SEEK_SET)) {
        stop_comparing(out);
        return nullptr;
    }
    out.old_held = 0;
    out.old_used = 0;
    out.watch = WriteWatch{compare_written, &out};
    return &out.watch;
}

// Whether the old file is what the new one holds, once all the new one is
// written: the same bytes, and no more of them.
static void end_comparing(Output &out)
{
    if (out.old == nullptr)
        return;
    const bool longer = out.old_used < out.old_held || std::fgetc(out.old) != EOF;
    if (longer || std::ferror(out.old)) {
        stop_comparing(out);
        return;
    }
    std::fclose(out.old);
    out.old = nullptr;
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
    end_comparing(out);
    std::string what = "cannot replace";
    std::string reason;
    bool not_kept = false;
    const bool replaced =
        out.keep_old ? replace_keeping(out.temp, out.target, out.backup, not_kept, what, reason)
                     : replace_file(out.temp, out.target, what, reason);
    if (!replaced) {
        const std::string backup = out.backup;
        out.backup.clear();
        discard_output(out);
        if (not_kept)
            return backup_refused(out.name.c_str(), backup, reason);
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
    if (out.old != nullptr)
        std::fclose(out.old);
    out.old = nullptr;
    if (!out.temp.empty())
        remove_file(out.temp);
    out.temp.clear();
    forget_temp();
    end_output_turn();
}
