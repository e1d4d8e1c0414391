// folders_posix.cpp - the folders above the picture's, and whose a file
// is, on POSIX systems.
#include "wayback/folders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "wayback/open.h"

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` has a "." or ".." step.
static bool has_dot_steps(const std::string &path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(start, end - start);
        if (step == "." || step == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// The folder the run started in, as the user's shell names it: $PWD where
// it names this very folder without "." or ".." steps, as `pwd` shows it,
// so that a folder reached through a link keeps the folders the user sees
// above it; otherwise the system's own name for it, or "" when there is
// none (the folder was removed).
static std::string current_folder()
{
    const char *pwd = std::getenv("PWD");
    struct stat here;
    struct stat named;
    if (pwd != nullptr && pwd[0] == '/' && !has_dot_steps(pwd) && stat(".", &here) == 0 &&
        stat(pwd, &named) == 0 && same_file(here, named))
        return pwd;
    std::vector<char> name(256);
    while (getcwd(name.data(), name.size()) == nullptr) {
        if (errno != ERANGE)
            return std::string();
        name.resize(name.size() * 2);
    }
    return name.data();
}

// The absolute folder `folder` with its empty and "." steps gone and each
// ".." taking off the step before it, as a shell's `cd` takes it, with its
// last "/".
static std::string plain_folder(const std::string &folder)
{
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string step = folder.substr(start, end - start);
        if (step == "..") {
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string plain = "/";
    for (const std::string &step : steps)
        plain += step + "/";
    return plain;
}

static bool is_root(const struct stat &folder)
{
    struct stat root;
    return stat("/", &root) == 0 && same_file(root, folder);
}

// Whether a user other than this one and root may make a name in the
// folder: one that every user may write, sticky or not; one its group may
// write, unless that is the user's own group (a folder the user made where
// each user has a group of their own, under the umask 002 that goes with
// it); or another user's, who may give themselves that right at any time.
static bool others_may_write(const struct stat &folder)
{
    return (folder.st_uid != geteuid() && folder.st_uid != 0) || (folder.st_mode & S_IWOTH) ||
           ((folder.st_mode & S_IWGRP) && folder.st_gid != getegid());
}

bool start_walk(const char *input_path, FolderWalk &walk)
{
    std::string absolute = folder_of(input_path);
    if (absolute.empty() || absolute[0] != '/') {
        const std::string current = current_folder();
        if (current.empty())
            return false;
        absolute = current + "/" + absolute;
    }
    walk.folder = plain_folder(absolute);
    struct stat info;
    if (stat(walk.folder.c_str(), &info) != 0)
        return false;
    walk.volume = static_cast<std::uint64_t>(info.st_dev);
    walk.at_root = is_root(info);
    return true;
}

bool walk_up(FolderWalk &walk)
{
    if (walk.at_root || walk.folder.size() < 2)
        return false;
    const std::size_t slash = walk.folder.rfind('/', walk.folder.size() - 2);
    const std::string above = walk.folder.substr(0, slash + 1);
    struct stat info;
    if (stat(above.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_dev) != walk.volume || others_may_write(info))
        return false;
    walk.folder = above;
    walk.at_root = is_root(info);
    return true;
}

bool owned_by_user(std::FILE *file, std::string &why)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        why = "its owner cannot be found";
        return false;
    }
    if (info.st_uid == geteuid() || info.st_uid == 0)
        return true;
    why = "it is owned by user " + std::to_string(info.st_uid) + ", not by you or root";
    return false;
}
