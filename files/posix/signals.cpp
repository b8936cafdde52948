#include "files/signals.h"
#include "files/posix/signal_cleanup.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct removal {
    int folder;
    const char* name;
};

// Read by the handler; set only while the ending signals are held.
volatile removal removals[2] = {{-1, nullptr}, {-1, nullptr}};
volatile sig_atomic_t copy_in_place = 0;
volatile sig_atomic_t status_in_place = 0;

// Every signal whose default action ends the process and that a handler can
// still act on. SIGSEGV, SIGBUS, SIGFPE and SIGILL are left to their default
// (and to the sanitizers' reports): a run that crashes may leave a file.
constexpr int ending_signal_numbers[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
    SIGPROF, SIGXCPU, SIGABRT, SIGTRAP, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT,
};

sigset_t ending_signals;
sigset_t mask_before_hold;

void end_by_signal(int signal_number)
{
    if (copy_in_place != 0) {
        _exit(status_in_place);
    }
    for (const volatile removal& file : removals) {
        if (file.folder >= 0) {
            unlinkat(file.folder, file.name, 0);
        }
    }
    // Raised again with the default action, the signal ends the process as
    // soon as this handler returns and unblocks it, and the caller sees the
    // signal, not an exit status.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

void take_over(int signal_number)
{
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction ending {};
    ending.sa_handler = end_by_signal;
    // One handler at a time: a second signal waits until the first has
    // ended the process.
    ending.sa_mask = ending_signals;
    sigaction(signal_number, &ending, nullptr);
}

void ignore(int signal_number)
{
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigaction(signal_number, &ignored, nullptr);
}

}  // namespace

void take_over_signals()
{
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
    sigemptyset(&ending_signals);
    for (const int signal_number : ending_signal_numbers) {
        sigaddset(&ending_signals, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(&ending_signals, signal_number);
    }
    for (const int signal_number : ending_signal_numbers) {
        take_over(signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        take_over(signal_number);
    }
}

void remove_on_signal(removal_slot slot, int folder, const char* name)
{
    volatile removal& file = removals[static_cast<int>(slot)];
    file.folder = folder;
    file.name = name;
}

void hold_signals()
{
    sigprocmask(SIG_BLOCK, &ending_signals, &mask_before_hold);
}

bool signal_held()
{
    sigset_t pending;
    sigpending(&pending);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&ending_signals, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
            return true;
        }
    }
    return false;
}

void release_signals()
{
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void end_signals_with(int status)
{
    status_in_place = status;
    copy_in_place = 1;
}
