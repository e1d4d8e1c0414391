// folders.h - the folders above the picture's own in which its setting is
// looked for, and whose files there count. One implementation for POSIX
// systems, one for Windows.
//
// A setting at a game's top folder serves every picture below it. But a
// file in a folder above the picture's is one the user may never have
// seen, so only one that the user, or the system's administrator, could
// have put there counts, and the search goes no higher than the folders
// that only they may write:
//
// - the folders are those of the picture's absolute path as given, each
//   found from its name, never by opening ".." (which goes wherever a link
//   led): the folders above a link are those of the link's name;
// - it stops at a folder that others may write (a sticky /tmp too, where
//   anyone may create a name the user does not have yet), and at a change
//   of file system or volume;
// - on Windows it stops below a volume's root folder, where any user may
//   create a file (C:\tolvane.ini); a POSIX walk ends at the root, which
//   only root may write.
#ifndef TOLVANE_WAYBACK_FOLDERS_H
#define TOLVANE_WAYBACK_FOLDERS_H

#include <cstdint>
#include <cstdio>
#include <string>

// Where the walk up from the picture's folder has come.
struct FolderWalk {
    std::string folder;     // absolute, with its last separator
    std::uint64_t volume;   // its file system's device; on Windows its volume's serial number
    bool at_root;           // the root (found by its device and inode): nothing lies above it
};

// Starts at the folder that `input_path` lies in, named by the picture's
// absolute path. false when that folder cannot be looked at.
bool start_walk(const char *input_path, FolderWalk &walk);

// Goes up to the folder above. false where the search stops instead: at
// the root already, at a folder that others may write or that cannot be
// looked at, on another file system or volume, and on Windows at a
// volume's root folder.
bool walk_up(FolderWalk &walk);

// Whether the open file belongs to the user running the tool or to the
// system (root; on Windows Administrators or SYSTEM). Where not, `why`
// says whose it is, as a warning shows it.
bool owned_by_user(std::FILE *file, std::string &why);

#endif
