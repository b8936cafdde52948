#include "tool/signals.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Read by the signal handler, and set only while the ending signals are held
// back, so that the handler never sees a file that does not exist yet or any
// more. Windows cannot hold them back: there a signal that comes right then
// may leave the file behind.
const char* volatile temporary_file = nullptr;

#ifdef _WIN32

void end_by_signal(int signal_number)
{
    // Windows runs this on a thread of its own, while the copy goes on: the
    // file was opened to allow its removal meanwhile, and goes when the
    // process ends.
    const char* const path = temporary_file;
    if (path != nullptr) {
        DeleteFileA(path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void take_over(int signal_number)
{
    if (std::signal(signal_number, end_by_signal) == SIG_IGN) {
        std::signal(signal_number, SIG_IGN);
    }
}

#else

sigset_t ending_signals;
sigset_t mask_before_hold;

void end_by_signal(int signal_number)
{
    const char* const path = temporary_file;
    if (path != nullptr) {
        unlink(path);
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
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) {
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

#endif

}  // namespace

#ifdef _WIN32

void take_over_signals()
{
    take_over(SIGINT);
    take_over(SIGBREAK);
    take_over(SIGTERM);
}

void remove_on_signal(const char* path)
{
    temporary_file = path;
}

void hold_signals() {}

bool signal_held()
{
    return false;
}

void release_signals() {}

#else

void take_over_signals()
{
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
    sigemptyset(&ending_signals);
    sigaddset(&ending_signals, SIGINT);
    sigaddset(&ending_signals, SIGTERM);
    sigaddset(&ending_signals, SIGHUP);
    take_over(SIGINT);
    take_over(SIGTERM);
    take_over(SIGHUP);
}

void remove_on_signal(const char* path)
{
    temporary_file = path;
}

void hold_signals()
{
    sigprocmask(SIG_BLOCK, &ending_signals, &mask_before_hold);
}

bool signal_held()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

void release_signals()
{
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

#endif
