// signals_posix.cpp - removing the temporary file of a run that a signal
// stops, on POSIX systems.
#include "cli/signals.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

// The temporary file of the run in progress, for the signal handler: a run
// stopped by Ctrl-C or a kill it can catch leaves no temporary file behind
// either. SIGKILL and a power loss cannot be caught; they may leave one.
static char *volatile pending_temp = nullptr;
// A backup being copied, which a signal would leave part made.
static char *volatile pending_backup = nullptr;

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp != nullptr)
        unlink(pending_temp);
    if (pending_backup != nullptr)
        unlink(pending_backup);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Every signal that ends a process by default and can be caught, but for
// SIGPIPE (ignored from the start) and SIGXFSZ (ignored once the temporary
// file is made): Ctrl-C, kill, a hang-up, the timers, user signals and
// CPU-time limit that a batch's supervisor may send, a power failure's
// warning, and the real-time signals. The run removes its temporary file,
// then dies of the same signal, so that its caller sees what ended it.
// SIGSEGV, SIGBUS, SIGFPE and SIGILL are left alone: they tell of a fault
// in the run itself, whose report (a core, or a sanitizer's) matters more.
static const int stopping[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
    SIGPROF, SIGXCPU, SIGABRT, SIGSYS,  SIGTRAP,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

// The stopping signals: those above, and the real-time ones, whose
// numbers are known only at run time.
static sigset_t stopping_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stopping)
        sigaddset(&set, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

sigset_t hold_stopping_signals()
{
    const sigset_t set = stopping_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

void restore_signals(const sigset_t &old)
{
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void guard_temp(const std::string &temp)
{
    pending_temp = strdup(temp.c_str());
    const sigset_t set = stopping_signals();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&set, sig) != 1)
            continue;
        // A signal the run was started with ignored, as under nohup, stays
        // ignored: the caller asked for the run to outlive it.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_pending_temp;
        sigaction(sig, &action, nullptr);
    }
    // Past a file-size limit, a write should fail and be reported, not kill
    // the run with the temporary file still there.
    signal(SIGXFSZ, SIG_IGN);
}

void forget_temp()
{
    char *temp = pending_temp;
    pending_temp = nullptr;
    std::free(temp);
}

void guard_backup(const std::string &backup)
{
    pending_backup = strdup(backup.c_str());
}

void forget_backup()
{
    char *backup = pending_backup;
    pending_backup = nullptr;
    std::free(backup);
}
