// output_posix.cpp - checking the output, writing it to a temporary file
// and renaming that onto it once it is whole, on POSIX systems.
#include "cli/output.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/messages.h"
#include "cli/open.h"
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

void remove_file(const std::string &path)
{
    unlink(path.c_str());
}

// rename() never leaves the output name without a file, so runs at one
// output need not wait for each other.
void end_output_turn()
{
}
