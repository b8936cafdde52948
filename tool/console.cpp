#include "tool/console.h"

#include <cerrno>
#include <cstdio>

namespace {

int console_error = 0;

void note_failure()
{
    console_failed(errno != 0 ? errno : EIO);
}

}  // namespace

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
    // too: a failure there shows only in the stream's error flag, its reason
    // gone.
    if (std::ferror(stdout) != 0) {
        console_failed(EIO);
    }
    return console_error;
}
