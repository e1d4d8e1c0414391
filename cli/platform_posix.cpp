// platform_posix.cpp - opening the files, replacing the output only once
// it is whole, and showing text, on POSIX systems.
#include "cli/platform.h"

#include <cerrno>
#include <climits>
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
// stopped by Ctrl-C or a kill it can catch leaves no temporary file behind
// either. SIGKILL and a power loss cannot be caught; they may leave one.
static char *volatile pending_temp = nullptr;

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp != nullptr)
        unlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Every signal that ends a process by default and can be caught, but for
// SIGPIPE (ignored from the start) and SIGXFSZ (ignored once the temporary
// file is made): Ctrl-C, kill, a hang-up, the timers, user signals and
// CPU-time limit that a batch's supervisor may send, a power failure's
// warning, and the real-time signals. The run removes its temporary file,
// then dies of the same signal, so that its caller sees what ended it.
// SIGSEGV, SIGBUS, SIGFPE and SIGILL are left alone: they tell of a fault
// in the run itself, whose report (a core, or a sanitizer's) matters more.
static const int stopping[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
    SIGPROF, SIGXCPU, SIGABRT, SIGSYS,  SIGTRAP,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

// The stopping signals: those above, and the real-time ones, whose
// numbers are known only at run time.
static sigset_t stopping_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stopping)
        sigaddset(&set, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

// Holds the stopping signals back until `restore_signals`: one that arrived
// between making the temporary file and guarding it would leave the file
// behind.
static sigset_t hold_stopping_signals()
{
    const sigset_t set = stopping_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

// Puts back the mask the run had, so a signal its caller blocked stays
// blocked.
static void restore_signals(const sigset_t &old)
{
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

static void guard_temp(const std::string &temp)
{
    pending_temp = strdup(temp.c_str());
    const sigset_t set = stopping_signals();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&set, sig) != 1)
            continue;
        // A signal the run was started with ignored, as under nohup, stays
        // ignored: the caller asked for the run to outlive it.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_pending_temp;
        sigaction(sig, &action, nullptr);
    }
    // Past a file-size limit, a write should fail and be reported, not kill
    // the run with the temporary file still there.
    signal(SIGXFSZ, SIG_IGN);
}

bool secure_standard_streams()
{
    // A closed one would hand its number to the next file opened, the
    // temporary file, and the messages would be written into the BMP.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd) {
            if (null_fd >= 0)
                close(null_fd);
            return false;
        }
    }
    // A reader of the messages that has gone away, as after "| head",
    // makes a message fail to show; it must not kill the run with its
    // temporary file still there. The conversion decides the status.
    signal(SIGPIPE, SIG_IGN);
    return true;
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

std::FILE *open_regular_file(const char *path, bool *not_regular)
{
    struct stat info;
    *not_regular = false;
    // A loop of links leads to no file at all.
    if (stat(path, &info) != 0) {
        *not_regular = errno == ELOOP;
        return nullptr;
    }
    // Opening a FIFO for reading waits for a writer, and some devices act
    // when opened: only a regular file is opened, and without waiting, in
    // case the name has become something else since it was looked at.
    *not_regular = !S_ISREG(info.st_mode);
    const int fd = *not_regular ? -1 : open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *not_regular = true;
        return nullptr;
    }
    // Reads of a regular file never wait anyway; the stream reads as any.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

bool name_exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Letter case counts in POSIX names. Where a file system ignores it, the
// other cases of a missing name are missing too, so looking costs nothing.
bool names_ignore_case(const std::string &)
{
    return false;
}

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether the last part of `name` is longer than its folder allows: found
// out before the picture is written rather than at the rename.
static bool name_too_long(const std::string &name)
{
    const std::string folder = folder_of(name);
    const long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 && name.size() - folder.size() > static_cast<std::size_t>(most);
}

// Where writing through the symbolic link `name` lands: the chain of links
// followed to its end, each read against its own folder as the system
// reads it. That is a file, or for a dangling link the name that writing
// would create. False for a chain that loops or cannot be read.
static bool follow_links(const std::string &name, std::string &target)
{
    target = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode))
            return true;
        char to[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), to, sizeof to);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof to)
            return false;
        const std::string next(to, static_cast<std::size_t>(length));
        target = next[0] == '/' ? next : folder_of(target) + next;
    }
    return false;
}

// The permissions that "wb" would have left the output with: an existing
// file keeps its own, a new one gets the usual 0666 less the umask. The
// setuid, setgid and sticky bits are never carried over: on a new file
// that root has written they would hand root's rights to its picture.
static mode_t output_mode(const struct stat *existing)
{
    if (existing != nullptr)
        return existing->st_mode & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The new file takes the owner and group of the file it replaces, as
// writing into that file would have kept them. Only root may give a file
// away; any other user keeps the new file as their own.
static bool keep_owner(int fd, const struct stat *existing)
{
    struct stat now;
    if (existing == nullptr || fstat(fd, &now) != 0 ||
        (now.st_uid == existing->st_uid && now.st_gid == existing->st_gid))
        return true;
    return fchown(fd, existing->st_uid, existing->st_gid) == 0 || geteuid() != 0;
}

// Whether the output may be written: a name free or naming a regular file
// that the user may write and that is not the input, followed through any
// links to its target. Gives EXIT_DONE, with `found` and `info` telling
// what is there, or the status after writing the one message.
static int check_output(const char *name, std::FILE *input, Output &out, bool &found,
                        struct stat &info)
{
    found = lstat(name, &info) == 0;
    if (!found && errno != ENOENT)
        return cannot_open(name);
    if (found && S_ISLNK(info.st_mode)) {
        // Through a link, the picture replaces the file it points at, or
        // makes the one a dangling link names, as writing to the name
        // would, and the link stays. A loop, or a link into a folder that
        // cannot be searched, is left alone.
        found = stat(name, &info) == 0;
        if ((!found && errno != ENOENT) || !follow_links(out.name, out.target))
            return cannot_open(name);
    }
    if (!found)
        return EXIT_DONE;
    if (!S_ISREG(info.st_mode))
        return cannot_open(name);
    struct stat in_info;
    if (fstat(fileno(input), &in_info) == 0 && in_info.st_dev == info.st_dev &&
        in_info.st_ino == info.st_ino)
        return fail(name, "the output would replace the input file itself; "
                          "rename the input first", EXIT_BAD_INPUT);
    if (access(name, W_OK) != 0)
        return cannot_open(name);
    return EXIT_DONE;
}

int open_output(const char *name, std::FILE *input, Output &out)
{
    out.name = name;
    out.target = name;
    out.temp.clear();
    out.stream = nullptr;
    if (name_too_long(out.name))
        return fail_errno(name, "cannot create the output", ENAMETOOLONG, EXIT_IO_FAILED);

    struct stat info;
    bool exists = false;
    const int checked = check_output(name, input, out, exists, info);
    if (checked != EXIT_DONE)
        return checked;

    std::string temp = folder_of(out.target) + ".tolvane-XXXXXX";
    const sigset_t mask = hold_stopping_signals();
    const int fd = mkstemp(&temp[0]);
    const int made_err = errno;
    if (fd >= 0)
        guard_temp(temp);
    restore_signals(mask);
    if (fd < 0)
        return cannot_open_for(name, "cannot create the output", made_err);
    out.temp = temp;
    const struct stat *existing = exists ? &info : nullptr;
    if (!keep_owner(fd, existing) || fchmod(fd, output_mode(existing)) != 0 ||
        (out.stream = fdopen(fd, "w+b")) == nullptr) {
        const int err = errno;
        close(fd);
        discard_output(out);
        return fail_errno(name, "cannot create the output", err, EXIT_IO_FAILED);
    }
    std::setvbuf(out.stream, output_buffer, _IOFBF, sizeof output_buffer);
    return EXIT_DONE;
}

bool replace_file(const std::string &from, const std::string &to, std::string &,
                  std::string &reason)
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

// rename() never leaves the output name without a file, so runs at one
// output need not wait for each other.
void end_output_turn()
{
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
