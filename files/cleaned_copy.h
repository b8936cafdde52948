// The cleaned copy's whole life: opened before the copy begins, written by
// the caller through its stream, then committed or discarded.
//
// What the copy's name leads to is found first, and decides what becomes of
// it. A copy that replaces a regular file, or stands where nothing stood, is
// made where no other user can open it, given its metadata, made durable and
// put in place by one rename: whatever stood under its name survives a run
// that fails or is interrupted. A name that leads to something other than a
// regular file (a device, a FIFO), or to a file open on one of the run's
// descriptors (/dev/stdout, /dev/fd/N), is written in place, the latter where
// that descriptor stands, never emptied or replaced. A regular file that a
// rename cannot replace (a sticky or append-only folder, a bind-mounted file)
// is written in place too, which is said on standard error. In a sticky
// folder that others may write to, a link, file or FIFO that belongs neither
// to the runner nor to the folder's owner is refused, on every system
// setting.
#pragma once

#include "files/data_file.h"
#include "files/platform.h"

#include <cstdio>
#include <string>

// Opens the stream that the copy named `path` is written to. Returns nullptr,
// having said why on standard error, when the copy cannot be begun, or when
// its name leads to the data file `input` (which must never be emptied), or
// may: the data file is a regular file whose identity the system does not
// tell.
std::FILE* open_cleaned_copy(const std::string& path, const data_file& input);

// The same for a copy written on standard output, where it stands (as
// skerrow-scan's --salvage=- asks).
std::FILE* open_cleaned_copy_on_standard_output(const data_file& input);

// Whether a copy named `path`, or one on standard output, would reach the
// same regular file, pipe, socket or terminal as descriptor `descriptor` (1
// or 2), so that the copy and what else is written there would mix. A
// device such as /dev/null is no such file. Where both are files whose
// identity the system does not tell, that cannot be told.
enum class mixing { apart, mixed, cannot_tell };
mixing copy_would_mix(const std::string& path, int descriptor);
mixing copy_on_standard_output_would_mix(int descriptor);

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
