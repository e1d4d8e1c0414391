// console_posix.cpp - the standard streams and their text, on POSIX
// systems.
#include "cli/console.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

bool secure_standard_streams()
{
    // A closed one would hand its number to the next file opened, the
    // temporary file, and the messages would be written into the BMP.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd) {
            if (null_fd >= 0)
                close(null_fd);
            return false;
        }
    }
    // A reader of the messages that has gone away, as after "| head",
    // makes a message fail to show; it must not kill the run with its
    // temporary file still there. The conversion decides the status.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void put_text(std::FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// Asked only when a message needs it, so a run that succeeds never pays for
// reading the locale.
bool shows_unicode(std::FILE *)
{
    if (std::setlocale(LC_CTYPE, "") == nullptr)
        return false;
    const char *codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}
