// setting.h - tolvane.ini, the one setting of the way back, read from the
// picture's folder or the nearest folder above it that has one.
//
// The tool takes one argument and no options, so that a batch line and a
// picture dropped onto tolvane.exe work alike; a choice that belongs to a
// game's folder rather than to one run lives in a file there:
//
//   # how colours the template's palette lacks are taken
//   unmatched = nearest
//
// One "key = value" a line, spaces around "=" allowed; blank lines and
// lines that begin with "#" or ";" are passed over; a UTF-8 byte order mark
// and CR LF line ends, as Notepad writes them, are taken. Keys and values
// are lower case. Anything else is refused, naming the line, rather than
// read as something the user did not mean.
//
// One file at a game's top folder serves all its pictures: where the
// picture's folder has none, the folders above it are searched (see
// folders.h for how far), and the nearest file found is the setting,
// alone. One that sets nothing is a setting too, of the default.
#ifndef TOLVANE_WAYBACK_SETTING_H
#define TOLVANE_WAYBACK_SETTING_H

#include <cstddef>
#include <string>
#include <vector>

#include "wayback/texts.h"

struct Setting {
    // The file read; where there is none, where one would be read first,
    // in the picture's folder.
    std::string path;
    UnmatchedMode unmatched;  // UNMATCHED_REFUSE unless the file says otherwise
    unsigned line;            // the line that sets it, or 0
};

// The file is small by nature; a large one is no setting of ours.
const std::size_t SETTING_MAX_BYTES = 4096;

const char SETTING_NAME[] = "tolvane.ini";

// Finds and reads the setting of the picture `input_path` (or of the GRP
// a plug-in exports under that name), and names the file in a note in
// `said` when there is one; each file passed over on the way is named in a
// warning there before it. Gives the one refusal, or not_refused().
Refusal find_setting(const char *input_path, Setting &setting, std::vector<Said> &said);

// Reads `n` bytes of the file's text into the setting. Gives nullptr, or
// why they are refused ("line 3: ..."), written into `reason`.
const char *parse_setting(const char *text, std::size_t n, Setting &setting, char *reason,
                          std::size_t reason_size);

#endif
