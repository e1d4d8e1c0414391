// template.cpp - finding and reading the GRP that the way back replaces.
//
// Its palette is used whenever it can show the picture exactly, and its
// first five bytes and whatever followed its pixels are carried over, as
// nobody knows what they mean. A file there that cannot be read is refused
// rather than replaced without what it held.
#include "wayback/template.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "wayback/letter_case.h"
#include "wayback/open.h"
#include "formats/grp_read.h"

// The names of `name` with its three-letter extension in each other letter
// case, "P.grp" to "P.GRp" for "P.GRP", in the order they were always
// tried.
static std::vector<std::string> extension_cases(const std::string &name)
{
    std::vector<std::string> names;
    if (name.size() < 3)
        return names;
    for (unsigned lower = 1; lower < 8; ++lower) {
        std::string other = name;
        for (unsigned i = 0; i < 3; ++i)
            if (lower & (1u << i))
                other[other.size() - 3 + i] = static_cast<char>(other[other.size() - 3 + i] - 'A' + 'a');
        names.push_back(other);
    }
    return names;
}

// Whether the bytes are ASCII or UTF-8 throughout: only then is every
// byte below 0x80 a character of its own. In Shift_JIS the second byte of
// a character may be an ASCII letter, which must not fold.
static bool is_utf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3
                                       : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4))
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        const unsigned char next = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) ||
            (c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))
            return false;
        i += n;
    }
    return true;
}

// The files of the folder whose names are `name`'s in another letter case:
// the whole name where both are ASCII or UTF-8, its extension alone where
// they are not. Those that differ only in the case of the extension come
// first, in the order they were always tried, then the rest by name.
static std::vector<std::string> other_cases(const std::string &name)
{
    const std::string folder = folder_of(name);
    const std::string base = name.substr(folder.size());
    const std::size_t from = base.size() >= 3 ? base.size() - 3 : 0;
    const bool base_utf8 = is_utf8(base);
    std::vector<std::string> found;
    for (const std::string &entry : folder_names(folder)) {
        const bool whole = base_utf8 && is_utf8(entry);
        if (entry != base && same_but_case(entry, base, whole ? 0 : from))
            found.push_back(folder + entry);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const std::string &other : extension_cases(name))
        if (std::find(found.begin(), found.end(), other) != found.end())
            names.push_back(other);
    for (const std::string &other : found)
        if (std::find(names.begin(), names.end(), other) == names.end())
            names.push_back(other);
    return names;
}

// Reads the template's header from `stream`, open on a regular file. Gives
// not_refused(), with tpl.grp set when the file is a GRP and tpl.not_grp
// when it is not, or the refusal.
static Refusal read_template(std::FILE *stream, Template &tpl)
{
    const long long length = stream_length(stream);
    std::size_t got = 0;
    errno = 0;
    if (length >= 0 && seek_to(stream, 0, SEEK_SET))
        got = std::fread(tpl.grp.header, 1, GRP_HEADER_SIZE, stream);
    if (std::ferror(stream)) {
        const int err = failed_errno();
        std::fclose(stream);
        return refused_errno(REFUSED_IO_FAILED, tpl.name, "cannot read", err);
    }
    tpl.grp.size = read_dimensions(tpl.grp.header);
    if (length < 0 || !succeeded(check_grp_header(got, tpl.grp.size))) {
        std::fclose(stream);
        tpl.not_grp = true;
        return not_refused();
    }
    tpl.grp.present = true;
    tpl.grp.source = file_source(stream, static_cast<std::uint64_t>(length));
    read_palette(tpl.grp.header, tpl.grp.palette);
    return not_refused();
}

// Opens the candidate `name` for the template, as tpl.name. Gives
// not_refused() with tpl.grp set, or with *missing when there is no such
// file, or with *not_regular when it is there but no regular file; or the
// refusal. A file that cannot be opened is
// refused rather than replaced without what it held, and one the system
// lacks the descriptors or the memory for says so.
static Refusal open_candidate(const std::string &name, Template &tpl, bool *missing,
                              bool *not_regular)
{
    tpl.name = name;
    errno = 0;
    std::FILE *stream = open_regular_file(name.c_str(), not_regular);
    *missing = stream == nullptr && !*not_regular && errno == ENOENT;
    if (stream != nullptr)
        return read_template(stream, tpl);
    if (*missing || *not_regular)
        return not_refused();
    return open_refused(name, "cannot read", errno);
}

// Where letter case counts and there is no GRP under the output's name,
// the GRP the BMP was made from may differ from it in letter case
// ("title.grp" gave "title.BMP", which gives "title.GRP"): that one is the
// template then. One that is no regular file, a folder or a FIFO, is no
// template, and is left alone; a link to nothing is passed over.
Refusal open_template(const std::string &name, Template &tpl)
{
    tpl.grp = no_grp_template();
    tpl.not_grp = false;
    tpl.passed_over.clear();
    bool missing = false;
    bool not_regular = false;
    Refusal refusal = open_candidate(name, tpl, &missing, &not_regular);
    // The output's name was taken for a regular file or none; it has
    // become something else since.
    if (refusal.kind == NOT_REFUSED && not_regular)
        return refused(REFUSED_CANNOT_OPEN, name, std::string());
    if (refusal.kind != NOT_REFUSED || !missing || names_ignore_case(name))
        return refusal;
    for (const std::string &other : other_cases(name)) {
        refusal = open_candidate(other, tpl, &missing, &not_regular);
        if (refusal.kind != NOT_REFUSED || !missing) {
            tpl.not_grp = tpl.not_grp || not_regular;
            return refusal;
        }
        if (is_dangling_link(other))
            tpl.passed_over.push_back(other);
    }
    tpl.name = name;
    return not_refused();
}

// Whether `name` is a regular file holding a GRP of `size`.
static bool is_grp_of_size(const std::string &name, Dimensions size)
{
    bool not_regular = false;
    std::FILE *stream = open_regular_file(name.c_str(), &not_regular);
    if (stream == nullptr)
        return false;
    unsigned char header[GRP_HEADER_SIZE];
    const std::size_t got = std::fread(header, 1, sizeof header, stream);
    std::fclose(stream);
    const Dimensions found = read_dimensions(header);
    return got == GRP_HEADER_SIZE && succeeded(check_grp_header(got, found)) &&
           found.width == size.width && found.height == size.height;
}

// A game that ships "title.grp" reads that name: the edited picture must
// replace it, not land beside it as "title.GRP". Only where nothing has the
// output's own name and just one file has its name in another letter case,
// a GRP of the picture's size: two of them, or one of another size, leave
// the choice to the user, and the output keeps its name. A link to nothing
// is no such file.
std::string way_back_output(const std::string &name, Dimensions size)
{
    if (names_ignore_case(name) || name_exists(name))
        return name;
    std::string found;
    for (const std::string &other : other_cases(name)) {
        if (is_dangling_link(other))
            continue;
        if (!found.empty())
            return name;
        found = other;
    }
    return !found.empty() && is_grp_of_size(found, size) ? found : name;
}

void close_template(Template &tpl)
{
    if (tpl.grp.source.stream != nullptr)
        std::fclose(tpl.grp.source.stream);
    tpl.grp = no_grp_template();
}
