#include "record_stream/terminal_width.h"

#include <windows.h>

// The window's width, not the screen buffer's: a buffer wider than its window
// does not wrap there, but the end of a longer line would be out of sight.
unsigned terminal_columns(int standard_descriptor)
{
    const DWORD handle = standard_descriptor == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(handle), &screen) == 0) {
        return 0;
    }
    return static_cast<unsigned>(screen.srWindow.Right - screen.srWindow.Left + 1);
}
