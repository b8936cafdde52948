#include "files/signals.h"
#include "files/posix/signal_cleanup.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read by the handler; set only while the ending signals are held.
volatile int removal_folder = -1;
const char* volatile removal_name = nullptr;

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
    if (removal_folder >= 0) {
        unlinkat(removal_folder, removal_name, 0);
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

void remove_on_signal(int folder, const char* name)
{
    removal_folder = folder;
    removal_name = name;
}

void hold_signals()
{
    sigprocmask(SIG_BLOCK, &ending_signals, &mask_before_hold);
}

bool signal_held()
{
    // A signal that the caller had blocked before is not one held here: it
    // would not end the run once released.
    sigset_t pending;
    sigpending(&pending);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&ending_signals, signal_number) == 1 && sigismember(&pending, signal_number) == 1 &&
            sigismember(&mask_before_hold, signal_number) == 0) {
            return true;
        }
    }
    return false;
}

void release_signals()
{
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void hold_signals_to_the_end() {}
