// The cleaned copy's file. It is written under a temporary name beside the
// file it replaces and takes that file's place by one rename once it is
// complete, so that whatever stood under its name survives a run that fails
// or is interrupted. A name that leads through symbolic links to a file ends
// with that file replaced and the links kept. A name that leads to something
// other than a regular file (a device, a FIFO) is written in place.
#pragma once

#include <cstdio>
#include <string>

// Opens the stream that the copy is written to. Returns nullptr, having said
// why on standard error, when it cannot be opened, or when the file it would
// replace may not be written to.
std::FILE* open_cleaned_copy(const std::string& output_path);

// Makes sure that what was written reaches the disk before the copy replaces
// anything. Returns the system's reason for a failure, or 0.
int sync_cleaned_copy();

// Closes the stream. Returns the system's reason for a failure, or 0.
int close_cleaned_copy();

// Puts the closed copy in place under its name. Returns the system's reason
// for a failure, or 0. An ending signal that came before the rename ends the
// run here, without it.
int put_cleaned_copy_in_place();

// Removes the closed copy's temporary file, if it has one.
void discard_cleaned_copy();
