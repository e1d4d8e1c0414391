// setting.cpp - finding and reading tolvane.ini, for the tool and the
// plug-ins alike.
#include "wayback/setting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/stream.h"
#include "wayback/folders.h"
#include "wayback/open.h"
#include "wayback/texts.h"

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Text from the file, as a message may show it, in quotes: printable
// ASCII as it stands, and no more than 40 bytes of it.
static std::string quoted(const char *text, std::size_t n)
{
    return "\"" + escaped(text, n < 40 ? n : 40, ESCAPE_ALL_BUT_PRINTABLE) +
           (n > 40 ? "...\"" : "\"");
}

// One line, its line end taken off: gives nullptr, or why it is refused.
// setting.line is the line that set the key already, or 0.
static const char *parse_line(const char *line, std::size_t n, unsigned number,
                              Setting &setting, char *reason, std::size_t reason_size)
{
    std::size_t start = 0;
    while (start < n && is_blank(line[start]))
        ++start;
    while (n > start && is_blank(line[n - 1]))
        --n;
    if (start == n || line[start] == '#' || line[start] == ';')
        return nullptr;
    const char *equals = static_cast<const char *>(std::memchr(line + start, '=', n - start));
    if (equals == nullptr) {
        std::snprintf(reason, reason_size,
                      "line %u: %s is no setting; a setting is a line such as "
                      "\"unmatched = nearest\"",
                      number, quoted(line + start, n - start).c_str());
        return reason;
    }
    std::size_t key_end = static_cast<std::size_t>(equals - line);
    while (key_end > start && is_blank(line[key_end - 1]))
        --key_end;
    std::size_t value = static_cast<std::size_t>(equals - line) + 1;
    while (value < n && is_blank(line[value]))
        ++value;
    const std::string key(line + start, key_end - start);
    const std::string v(line + value, n - value);
    if (key != "unmatched") {
        std::snprintf(reason, reason_size,
                      "line %u: %s is no key of this converter's; its one setting is "
                      "\"unmatched = refuse\" or \"unmatched = nearest\"",
                      number, quoted(key.data(), key.size()).c_str());
        return reason;
    }
    if (v != "refuse" && v != "nearest") {
        std::snprintf(reason, reason_size,
                      "line %u: unmatched is %s; it is \"refuse\" or \"nearest\"", number,
                      quoted(v.data(), v.size()).c_str());
        return reason;
    }
    if (setting.line != 0) {
        std::snprintf(reason, reason_size, "line %u: unmatched is set again, after line %u",
                      number, setting.line);
        return reason;
    }
    setting.line = number;
    setting.unmatched = v == "nearest" ? UNMATCHED_NEAREST : UNMATCHED_REFUSE;
    return nullptr;
}

const char *parse_setting(const char *text, std::size_t n, Setting &setting, char *reason,
                          std::size_t reason_size)
{
    static const char BOM[] = "\xEF\xBB\xBF";
    std::size_t at = n >= 3 && std::memcmp(text, BOM, 3) == 0 ? 3 : 0;
    setting.unmatched = UNMATCHED_REFUSE;
    setting.line = 0;
    for (unsigned number = 1; at < n; ++number) {
        const char *end = static_cast<const char *>(std::memchr(text + at, '\n', n - at));
        std::size_t length = (end != nullptr ? static_cast<std::size_t>(end - text) : n) - at;
        const std::size_t next = at + length + 1;
        if (length > 0 && text[at + length - 1] == '\r')
            --length;
        if (parse_line(text + at, length, number, setting, reason, reason_size) != nullptr)
            return reason;
        at = next;
    }
    return nullptr;
}

// Reads the open setting file `name` into the setting, and says in a note
// what the run takes from it. Gives the refusal, or not_refused().
static Refusal take_setting(const char *input_path, std::FILE *file, const char *name,
                            Setting &setting, std::vector<Said> &said)
{
    char text[SETTING_MAX_BYTES + 1];
    errno = 0;
    const std::size_t n = std::fread(text, 1, sizeof text, file);
    const bool failed = std::ferror(file) != 0;
    const int err = failed_errno();
    std::fclose(file);
    if (failed)
        return refused_errno(REFUSED_IO_FAILED, name, "cannot read", err);
    char reason[200];
    if (n > SETTING_MAX_BYTES) {
        std::snprintf(reason, sizeof reason,
                      "not a setting file: it is larger than %zu bytes", SETTING_MAX_BYTES);
        return refused(REFUSED_BAD_INPUT, name, reason);
    }
    if (parse_setting(text, n, setting, reason, sizeof reason) != nullptr)
        return refused(REFUSED_BAD_INPUT, name, reason);
    const std::string line = setting_line(setting.unmatched);
    if (setting.line == 0)
        said.push_back({false, input_path,
                        shown(name) + " sets nothing, so the default " + line + " stands"});
    else
        said.push_back({false, input_path, "takes " + line + " from " + shown(name)});
    return not_refused();
}

static const char LINK_TO_NOTHING[] = "it is a link to nothing";

static void warn_passed_over(const char *input_path, const std::string &name,
                             const std::string &why, std::vector<Said> &said)
{
    said.push_back({true, input_path, shown(name.c_str()) + " is passed over: " + why});
}

// Opens the setting file `name` in a folder above the picture's where it
// is one that counts: a regular file that can be read, the user's own or
// the system's. Anything else under the name is passed over, with a
// warning that names it. nullptr where it does not count.
static std::FILE *open_above(const char *input_path, const std::string &name,
                             std::vector<Said> &said)
{
    bool not_regular = false;
    errno = 0;
    std::FILE *file = open_regular_file(name.c_str(), &not_regular);
    const int err = failed_errno();
    std::string why;
    if (file != nullptr && owned_by_user(file, why))
        return file;
    if (file != nullptr)
        std::fclose(file);
    else if (not_regular)
        why = "it is no regular file";
    else if (err == ENOENT && !name_exists(name))
        return nullptr;
    else if (err == ENOENT)
        why = LINK_TO_NOTHING;
    else
        why = std::string("it cannot be read: ") + std::strerror(err);
    warn_passed_over(input_path, name, why, said);
    return nullptr;
}

// The nearest setting file in the folders above the picture's, as far as
// they count.
static Refusal read_setting_above(const char *input_path, Setting &setting,
                                  std::vector<Said> &said)
{
    FolderWalk walk;
    if (!start_walk(input_path, walk))
        return not_refused();
    while (walk_up(walk)) {
        const std::string name = walk.folder + SETTING_NAME;
        std::FILE *file = open_above(input_path, name, said);
        if (file != nullptr) {
            setting.path = name;
            return take_setting(input_path, file, name.c_str(), setting, said);
        }
    }
    return not_refused();
}

Refusal find_setting(const char *input_path, Setting &setting, std::vector<Said> &said)
{
    setting.path = folder_of(input_path) + SETTING_NAME;
    setting.unmatched = UNMATCHED_REFUSE;
    setting.line = 0;
    const char *name = setting.path.c_str();
    bool not_regular = false;
    errno = 0;
    std::FILE *file = open_regular_file(name, &not_regular);
    const int err = failed_errno();
    if (file != nullptr)
        return take_setting(input_path, file, name, setting, said);
    if (not_regular)
        return refused(REFUSED_BAD_INPUT, name, "not a setting file: it is no regular file");
    if (err != ENOENT)
        return refused_errno(REFUSED_BAD_INPUT, name, "cannot read", err);
    if (name_exists(setting.path))
        warn_passed_over(input_path, setting.path, LINK_TO_NOTHING, said);
    return read_setting_above(input_path, setting, said);
}
