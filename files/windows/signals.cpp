#include "files/signals.h"
#include "files/windows/signal_cleanup.h"

#include <csignal>
#include <cstdlib>
#include <windows.h>

namespace {

// Windows cannot hold signals back: a signal that comes right as the file is
// created or renamed may leave it behind.
const wchar_t* volatile temporary_file = nullptr;
volatile bool copy_in_place = false;
volatile int status_in_place = 0;

void end_by_signal(int signal_number)
{
    if (copy_in_place) {
        std::_Exit(status_in_place);
    }
    // Windows runs this on a thread of its own, while the copy goes on: the
    // file was opened to allow its removal meanwhile, and goes when the
    // process ends.
    const wchar_t* const path = temporary_file;
    if (path != nullptr) {
        DeleteFileW(path);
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

}  // namespace

void take_over_signals()
{
    take_over(SIGINT);
    take_over(SIGBREAK);
    take_over(SIGTERM);
}

void remove_on_signal(const wchar_t* path)
{
    temporary_file = path;
}

void hold_signals() {}

bool signal_held()
{
    return false;
}

void release_signals() {}

void end_signals_with(int status)
{
    status_in_place = status;
    copy_in_place = true;
}
