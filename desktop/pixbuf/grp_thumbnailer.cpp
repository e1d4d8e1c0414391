// grp_thumbnailer.cpp - tolvane-thumbnailer, the program that file managers
// run, through tolvane-grp.thumbnailer, for the thumbnail of a GRP picture:
//
//     tolvane-thumbnailer -s SIZE INPUT OUTPUT
//
// The desktop chose it by the file's name (image/x-tolvane-grp, from the
// .grp glob), so the file is read as a GRP whatever its first five bytes
// hold. Those are the game's own lead bytes, and may begin as a PDF, a ZIP
// or an MP3 does; gdk-pixbuf-thumbnailer guesses the format from them
// before the name, and so gave such a picture no thumbnail.
//
// The picture is read by formats/ as the GDK-Pixbuf loader reads it: the
// header's check (read_grp_picture_header), then the indices a block at a
// time, box-filtered into the thumbnail as they come (grp_shrink.h), at
// the size grp_thumbnail_size gives: the longest side SIZE, the other in
// proportion, never larger than the picture. Each row of the thumbnail goes
// to libpng as soon as it is whole, so the program takes the read buffer,
// the sums of one row and libpng's own state, whatever the size of the
// picture or the thumbnail. The PNG is 8-bit RGB, no alpha, no interlace.
//
// The PNG is written to a temporary file beside OUTPUT and renamed onto it
// once it is whole: a refused picture, a failed write or a signal leaves
// nothing at OUTPUT, nor the temporary file.
//
// Exit status: 0, the thumbnail is written; 1, the arguments are not
// -s SIZE INPUT OUTPUT; 2, the input cannot be opened or read, or is no GRP
// picture to show (the header's check, a file shorter than its pixels, more
// than GRP_SHOW_MAX_PIXELS pixels, an empty picture); 3, the thumbnail
// cannot be written; 4, not enough memory. Each failure gives one message
// on standard error, naming the file.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "formats/grp.h"
#include "formats/grp_picture.h"
#include "formats/grp_shrink.h"
#include "formats/result.h"
#include "formats/stream.h"
#include "wayback/texts.h"

const int EXIT_THUMBNAIL_DONE = 0;
const int EXIT_THUMBNAIL_USAGE = 1;
const int EXIT_NO_PICTURE = 2;
const int EXIT_NOT_WRITTEN = 3;
const int EXIT_NO_MEMORY = 4;

static const char PROGRAM[] = "tolvane-thumbnailer";

// The largest SIZE taken: far more than any file manager asks for (1024),
// and a thumbnail's row of RGB stays well inside what libpng takes.
const std::uint32_t MAX_THUMBNAIL_SIDE = 65535;

// The one message of a failure, "tolvane-thumbnailer: NAME: reason",
// the name shown as the tool shows it, so that a hostile name can neither
// forge lines in a log nor send a terminal commands; gives the status.
static int fail(const char *name, const char *reason, int status)
{
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, shown(name).c_str(), reason);
    return status;
}

static int fail_errno(const char *name, const char *what, int err, int status)
{
    return fail(name, errno_text(what, err != 0 ? err : EIO).c_str(), status);
}

static int usage()
{
    std::fprintf(stderr, "Usage: %s -s SIZE INPUT.grp OUTPUT.png\n", PROGRAM);
    return EXIT_THUMBNAIL_USAGE;
}

// SIZE as a number of pixels from 1 to MAX_THUMBNAIL_SIDE, or 0.
static std::uint32_t parse_side(const char *text)
{
    if (*text < '0' || *text > '9')
        return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > MAX_THUMBNAIL_SIDE)
        return 0;
    return static_cast<std::uint32_t>(value);
}

// The temporary file being written, removed by a signal that ends the
// program before it is renamed; empty when there is none.
static char temporary[4096];

static void remove_temporary_and_die(int signal_number)
{
    if (temporary[0] != '\0')
        unlink(temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// A file manager stops a thumbnailer that takes too long; a file-size limit
// is to fail the write, with its message, rather than end the program.
static void catch_signals()
{
    static const int endings[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    for (int s : endings) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporary_and_die;
        sigfillset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

// The thumbnail's rows on their way to libpng: row_at hands out `row`
// until a later row is asked for, which sends it first.
struct PngRows {
    png_structp png;
    unsigned char *row;      // 3 bytes a pixel
    std::int32_t current;    // the row in `row`, or -1 before the first
    int err;                 // the errno of the write that failed
};

// libpng's failures end in a longjmp back to the setjmp of the call that
// made them: every call into libpng goes through one of the functions
// below, which hold no object that needs destroying.
static void png_failed(png_structp png, png_const_charp)
{
    std::longjmp(png_jmpbuf(png), 1);
}

static void png_warned(png_structp, png_const_charp) {}

static bool send_row(png_structp png, unsigned char *row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_row(png, row);
    return true;
}

static unsigned char *png_row_at(void *context, std::int32_t row)
{
    PngRows &rows = *static_cast<PngRows *>(context);
    if (row != rows.current) {
        if (rows.current >= 0 && !send_row(rows.png, rows.row)) {
            rows.err = failed_errno();
            return nullptr;
        }
        rows.current = row;
    }
    return rows.row;
}

static bool start_png(png_structp png, png_infop info, std::FILE *out, Dimensions size)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

static bool end_png(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, info);
    return true;
}

// What became of making the thumbnail into an open file.
enum MadeEnd { MADE_DONE, MADE_NO_MEMORY, MADE_READ_FAILED, MADE_WRITE_FAILED };

// Box-filters the picture whose header is checked into a PNG of `thumb`
// written to `out`; `read` says why a read failed, `write_err` why a
// write did.
static MadeEnd make_png(const Source &source, const GrpPicture &header, Dimensions thumb,
                        std::FILE *out, Result &read, int &write_err)
{
    PngRows rows = {nullptr, nullptr, -1, 0};
    png_infop info = nullptr;
    rows.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    if (rows.png != nullptr)
        info = png_create_info_struct(rows.png);
    rows.row = static_cast<unsigned char *>(std::malloc(3 * static_cast<std::size_t>(thumb.width)));
    MadeEnd made = MADE_NO_MEMORY;
    GrpShrink shrink;
    std::memset(&shrink, 0, sizeof shrink);
    if (info != nullptr && rows.row != nullptr) {
        made = MADE_WRITE_FAILED;
        errno = 0;
        if (!start_png(rows.png, info, out, thumb)) {
            rows.err = failed_errno();
        } else {
            made = MADE_NO_MEMORY;
            if (start_grp_shrink(shrink, header.palette, header.size, thumb, false, png_row_at,
                                 &rows)) {
                read = shrink_grp_source(source, shrink);
                // A row that could not be sent is a failed write, which
                // the shrink takes for a row without memory.
                if (succeeded(read))
                    made = MADE_DONE;
                else if (read.outcome != NO_MEMORY)
                    made = MADE_READ_FAILED;
                else if (rows.err != 0)
                    made = MADE_WRITE_FAILED;
            }
        }
    }
    errno = 0;
    if (made == MADE_DONE && (!send_row(rows.png, rows.row) || !end_png(rows.png, info))) {
        rows.err = failed_errno();
        made = MADE_WRITE_FAILED;
    }
    write_err = rows.err;
    release_grp_shrink(shrink);
    png_destroy_write_struct(&rows.png, &info);
    std::free(rows.row);
    return made;
}

// Opens a new temporary file beside `output`, named in `temporary`.
static std::FILE *open_temporary(const char *output)
{
    const int written = std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", output);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof temporary) {
        temporary[0] = '\0';
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = mkstemp(temporary);
    if (fd < 0) {
        temporary[0] = '\0';
        return nullptr;
    }
    std::FILE *out = fdopen(fd, "wb");
    if (out == nullptr) {
        const int err = errno;
        close(fd);
        unlink(temporary);
        temporary[0] = '\0';
        errno = err;
    }
    return out;
}

static void remove_temporary()
{
    unlink(temporary);
    temporary[0] = '\0';
}

// Why the picture is not shown, or nullptr: a pixbuf, a PNG, cannot hold
// an empty picture, though the tool converts one.
static const char *check_not_empty(Dimensions size, char *reason, std::size_t reason_size)
{
    if (size.width != 0 && size.height != 0)
        return nullptr;
    std::snprintf(reason, reason_size, "nothing to show: the picture is %d by %d pixels",
                  static_cast<int>(size.width), static_cast<int>(size.height));
    return reason;
}

// Writes the thumbnail of the open GRP to a temporary file and renames it
// onto `output`; gives the status after the one message of a failure.
static int write_thumbnail(const char *input, std::FILE *in, std::uint32_t side,
                           const char *output)
{
    const long long length = stream_length(in);
    if (length < 0)
        return fail_errno(input, "cannot tell its length", failed_errno(), EXIT_NO_PICTURE);
    const Source source = file_source(in, static_cast<std::uint64_t>(length));
    char reason[REASON_SIZE];
    GrpPicture header;
    Result read = read_grp_picture_header(source, header);
    if (!succeeded(read))
        return fail(input, result_text(read).c_str(), EXIT_NO_PICTURE);
    if (check_not_empty(header.size, reason, sizeof reason) != nullptr)
        return fail(input, reason, EXIT_NO_PICTURE);
    std::FILE *out = open_temporary(output);
    if (out == nullptr)
        return fail_errno(output, "cannot create it", errno, EXIT_NOT_WRITTEN);
    int write_err = 0;
    const MadeEnd made =
        make_png(source, header, grp_thumbnail_size(header.size, side), out, read, write_err);
    errno = 0;
    const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
    const int flush_err = failed_errno();
    errno = 0;
    const bool closed = std::fclose(out) == 0;
    const int close_err = failed_errno();
    int status = EXIT_THUMBNAIL_DONE;
    if (made == MADE_READ_FAILED)
        status = fail(input, result_text(read).c_str(), EXIT_NO_PICTURE);
    else if (made == MADE_NO_MEMORY)
        status = fail(input, "not enough memory for its thumbnail", EXIT_NO_MEMORY);
    else if (made == MADE_WRITE_FAILED)
        status = fail_errno(output, "cannot write", write_err, EXIT_NOT_WRITTEN);
    else if (!flushed)
        status = fail_errno(output, "cannot write", flush_err, EXIT_NOT_WRITTEN);
    else if (!closed)
        status = fail_errno(output, "cannot write", close_err, EXIT_NOT_WRITTEN);
    else if (rename(temporary, output) != 0)
        status = fail_errno(output, "cannot write", errno, EXIT_NOT_WRITTEN);
    else
        temporary[0] = '\0';
    if (temporary[0] != '\0')
        remove_temporary();
    return status;
}

int main(int argc, char **argv)
{
    if (argc != 5 || std::strcmp(argv[1], "-s") != 0)
        return usage();
    const std::uint32_t side = parse_side(argv[2]);
    if (side == 0)
        return usage();
    const char *input = argv[3];
    const char *output = argv[4];
    catch_signals();
    std::FILE *in = std::fopen(input, "rb");
    if (in == nullptr)
        return fail_errno(input, "cannot open it", errno, EXIT_NO_PICTURE);
    const int status = write_thumbnail(input, in, side, output);
    std::fclose(in);
    return status;
}
