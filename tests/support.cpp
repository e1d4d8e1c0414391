// support.cpp - test pictures, files and child processes.
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes test_palette()
{
    Bytes rgb(768);
    for (int i = 0; i < 256; ++i) {
        rgb[3 * i] = static_cast<unsigned char>(i);
        rgb[3 * i + 1] = static_cast<unsigned char>(i * 7 + 3);
        rgb[3 * i + 2] = static_cast<unsigned char>(255 - i * 3);
    }
    return rgb;
}

Bytes test_pixels(std::int32_t width, std::int32_t height)
{
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned char>(x * 3 + y * 29 + x * y + 1);
    return pixels;
}

static void put_le32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

static void put_le16(Bytes &b, std::uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

Bytes make_grp(std::int32_t width, std::int32_t height, const Bytes &palette,
               const Bytes &pixels, unsigned char lead)
{
    Bytes dims;
    put_le32(dims, static_cast<std::uint32_t>(width));
    put_le32(dims, static_cast<std::uint32_t>(height));
    return Bytes(5, lead) + palette + dims + pixels;
}

Bytes expected_bmp(std::int32_t width, std::int32_t height, const Bytes &palette,
                   const Bytes &pixels)
{
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    Bytes b = {'B', 'M'};
    put_le32(b, static_cast<std::uint32_t>(14 + 40 + 1024 + stride * height));
    put_le32(b, 0);
    put_le32(b, 14 + 40 + 1024);
    put_le32(b, 40);
    put_le32(b, static_cast<std::uint32_t>(width));
    put_le32(b, static_cast<std::uint32_t>(height));
    put_le16(b, 1);
    put_le16(b, 8);
    for (int i = 0; i < 6; ++i)
        put_le32(b, 0);
    for (int i = 0; i < 256; ++i) {
        b.push_back(palette[3 * i + 2]);
        b.push_back(palette[3 * i + 1]);
        b.push_back(palette[3 * i]);
        b.push_back(0);
    }
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::size_t x = 0; x < stride; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            b.push_back(x < static_cast<std::size_t>(width) && at < pixels.size() ? pixels[at] : 0);
        }
    }
    return b;
}

Bytes text_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

void write_file(const std::string &path, const Bytes &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    const bool ok =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string &path)
{
    Bytes bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

bool path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
}

std::string make_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tolvane-test-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    chmod(templ.c_str(), 0777);
    return templ;
}

void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string &name : list_dir(path))
            remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

static uid_t unprivileged_uid()
{
    if (geteuid() != 0)
        return geteuid();
    const struct passwd *pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

static std::string runnable_folder;

static void remove_runnable_folder()
{
    remove_tree(runnable_folder);
}

std::string runnable_by_anyone(const std::string &program)
{
    static std::string copy;
    if (copy.empty()) {
        runnable_folder = make_temp_dir();
        std::atexit(remove_runnable_folder);
        chmod(runnable_folder.c_str(), 0755);
        copy = runnable_folder + "/" + program.substr(program.rfind('/') + 1);
        write_file(copy, read_file(program));
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

static std::string slurp_fd(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

static int capture_file()
{
    FILE *f = std::tmpfile();
    if (f == nullptr)
        throw std::runtime_error("tmpfile failed");
    const int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}

// Runs in the child between fork and exec: only plain system calls here.
static void become_child(const std::string &program, const std::vector<char *> &argv,
                         const RunOptions &options, int out_fd, int err_fd)
{
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    const int in_fd =
        open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
    dup2(in_fd, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(200);
    if (options.file_size_limit >= 0) {
        struct rlimit lim = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(201);
    }
    if (options.memory_limit >= 0) {
        struct rlimit lim = {static_cast<rlim_t>(options.memory_limit),
                             static_cast<rlim_t>(options.memory_limit)};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(202);
    }
    if (options.unprivileged && geteuid() == 0) {
        const gid_t gid = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
            setuid(unprivileged_uid()) != 0)
            _exit(203);
    }
    for (const std::string &e : options.env)
        putenv(const_cast<char *>(e.c_str()));
    execv(program.c_str(), argv.data());
    _exit(204);
}

Started start_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int out_fd = capture_file();
    const int err_fd = capture_file();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        become_child(program, argv, options, out_fd, err_fd);
    return Started{pid, out_fd, err_fd};
}

RunResult finish_program(const Started &started)
{
    int wstatus = 0;
    while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    r.out = slurp_fd(started.out_fd);
    r.err = slurp_fd(started.err_fd);
    return r;
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options)
{
    return finish_program(start_program(program, args, options));
}
