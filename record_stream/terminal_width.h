// The width of a terminal that the progress line or the report is drawn on,
// one way per system: posix/terminal_width.cpp or windows/terminal_width.cpp, chosen in
// CMake.
#pragma once

// The columns of the terminal that standard output (1) or standard error
// (2) shows on; 0 when it is none or does not tell. Cheap enough to ask at
// every draw, so that the progress line follows a terminal resized during
// the run.
unsigned terminal_columns(int standard_descriptor);
