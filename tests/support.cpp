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

// Makes the inputs and expected outputs of the tests, and runs programs on them. The picture
// helpers build palettes, pixels and packed rows, which make_grp, expected_bmp and make_bmp wrap
// in headers, little-endian throughout. The file helpers write, read, list and remove what a test
// leaves on disk. A child goes through start_program, which forks into become_child, and then
// finish_program, which must be called once for each Started to reap the child and close its
// descriptors. The FIFO helpers put a writer between those two steps.
extern char **environ;

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Red equals the index, so no two entries are the same; green and blue wrap modulo 256. Entry 100
// is 100, 191 (703 - 512), 211 (-45 + 256).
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

// Values wrap at 256 in larger pictures. The x * y term makes the step along a row differ from row
// to row, so swapped or shifted rows show up; the last pixel of a 5 x 3 picture is 12 + 58 + 8 + 1
// = 79.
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

// The palette goes in at whatever length it has. With the usual 768 bytes the width starts at
// offset 5 + 768 = 773 and the pixels at 781.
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
    // Rows are padded to a multiple of 4 bytes: width 5 gives 8, so a 5 x 3 picture makes a file
    // of 1078 + 8 * 3 = 1102 bytes.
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
    // BMP stores an entry as blue, green, red and a zero, the reverse of the palette's own order.
    for (int i = 0; i < 256; ++i) {
        b.push_back(palette[3 * i + 2]);
        b.push_back(palette[3 * i + 1]);
        b.push_back(palette[3 * i]);
        b.push_back(0);
    }
    // Rows go bottom first. Where `pixels` ends early, the missing ones are written as 0, just
    // like the padding.
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::size_t x = 0; x < stride; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            b.push_back(x < static_cast<std::size_t>(width) && at < pixels.size() ? pixels[at] : 0);
        }
    }
    return b;
}

Bytes make_bmp(const BmpFields &f)
{
    // The 12-byte header has 16-bit dimensions, no compression or size fields, and colour table
    // entries of 3 bytes instead of 4.
    const bool core = f.header_size == 12;
    // A 40-byte header has no room for masks, so they follow it and push the colour table 12 bytes
    // further on. Larger headers hold them inside, from byte 40.
    const bool masks_after = f.header_size == 40 && !f.masks.empty();
    const std::size_t entry = core ? 3 : 4;
    const std::size_t table_offset = 14 + f.header_size + (masks_after ? 12 : 0);
    // A pixel_offset of 0 or more is written as given, even if it contradicts the layout; a
    // negative one asks for the offset worked out from header, table and gap.
    const std::size_t offset = f.pixel_offset >= 0
                                   ? static_cast<std::size_t>(f.pixel_offset)
                                   : table_offset + entry * f.table.size() + f.gap;
    Bytes b = {'B', 'M'};
    put_le32(b, static_cast<std::uint32_t>(offset + f.pixels.size()));
    put_le32(b, 0);
    put_le32(b, static_cast<std::uint32_t>(offset));
    put_le32(b, f.header_size);
    if (core) {
        put_le16(b, static_cast<std::uint16_t>(f.width));
        put_le16(b, static_cast<std::uint16_t>(f.height));
        put_le16(b, f.planes);
        put_le16(b, f.bits);
    } else {
        put_le32(b, static_cast<std::uint32_t>(f.width));
        put_le32(b, static_cast<std::uint32_t>(f.height));
        put_le16(b, f.planes);
        put_le16(b, f.bits);
        put_le32(b, f.compression);
        put_le32(b, static_cast<std::uint32_t>(f.pixels.size()));
        put_le32(b, 2835);
        put_le32(b, 2835);
        put_le32(b, f.colours_used);
        put_le32(b, 0);
        // The larger headers carry the masks, then colour space fields
        // that a reader of indices never needs: zero.
        std::size_t at = 40;
        // Inside a larger header a mask is written only if it fits whole: a 52-byte header takes
        // those at 40, 44 and 48 and drops a fourth.
        for (std::size_t i = 0; i < f.masks.size() && (masks_after || at + 4 <= f.header_size);
             ++i, at += 4)
            put_le32(b, f.masks[i]);
        // The 14 bytes of the file header count in b.size(), so they are part of the target too.
        while (b.size() < 14 + f.header_size + (masks_after ? 12 : 0))
            b.push_back(0);
    }
    for (std::uint32_t c : f.table) {
        b.push_back(static_cast<unsigned char>(c));
        b.push_back(static_cast<unsigned char>(c >> 8));
        b.push_back(static_cast<unsigned char>(c >> 16));
        if (!core)
            b.push_back(0);
    }
    // This also cuts: an offset that falls inside the headers or the table drops what lies beyond
    // it, so the pixels start exactly where the header says.
    b.resize(offset, 0x5A);  // the gap holds anything
    return b + f.pixels;
}

BmpFields test_bmp_fields()
{
    BmpFields f;
    f.width = 5;
    f.height = 3;
    f.table = palette_entries(test_palette());
    // Each row of 5 takes 8 bytes, so this is 24 bytes, bottom row first.
    f.pixels = pack_indices(test_pixels(5, 3), 5, 3, 8);
    return f;
}

// `bits` must divide 8, and each index must fit in it: a larger value would be ORed into the bits
// of the pixel to its left.
Bytes pack_indices(const Bytes &indices, std::int32_t width, std::int32_t height, unsigned bits,
                   bool top_down)
{
    // Rounds the row's bits up to whole 32-bit words: 13 pixels at 1 bit give 44 / 32 = 1 word, 4
    // bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    Bytes b(stride * static_cast<std::size_t>(height), 0);
    for (std::int32_t y = 0; y < height; ++y) {
        unsigned char *row = b.data() + stride * static_cast<std::size_t>(top_down ? y : height - 1 - y);
        for (std::int32_t x = 0; x < width; ++x) {
            const unsigned v = indices[static_cast<std::size_t>(y) * width + x];
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // The leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 4 and
            // pixel 1 by 0.
            row[bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
        }
    }
    return b;
}

Bytes pack_colours(const std::vector<std::uint32_t> &colours, std::int32_t width,
                   std::int32_t height, unsigned bits, unsigned char top_byte)
{
    Bytes b;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t c = colours[static_cast<std::size_t>(y) * width + x];
            b.push_back(static_cast<unsigned char>(c));
            b.push_back(static_cast<unsigned char>(c >> 8));
            b.push_back(static_cast<unsigned char>(c >> 16));
            if (bits == 32)
                b.push_back(top_byte);
        }
        // Testing the whole size works because every earlier row already ended on a multiple of 4.
        // Three pixels of 24 bits are 9 bytes and get 3 zeros.
        while (b.size() % 4 != 0)
            b.push_back(0);
    }
    return b;
}

Bytes pack_words(const std::vector<std::uint16_t> &values, std::int32_t width,
                 std::int32_t height, bool top_down)
{
    Bytes b;
    for (std::int32_t r = 0; r < height; ++r) {
        const std::int32_t y = top_down ? r : height - 1 - r;
        for (std::int32_t x = 0; x < width; ++x)
            put_le16(b, values[static_cast<std::size_t>(y) * width + x]);
        while (b.size() % 4 != 0)
            b.push_back(0);
    }
    return b;
}

// Packs each triple as 0x00RRGGBB, the form make_bmp takes for its table; one or two bytes left
// over at the end are ignored.
std::vector<std::uint32_t> palette_entries(const Bytes &palette)
{
    std::vector<std::uint32_t> entries;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        entries.push_back(static_cast<std::uint32_t>(palette[i]) << 16 |
                          static_cast<std::uint32_t>(palette[i + 1]) << 8 | palette[i + 2]);
    return entries;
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
    // fclose comes first in the test so that the file is closed even after a short write. It also
    // flushes, so a full disk may show only here.
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

// A file that can't be opened gives the same empty result as an empty one; path_exists tells them
// apart.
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

// lstat doesn't follow links, so a symbolic link whose target is gone still counts as there.
bool path_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names come in the order readdir gives them, which is not sorted.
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
    // mkdtemp makes the folder for its owner alone; a child that has given up root must be able to
    // write in it too.
    chmod(templ.c_str(), 0777);
    return templ;
}

void remove_tree(const std::string &path)
{
    struct stat st;
    // With lstat a symbolic link is unlinked itself, and the folder it points to is left alone.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken away the folder's permissions, without which its entries could be
        // neither listed nor removed.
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

// Kept at file level because an atexit handler takes no arguments.
static std::string runnable_folder;

static void remove_runnable_folder()
{
    remove_tree(runnable_folder);
}

// The copy is made on the first call and removed when the process exits. Later calls return that
// same path, whatever program they name.
std::string runnable_by_anyone(const std::string &program)
{
    static std::string copy;
    if (copy.empty()) {
        runnable_folder = make_temp_dir();
        std::atexit(remove_runnable_folder);
        // Others may enter the folder and run the copy, but no longer add or replace files, as the
        // 0777 from make_temp_dir would let them.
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
    // The child wrote through a descriptor sharing this one's offset, which therefore stands at
    // the end of the output.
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
    // The duplicate outlives fclose, and the file has no name left, so closing the descriptor is
    // all the cleaning up it needs.
    const int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}

// A negative value leaves the limit as inherited. Soft and hard limits are both set, so an
// unprivileged program cannot raise it again. Each caller passes its own exit status, which tells
// a failed setup step from the others.
static void set_limit(int resource, long long value, int fail_status)
{
    if (value < 0)
        return;
    struct rlimit lim = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (setrlimit(resource, &lim) != 0)
        _exit(fail_status);
}

// Runs in the child between fork and exec: only plain system calls here.
static void become_child(const std::string &program, const std::vector<char *> &argv,
                         const RunOptions &options, int out_fd, int err_fd, int pipe_fd)
{
    // When there is a pipe, both output and messages go into it and the two capture files stay
    // empty.
    dup2(pipe_fd >= 0 ? pipe_fd : out_fd, 1);
    dup2(pipe_fd >= 0 ? pipe_fd : err_fd, 2);
    const int in_fd =
        open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
    dup2(in_fd, 0);
    // The tool starts with the three standard descriptors and no others,
    // as from a shell, so that limits on descriptors mean what they say.
    // The tests never hold more than a few.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    // Comes after the sweep, so a test can also take away descriptors 0, 1 or 2.
    for (int fd : options.closed_fds)
        close(fd);
    // An ignored signal stays ignored across exec, and run_on_fifo ignores SIGPIPE in the parent
    // before it starts the child. The defaults are restored first, then the signals the test wants
    // ignored.
    static const int stopping[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};
    for (int sig : stopping)
        signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals)
        signal(sig, SIG_IGN);
    // stdin_path was opened before this, so it is relative to the caller's folder, while a
    // relative program path is looked up from the new one.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(200);
    set_limit(RLIMIT_FSIZE, options.file_size_limit, 201);
    set_limit(RLIMIT_AS, options.memory_limit, 202);
    set_limit(RLIMIT_NOFILE, options.open_files_limit, 205);
    // A run that dies of SIGQUIT or SIGXCPU leaves no core in the folder
    // whose every file the test compares.
    set_limit(RLIMIT_CORE, 0, 206);
    if (options.cpu_time_limit >= 0) {
        // The soft limit alone: at the hard one the kernel sends SIGKILL.
        struct rlimit lim;
        getrlimit(RLIMIT_CPU, &lim);
        lim.rlim_cur = static_cast<rlim_t>(options.cpu_time_limit);
        if (setrlimit(RLIMIT_CPU, &lim) != 0)
            _exit(207);
    }
    if (options.unprivileged && geteuid() == 0) {
        const gid_t gid = 65534;
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // The limits are set before this too, while raising a hard limit is still allowed.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
            setuid(unprivileged_uid()) != 0)
            _exit(203);
    }
    // putenv keeps the pointer rather than a copy; the strings belong to `options`, which lives on
    // in the child until exec.
    for (const std::string &e : options.env)
        putenv(const_cast<char *>(e.c_str()));
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit skips the atexit handlers, which would otherwise remove
    // the parent's runnable folder.
    _exit(204);
}

Started start_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options)
{
    std::vector<char *> argv;
    // `args` supplies argv[0] as well, as nothing adds the program's name. The pointers refer to
    // the caller's strings.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int out_fd = capture_file();
    const int err_fd = capture_file();
    int pipe_fds[2] = {-1, -1};
    if ((options.messages_to_pipe || options.pipe_reader_gone) && pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    // Closed before the fork, so no process holds a read end and the child's first write to the
    // pipe fails.
    if (options.pipe_reader_gone) {
        close(pipe_fds[0]);
        pipe_fds[0] = -1;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        become_child(program, argv, options, out_fd, err_fd, pipe_fds[1]);
    // The parent's copy of the write end would keep a reader from ever seeing end of file after
    // the child exits.
    if (pipe_fds[1] >= 0)
        close(pipe_fds[1]);
    return Started{pid, out_fd, err_fd, pipe_fds[0]};
}

RunResult finish_program(const Started &started)
{
    // Closing before the wait keeps a child blocked on a full pipe from hanging the test: its
    // write fails instead. What is still unread in the pipe is lost.
    if (started.pipe_fd >= 0)
        close(started.pipe_fd);
    int wstatus = 0;
    while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    RunResult r;
    // Adding 1000 keeps deaths by signal apart from exit statuses, which end at 255: SIGKILL gives
    // 1009.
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

// Feeds the FIFO as run_on_open_fifo and run_on_endless_fifo say.
static RunResult run_on_fifo(const std::string &path, const Bytes &bytes, const Bytes &again,
                             const std::function<Started()> &start)
{
    if (mkfifo(path.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    // A write after the reader has gone must return an error here, not kill the test process.
    void (*old_handler)(int) = signal(SIGPIPE, SIG_IGN);
    // The run must be started first, and `start` must not wait for it: opening a FIFO for writing
    // blocks until someone opens it for reading.
    const Started run = start();
    std::FILE *feed = std::fopen(path.c_str(), "wb");
    if (feed != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), feed);
        // Until the run has closed its end, when a write fails.
        if (!again.empty())
            while (std::fwrite(again.data(), 1, again.size(), feed) == again.size()) {
            }
        // Sends what stdio still buffers. The feed then stays open until the run has ended, so the
        // run sees no end of file and must finish without one.
        std::fflush(feed);
    }
    const RunResult r = finish_program(run);
    if (feed != nullptr)
        std::fclose(feed);
    // Restored only after fclose, which may try once more to write buffered bytes to the closed
    // FIFO.
    signal(SIGPIPE, old_handler);
    return r;
}

RunResult run_on_open_fifo(const std::string &path, const Bytes &bytes,
                           const std::function<Started()> &start)
{
    // An empty `again` skips the repeating loop, so `bytes` is sent just once.
    return run_on_fifo(path, bytes, Bytes(), start);
}

RunResult run_on_endless_fifo(const std::string &path, const Bytes &bytes, const Bytes &again,
                              const std::function<Started()> &start)
{
    return run_on_fifo(path, bytes, again, start);
}
