// links.h - where writing through a symbolic link lands, on POSIX systems:
// the tool's output and the GIMP plug-in's export both put a new file
// there, beside the link's target, and leave the link as it was.
#ifndef TOLVANE_FORMATS_LINKS_H
#define TOLVANE_FORMATS_LINKS_H

#include <string>

// The chain of links from `name` followed to its end, each read against its
// own folder as the system reads it: a file, something else that is no
// link, or for a link to nothing the name that writing would create. The
// name itself when it is no link. False, with errno set, for a chain that
// loops, that cannot be read, or that passes through a folder that cannot
// be searched.
bool follow_links(const std::string &name, std::string &target);

#endif
