// support.h - what the tests share: GRP pictures made on the spot, an
// independent model of the BMP they must become, files, and running the
// built tool as a child process.
#ifndef TOLVANE_TESTS_SUPPORT_H
#define TOLVANE_TESTS_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// A palette whose red, green and blue all differ and change at a different
// rate, so a swap of any two channels or a shifted entry shows.
Bytes test_palette();

// Pixels with no symmetry: no row or column repeats another.
Bytes test_pixels(std::int32_t width, std::int32_t height);

// A GRP file: five lead bytes of `lead`, the palette, width and height, then
// `pixels` as given (shorter or longer than width * height if the test wants).
Bytes make_grp(std::int32_t width, std::int32_t height, const Bytes &palette,
               const Bytes &pixels, unsigned char lead = 0);

// The BMP that the picture must give, built here from the BMP layout alone;
// pixels missing at the end count as index 0.
Bytes expected_bmp(std::int32_t width, std::int32_t height, const Bytes &palette,
                   const Bytes &pixels);

// A BMP as editors save them, made from its fields; every field can be
// set to something a writer might get wrong.
struct BmpFields {
    std::uint32_t header_size = 40;    // 12 writes the OS/2 core header
    std::int32_t width = 0;
    std::int32_t height = 0;           // negative for top-down rows
    std::uint16_t planes = 1;
    std::uint16_t bits = 8;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> table;  // 0x00RRGGBB entries as written
    std::vector<std::uint32_t> masks;  // red, green, blue[, alpha]
    std::uint32_t gap = 0;             // bytes between table and pixels
    long long pixel_offset = -1;       // -1: just after table and gap
    Bytes pixels;                      // the pixel data as stored
};
Bytes make_bmp(const BmpFields &bmp);

// The fields of test_pixels(5, 3) as an 8-bit BMP with test_palette()'s
// 256 entries, bottom row first.
BmpFields test_bmp_fields();

// Rows of indices (one a byte, top row first) packed at 1, 4 or 8 bits per
// pixel and padded, bottom row first unless top_down.
Bytes pack_indices(const Bytes &indices, std::int32_t width, std::int32_t height, unsigned bits,
                   bool top_down = false);

// Rows of 0x00RRGGBB colours (top row first) stored at 24 bits, or at 32
// bits with `top_byte` in each pixel's last byte; bottom row first.
Bytes pack_colours(const std::vector<std::uint32_t> &colours, std::int32_t width,
                   std::int32_t height, unsigned bits, unsigned char top_byte = 0);

// Rows of 16-bit pixel values (top row first) stored as little-endian
// words and padded; bottom row first unless top_down.
Bytes pack_words(const std::vector<std::uint16_t> &values, std::int32_t width,
                 std::int32_t height, bool top_down = false);

// The palette of test_palette() as 0x00RRGGBB entries.
std::vector<std::uint32_t> palette_entries(const Bytes &palette);

Bytes operator+(Bytes a, const Bytes &b);
Bytes text_bytes(const std::string &s);

void write_file(const std::string &path, const Bytes &bytes);
Bytes read_file(const std::string &path);
bool path_exists(const std::string &path);
std::vector<std::string> list_dir(const std::string &path);

// A new empty folder under the system's temporary folder, open to every
// user so an unprivileged child can work in it; removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &path);

struct RunOptions {
    std::string cwd;                // folder the tool runs in
    long long file_size_limit = -1; // RLIMIT_FSIZE in bytes, -1 for none
    long long memory_limit = -1;    // RLIMIT_AS in bytes, -1 for none
    long long open_files_limit = -1;// RLIMIT_NOFILE, -1 for none
    long long cpu_time_limit = -1;  // RLIMIT_CPU's soft limit in seconds, -1 for none
    bool unprivileged = false;      // as root: run as the user nobody
    std::vector<std::string> env;   // NAME=VALUE added to the environment
    std::vector<int> closed_fds;    // standard descriptors closed, as by ">&-"
    std::vector<int> ignored_signals;  // ignored from the start, as under nohup
    // Standard output and error both into one pipe, as "2>&1 |", whose read
    // end the test holds (Started::pipe_fd) and may close to go away...
    bool messages_to_pipe = false;
    // ...or has closed before the run starts, as a "| head" that has quit.
    bool pipe_reader_gone = false;
    std::string stdin_path;         // standard input, /dev/null when empty
    std::vector<std::string> wrapper;  // a program the tool runs under, with its arguments
};

struct RunResult {
    int status;  // exit status, or 1000 + signal number
    std::string out;
    std::string err;
};

// A copy of `program` that any user may run, in a folder of its own: the
// build folder may lie where an unprivileged user cannot reach.
std::string runnable_by_anyone(const std::string &program);

// Starts `program` with `args` (the first is argv[0]); finish_program waits
// for it and collects its exit status and both output streams.
struct Started {
    int pid;
    int out_fd;
    int err_fd;
    int pipe_fd;  // the read end of messages_to_pipe, or -1
};
Started start_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options);
RunResult finish_program(const Started &started);

// Runs `program` with `args` (the first is argv[0]) and collects its exit
// status and both output streams.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options);

// Makes a FIFO at `path`, runs what `start` starts (a run reading it), and
// feeds it `bytes` and then holds it open until the run has ended: a run
// that read on to the pipe's end would never finish. The run may be gone
// before the last of the feed is written, which then meets a closed pipe.
RunResult run_on_open_fifo(const std::string &path, const Bytes &bytes,
                           const std::function<Started()> &start);

// The same, with `again` fed after `bytes` over and over for as long as
// the run reads on: a feed that never ends. A run that does not stop
// reading it of itself must be ended by its options (a timeout).
RunResult run_on_endless_fifo(const std::string &path, const Bytes &bytes, const Bytes &again,
                              const std::function<Started()> &start);

#endif
