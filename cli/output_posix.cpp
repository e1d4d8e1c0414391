// output_posix.cpp - checking the output, writing it to a temporary file
// and renaming that onto it once it is whole, on POSIX systems.
#include "cli/output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/messages.h"
#include "cli/names.h"
#include "wayback/open.h"
#include "cli/signals.h"
#include "formats/links.h"

// Whether the last part of `name` is longer than its folder allows: found
// out before the picture is written rather than at the rename.
static bool name_too_long(const std::string &name)
{
    const std::string folder = folder_of(name);
    const long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 && name.size() - folder.size() > static_cast<std::size_t>(most);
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
        return output_is_input(name);
    if (access(name, W_OK) != 0)
        return cannot_open(name);
    return EXIT_DONE;
}

int open_output(const char *name, std::FILE *input, Output &out)
{
    start_output(out, name);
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
    buffer_output(out.stream);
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

// The number the next backup of `to` takes: one more than the highest of
// the backups in its folder, or 1 where there is none or the folder
// cannot be listed (the link then finds a name that is taken).
static std::string next_backup_number(const std::string &to)
{
    const std::string folder = folder_of(to);
    const std::string base = to.substr(folder.size());
    std::string highest;
    for (const std::string &entry : folder_names(folder))
        note_backup(entry, base, false, highest);
    return next_number(highest);
}

// Whether a folder with the sticky bit (/tmp) refuses this user the rename
// over `to`: there only the owner of the file or of the folder, or root,
// may replace it. A backup, a link to another user's file, could then not
// be removed again either.
static bool sticky_refuses(const std::string &to)
{
    const std::string folder = folder_of(to);
    struct stat folder_info;
    struct stat info;
    const uid_t user = geteuid();
    return user != 0 && stat(folder.empty() ? "." : folder.c_str(), &folder_info) == 0 &&
           (folder_info.st_mode & S_ISVTX) && lstat(to.c_str(), &info) == 0 &&
           info.st_uid != user && folder_info.st_uid != user;
}

// The errors by which link() says that the file system makes no hard links
// (FAT and exFAT, as USB drives are: EPERM; some FUSE file systems), or no
// more of them to this file (EMLINK): a copy is the backup there. EPERM
// is also a link refused to another user's file (protected_hardlinks);
// a copy of it, where it can be read, serves as well.
static bool makes_no_link(int err)
{
#if ENOTSUP != EOPNOTSUPP
    if (err == ENOTSUP)
        return true;
#endif
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// Writes all n bytes, through writes that take fewer.
static int write_all(int fd, const unsigned char *bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t put = write(fd, bytes, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        bytes += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

// Copies the open file `in` to the open file `out`. Gives 0 or the errno.
static int copy_bytes(int in, int out)
{
    static unsigned char buffer[1u << 18];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        const int err = write_all(out, buffer, static_cast<std::size_t>(got));
        if (err != 0)
            return err;
    }
}

// Copies the file `from` to `backup`, a name created only where no file
// has it (EEXIST otherwise), with the file's permissions. Gives 0 or the
// errno of the step that failed, which leaves no file under `backup`: the
// copy is checked to its close, and a stopping signal removes it.
static int copy_to_backup(const std::string &from, const std::string &backup)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat info;
    const mode_t mode = fstat(in, &info) == 0 ? info.st_mode & 0777 : 0600;
    const sigset_t mask = hold_stopping_signals();
    const int out = open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    int err = out < 0 ? errno : 0;
    if (out >= 0)
        guard_backup(backup);
    restore_signals(mask);
    if (out >= 0) {
        err = copy_bytes(in, out);
        if (close(out) != 0 && err == 0)
            err = errno;
        if (err != 0)
            unlink(backup.c_str());
        forget_backup();
    }
    close(in);
    return err;
}

// Makes `backup` a second name of the file `to`, or where the file system
// makes no hard links a copy of it, under the first number free from
// `number` on. Gives 0 or the errno.
static int make_backup(const std::string &to, std::string number, std::string &backup)
{
    int err = EEXIST;
    // Each name taken is tried past; another run may be taking them too.
    for (int tries = 0; err == EEXIST && tries < 100; ++tries) {
        backup = backup_name(to, number);
        err = link(to.c_str(), backup.c_str()) == 0 ? 0 : errno;
        if (makes_no_link(err))
            err = copy_to_backup(to, backup);
        number = next_number(number);
    }
    return err;
}

bool replace_keeping(const std::string &from, const std::string &to, std::string &backup,
                     bool &not_kept, std::string &what, std::string &reason)
{
    const std::string number = next_backup_number(to);
    not_kept = true;
    const int err = sticky_refuses(to) ? EPERM : make_backup(to, number, backup);
    if (err == ENOENT && !name_exists(to)) {
        // The old file went while this run wrote the new one.
        not_kept = false;
        backup.clear();
        return replace_file(from, to, what, reason);
    }
    if (err != 0) {
        if (backup.empty())
            backup = backup_name(to, number);
        reason = std::strerror(err);
        return false;
    }
    not_kept = false;
    if (replace_file(from, to, what, reason))
        return true;
    unlink(backup.c_str());
    backup.clear();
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
