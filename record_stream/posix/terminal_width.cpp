#include "record_stream/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

unsigned standard_error_columns()
{
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
