#include "tool/console.h"

#include "record_stream/duplicate_rec17.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

int console_error = 0;
#ifdef _WIN32
// The console's output code page before the run; 0 while it is unchanged.
UINT saved_code_page = 0;
#endif

void note_failure()
{
    console_failed(errno != 0 ? errno : EIO);
}

}  // namespace

void begin_console()
{
#ifdef _WIN32
    // A text-mode stream would turn each "\r\n" into "\r\r\n". The lines on
    // standard error carry their own CR LF too.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The names are UTF-8 bytes, as on Linux; a console shows them as such
    // only with its output code page set to UTF-8.
    if (_isatty(_fileno(stdout)) != 0) {
        saved_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
#endif
}

void end_console()
{
#ifdef _WIN32
    if (saved_code_page != 0) {
        std::fflush(stdout);
        SetConsoleOutputCP(saved_code_page);
    }
#endif
}

void write_console(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        note_failure();
    }
}

void console_failed(int error)
{
    if (console_error == 0) {
        console_error = error;
    }
}

int flush_console()
{
    errno = 0;
    if (std::fflush(stdout) != 0) {
        note_failure();
    }
    // The record stream filter writes its removal messages to standard output
    // too, and keeps the reason when that fails.
    if (removal_messages_error() != 0) {
        console_failed(removal_messages_error());
    }
    if (std::ferror(stdout) != 0) {
        console_failed(EIO);
    }
    return console_error;
}
