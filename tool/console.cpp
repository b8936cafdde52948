#include "tool/console.h"

#include "files/platform.h"
#include "record_stream/duplicate_rec17.h"

#include <cerrno>
#include <cstdio>

namespace {

int console_error = 0;

void note_failure()
{
    console_failed(errno != 0 ? errno : EIO);
}

}  // namespace

void begin_console()
{
    begin_console_streams();
}

void end_console()
{
    std::fflush(stdout);
}

void write_console(const std::string& text)
{
    const int error = write_standard_output(text);
    if (error != 0) {
        console_failed(error);
    }
}

void console_failed(int error)
{
    if (console_error == 0) {
        console_error = standard_output_failure(error);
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
