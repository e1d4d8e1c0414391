// platform_posix.cpp - opening the files, replacing the output only once
// it is whole, and showing text, on POSIX systems.
#include "cli/platform.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/messages.h"

// Large enough that a picture goes out in few system calls, small enough to
// stay in the cache while the rows are gathered into it. The buffer is our
// own: glibc ignores the size given to setvbuf without one.
static const std::size_t STREAM_BUFFER_SIZE = 1u << 20;
static char output_buffer[STREAM_BUFFER_SIZE];

// The temporary file of the run in progress, for the signal handler: a run
// stopped by Ctrl-C or a kill leaves no temporary file behind either.
static char *volatile pending_temp = nullptr;

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp != nullptr)
        unlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void guard_temp(const std::string &temp)
{
    static const int stopping[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    pending_temp = strdup(temp.c_str());
    for (int sig : stopping) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_pending_temp;
        sigaction(sig, &action, nullptr);
    }
    // Past a file-size limit, a write should fail and be reported, not kill
    // the run with the temporary file still there.
    signal(SIGXFSZ, SIG_IGN);
}

void forget_temp()
{
    char *temp = pending_temp;
    pending_temp = nullptr;
    std::free(temp);
}

std::FILE *open_input(const char *path)
{
    std::FILE *in = std::fopen(path, "rb");
    // The header and each block of rows are read in one request each,
    // straight into their buffers, so a stream buffer would only add a copy.
    if (in != nullptr)
        std::setvbuf(in, nullptr, _IONBF, 0);
    return in;
}

bool is_regular_file(std::FILE *stream)
{
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

static std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The permissions that "wb" would have left the output with: an existing
// file keeps its own, a new one gets the usual 0666 less the umask.
static mode_t output_mode(const struct stat *existing)
{
    if (existing != nullptr)
        return existing->st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int open_output(const char *name, std::FILE *input, Output &out)
{
    out.name = name;
    out.target = name;
    out.temp.clear();
    out.stream = nullptr;

    struct stat link_info;
    struct stat info;
    const bool exists = stat(name, &info) == 0;
    if (exists) {
        if (!S_ISREG(info.st_mode))
            return cannot_open(name);
        struct stat in_info;
        if (fstat(fileno(input), &in_info) == 0 && in_info.st_dev == info.st_dev &&
            in_info.st_ino == info.st_ino)
            return fail(name, "the output would replace the input file itself; "
                              "rename the input first", EXIT_BAD_INPUT);
        if (access(name, W_OK) != 0)
            return cannot_open(name);
        // Through a link, the picture replaces the file it points at, as
        // writing to the name would, and the link stays.
        if (lstat(name, &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
            char *real = realpath(name, nullptr);
            if (real == nullptr)
                return cannot_open(name);
            out.target = real;
            std::free(real);
        }
    }

    std::string temp = folder_of(out.target) + ".tolvane-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return cannot_open(name);
    guard_temp(temp);
    out.temp = temp;
    if (fchmod(fd, output_mode(exists ? &info : nullptr)) != 0 ||
        (out.stream = fdopen(fd, "wb")) == nullptr) {
        const int err = errno;
        close(fd);
        discard_output(out);
        return fail_errno(name, "cannot create the output", err, EXIT_IO_FAILED);
    }
    std::setvbuf(out.stream, output_buffer, _IOFBF, sizeof output_buffer);
    return EXIT_DONE;
}

bool replace_file(const std::string &from, const std::string &to, std::string &reason)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
}

void remove_file(const std::string &path)
{
    unlink(path.c_str());
}

void put_text(std::FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// Asked only when a message needs it, so a run that succeeds never pays for
// reading the locale.
bool shows_unicode(std::FILE *)
{
    if (std::setlocale(LC_CTYPE, "") == nullptr)
        return false;
    const char *codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}
