// A line on standard error that shows a person at a terminal how far the copy
// has got, on a long run. It is drawn over in place and erased before any
// console line goes out, so that afterwards the terminal shows just what it
// would have shown without it. It never wraps: it is kept narrower than the
// terminal, whose width is asked at every draw, and sheds its least useful
// parts to fit a narrow one.
#pragma once

#include <cstdint>

// Shows the line, starting with `program_name`, from about a second after
// this call on; the caller makes it only when standard error is a terminal.
// `data_file_size` is 0 when the size is not known (a pipe), and the line
// then gives no total, percentage or time left.
void begin_progress(const char* program_name, std::uint64_t data_file_size);

// Redraws the line with the bytes read so far, at most a few times a second.
void show_progress(std::uint64_t bytes_read);

// Erases the line, if it is shown.
void erase_progress();
