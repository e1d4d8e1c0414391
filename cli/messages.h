// messages.h - what the tool tells its user, and the exit statuses.
//
// Every failure is one line naming the file and what is wrong. All go to
// standard error but the open-failure message, which goes to standard
// output. Names are shown with their control bytes escaped ("\n",
// "\x1b").
#ifndef TOLVANE_CLI_MESSAGES_H
#define TOLVANE_CLI_MESSAGES_H

#include <string>

enum ExitStatus {
    EXIT_DONE = 0,          // the picture was converted
    EXIT_CANNOT_OPEN = 1,   // the input or the output cannot be opened
    EXIT_BAD_INPUT = 2,     // the input cannot be converted
    EXIT_IO_FAILED = 3,     // reading or writing failed part way
    EXIT_WILDCARD = 127,    // the argument holds "*" or "?"
    EXIT_USAGE = 255        // not exactly one argument
};

// A name as the messages show it: control bytes as C escapes, so that a
// hostile name can neither forge lines nor send the terminal commands.
std::string shown(const char *name);

void banner();

// "Usage: <program> filename.grp". Gives EXIT_USAGE.
int usage(const char *program);

// Gives EXIT_WILDCARD.
int wildcard_refused();

// "Input file: ..." and "Output file: ...".
void report_names(const char *input, const std::string &output);

void report_done();

// "<name> をオープンできません。" on standard output: in Shift_JIS, the
// encoding its Japanese users' consoles had, unless the reader is known to
// take any character. Gives EXIT_CANNOT_OPEN.
int cannot_open(const char *name);

// A file that cannot be opened or created because of errno `err`. Where
// the system lacked the room or the descriptors for it, a plain "cannot
// be opened" would hide what to mend: "tolvane: <name>: <what>: <reason>"
// with EXIT_IO_FAILED. Otherwise the open-failure message.
int cannot_open_for(const char *name, const char *what, int err);

// "tolvane: <name>: <reason>" on standard error. Gives `status`.
int fail(const char *name, const char *reason, int status);

// As fail, with the reason taken from errno, after `what` ("cannot read").
int fail_errno(const char *name, const char *what, int err, int status);

// "tolvane: <name>: warning: <text>" on standard error.
void warn(const char *name, const char *text);

#endif
