// The cleaned copy's whole life: opened before the copy begins, written by
// the caller through its stream, then committed or discarded.
//
// A copy that replaces a regular file is made where no other user can open
// it, given the replaced file's metadata, made durable and put in place by
// one rename: whatever stood under its name survives a run that fails or is
// interrupted. The name is resolved by the system, with its link protection
// and rights, exactly as an open of it for writing would be. A name that
// leads to something other than a regular file (a device, a FIFO, a pipe
// through /dev/stdout), or whose file cannot be replaced by a rename (a
// sticky or append-only folder, a bind-mounted file), is written in place,
// which is said on standard error.
#pragma once

#include "files/platform.h"

#include <cstdio>
#include <string>

// Opens the stream that the copy is written to. Returns nullptr, having said
// why on standard error, when the copy cannot be begun, or when its name
// leads to the file `input` (the data file, which must never be emptied).
std::FILE* open_cleaned_copy(const std::string& path, const file_identity& input);

// The steps of a commit, in order: the first that failed, or done.
enum class commit_step { done, write, sync, close, interrupted, rename };

struct commit_result {
    commit_step failed;
    int error;
};

// Makes the written copy durable, closes its stream and puts it in place.
// From the moment it is in place, an ending signal no longer ends the run:
// it waits for the run to end, with its own status and last lines, since the
// copy then stands. After a failure (or an ending signal that came before
// the rename) the copy is still to be discarded.
commit_result commit_cleaned_copy(std::FILE* stream);

// Removes the copy that was not put in place, saying so when a file is left
// behind. The stream, if still open, is closed.
void discard_cleaned_copy(std::FILE* stream);

// The end of a copy's life as the programs tell it: commits the copy, or,
// after `write_error` (the reason a write of the copy failed, or 0) or a
// failed commit, discards it and says why on standard error, naming it
// `path`. True once the copy is in place.
bool put_cleaned_copy_in_place(std::FILE* stream, int write_error, const std::string& path);
