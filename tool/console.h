// Standard output, where the console texts go. A failed write there does not
// stop the copy; it is remembered and fails the run at its end.
#pragma once

#include <string>

// Readies standard output for the console texts, which carry their own line
// ends and UTF-8 names; end_console hands the last of them to the system.
void begin_console();
void end_console();

// Writes `text` to standard output exactly as it is; a console (on Windows)
// is given the characters it spells.
void write_console(const std::string& text);

// Records a failure of standard output found otherwise than by writing, such
// as its having been closed when the run began.
void console_failed(int error);

// Hands everything written so far to the system. Returns the system's reason
// for the first failure of standard output in the run, or 0 if there was none.
int flush_console();
