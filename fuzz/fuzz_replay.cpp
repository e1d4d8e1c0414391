// fuzz_replay.cpp - a main for a fuzz target without libFuzzer: each file
// named, and each file in each folder named, goes once through the
// target's own checks, so that every build tries again the inputs that
// once broke a target. Built with each fuzz_*.cpp in the normal build; a
// broken invariant aborts the run, after the name of the file it was
// given.
//
//   fuzz_replay_png FILE_OR_FOLDER ...
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// fuzz_png's mutator calls into libFuzzer; a replay never mutates.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *, std::size_t size, std::size_t)
{
    return size;
}

static bool fail(const std::string &path, const char *what)
{
    std::fprintf(stderr, "fuzz_replay: %s: %s: %s\n", path.c_str(), what, std::strerror(errno));
    return false;
}

// The whole of the file at `path`.
static bool read_whole(const std::string &path, std::vector<std::uint8_t> &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return fail(path, "cannot open");
    bytes.clear();
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok || fail(path, "cannot read");
}

// The files that `path` names: itself, or those of its folder in name
// order, but those whose name begins with a dot (a placeholder that keeps
// an empty folder in git).
static bool list_inputs(const std::string &path, std::vector<std::string> &inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return fail(path, "cannot find");
    if (!S_ISDIR(st.st_mode)) {
        inputs.push_back(path);
        return true;
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return fail(path, "cannot open the folder");
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        inputs.push_back(path + "/" + name);
    return true;
}

int main(int argc, char **argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
        if (!list_inputs(argv[i], inputs))
            return 1;
    std::vector<std::uint8_t> bytes;
    // libFuzzer hands an empty input over at an address all the same.
    static const std::uint8_t empty = 0;
    for (const std::string &input : inputs) {
        if (!read_whole(input, bytes))
            return 1;
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
    }
    std::printf("%zu inputs kept every invariant\n", inputs.size());
    return 0;
}
