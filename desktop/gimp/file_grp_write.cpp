// file_grp_write.cpp - where the export's GRP is written, and its write
// into a temporary file beside the target, renamed onto it once whole.
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "file_grp.h"
#include "formats/links.h"

namespace {

// Why the export may not be written to `target`, in the words "cannot
// write: ...", or nullptr, with `exists` and `info` telling what is there.
// Only a regular file the user may write is replaced: the rename would
// replace a read-only one as well.
const char *check_target(const std::string &target, bool &exists, struct stat &info,
                         char *message, std::size_t size)
{
    exists = lstat(target.c_str(), &info) == 0;
    const char *reason = nullptr;
    if (!exists && errno != ENOENT)
        reason = g_strerror(errno);
    else if (exists && S_ISDIR(info.st_mode))
        reason = g_strerror(EISDIR);
    else if (exists && !S_ISREG(info.st_mode))
        reason = "not a regular file";
    else if (exists && access(target.c_str(), W_OK) != 0)
        reason = g_strerror(errno);
    if (reason == nullptr)
        return nullptr;
    std::snprintf(message, size, "cannot write: %s", reason);
    return message;
}

// The new file takes the owner, group and permissions of the file it
// replaces, as the tool's output does. Only root may give a file away;
// any other user keeps the new file as their own. A new name has the
// usual 0666 less the umask, which the temporary file was made with.
bool keep_owner_and_mode(int fd, const struct stat *existing)
{
    if (existing == nullptr)
        return true;
    struct stat now;
    const bool same_owner = fstat(fd, &now) != 0 || (now.st_uid == existing->st_uid &&
                                                     now.st_gid == existing->st_gid);
    if (!same_owner && fchown(fd, existing->st_uid, existing->st_gid) != 0 && geteuid() == 0)
        return false;
    return fchmod(fd, existing->st_mode & 0777) == 0;
}

// Writes into the temporary file `fd` through `write_out` and closes it: the
// errno of the write or close that failed, EXPORT_REFUSED, or 0.
int write_temp(int fd, const struct stat *existing, int (*write_out)(std::FILE *, void *),
               void *context)
{
    std::FILE *out = nullptr;
    if (!keep_owner_and_mode(fd, existing) || (out = fdopen(fd, "w+b")) == nullptr) {
        const int err = errno;
        close(fd);
        return err;
    }
    errno = 0;
    int err = write_out(out, context);
    if (std::fclose(out) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}

}  // namespace

// Where the GRP is written: through a link, or a chain of them, the file
// at its end is replaced, or made where the chain leads to nothing, and
// the links stay, as writing to the name would do. Gives why it cannot be
// written there, or "".
std::string find_target(const char *filename, std::string &target, bool &exists,
                        struct stat &info)
{
    char message[512];
    if (!follow_links(filename, target)) {
        std::snprintf(message, sizeof message, "cannot write: %s", g_strerror(errno));
        return message;
    }
    return check_target(target, exists, info, message, sizeof message) != nullptr
               ? message
               : std::string();
}

// The GRP is written into a temporary file beside `target`, ".tolvane-…",
// and renamed onto it only once whole and closed, as the tool writes its
// output: no incomplete file is ever seen under the name, and a write that
// fails, or an export refused, leaves what was there as it was. Where
// nothing was there, a file that appeared meanwhile is left alone.
bool write_beside(const std::string &target, const struct stat *existing,
                  int (*write_out)(std::FILE *out, void *context), void *context, char *message,
                  std::size_t size)
{
    gchar *folder = g_path_get_dirname(target.c_str());
    gchar *temp = g_build_filename(folder, ".tolvane-XXXXXX", nullptr);
    g_free(folder);
    const int fd = g_mkstemp_full(temp, O_RDWR | O_CLOEXEC, 0666);
    int err = fd < 0 ? errno : write_temp(fd, existing, write_out, context);
    struct stat info;
    if (err == 0 && existing == nullptr && lstat(target.c_str(), &info) == 0)
        err = EEXIST;
    if (err == 0 && std::rename(temp, target.c_str()) != 0)
        err = errno;
    if (err != 0 && fd >= 0)
        g_unlink(temp);
    g_free(temp);
    if (err == 0)
        return true;
    if (err == EXPORT_REFUSED)
        message[0] = '\0';
    else
        std::snprintf(message, size, "cannot write: %s", g_strerror(err));
    return false;
}
