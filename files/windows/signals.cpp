// The console's events end a run on Windows: Ctrl-C, Ctrl-Break, closing the
// console window, logoff and shutdown. Windows calls the handler on a thread
// of its own while the copy goes on; holding the signals is holding a lock
// that the handler takes before it acts, so that it never sees a file that
// is half created or half renamed.
#include "files/signals.h"
#include "files/windows/signal_cleanup.h"

#include <windows.h>

namespace {

SRWLOCK held = SRWLOCK_INIT;
volatile LONG event_came = 0;
const wchar_t* volatile temporary_file = nullptr;

// The status a shell on Linux reports for the signal nearest to each event:
// SIGINT, SIGQUIT (Ctrl-\), SIGHUP (the terminal has gone), SIGTERM.
UINT status_of(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return 130;
    case CTRL_BREAK_EVENT:
        return 131;
    case CTRL_CLOSE_EVENT:
        return 129;
    default:
        return 143;
    }
}

BOOL WINAPI end_by_event(DWORD event)
{
    InterlockedExchange(&event_came, 1);
    // Once the copy is in place this waits until the process ends: the run
    // ends with its own status (closing the window, logoff and shutdown end
    // it a few seconds later at the latest).
    AcquireSRWLockExclusive(&held);
    // The copy's file was opened to allow its removal meanwhile, and goes
    // when the process ends. The console was not changed, so nothing of it
    // needs putting back. The process ends at once, without the C runtime's
    // exit, which could wait for a stream that the copy's thread holds.
    const wchar_t* const path = temporary_file;
    if (path != nullptr) {
        DeleteFileW(path);
    }
    TerminateProcess(GetCurrentProcess(), status_of(event));
    return TRUE;
}

}  // namespace

void take_over_signals()
{
    // A process started with Ctrl-C ignored is not called for it.
    SetConsoleCtrlHandler(end_by_event, TRUE);
}

void remove_on_signal(const wchar_t* path)
{
    temporary_file = path;
}

void hold_signals()
{
    AcquireSRWLockExclusive(&held);
}

bool signal_held()
{
    return event_came != 0;
}

void release_signals()
{
    ReleaseSRWLockExclusive(&held);
}

// The lock stays taken.
void hold_signals_to_the_end() {}
