// The width of the terminal that the progress line is drawn on, one way per
// system: posix/terminal_width.cpp or windows/terminal_width.cpp, chosen in
// CMake.
#pragma once

// The columns of the terminal that standard error shows on; 0 when it does
// not tell. Cheap enough to ask at every draw, so that the line follows a
// terminal resized during the run.
unsigned standard_error_columns();
