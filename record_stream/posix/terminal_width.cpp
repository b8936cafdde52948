/*
 * Asks the terminal behind a standard descriptor for its width in columns, or 0 when the query
 * fails.
 */
#include "record_stream/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

unsigned terminal_columns(int standard_descriptor)
{
    winsize size{};
    // A terminal reporting 0 columns also gives 0, which room_on_terminal replaces with its
    // assumed 80.
    return ioctl(standard_descriptor, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
