#include "record_stream/terminal_width.h"

#include <windows.h>

// The window's width, not the screen buffer's: a buffer wider than its window
// does not wrap there, but the end of a longer line would be out of sight.
unsigned standard_error_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) {
        return 0;
    }
    return static_cast<unsigned>(screen.srWindow.Right - screen.srWindow.Left + 1);
}
