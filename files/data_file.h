// The data file, opened for reading.
#pragma once

#include "files/platform.h"

#include <cstdint>
#include <cstdio>
#include <string>

// A length that cannot be known (a pipe, or a file that changed).
constexpr std::uint64_t unknown_length = UINT64_MAX;

struct data_file {
    std::FILE* stream;  // nullptr when it could not be opened or is refused
    file_identity identity;
    // The size of a regular file when it was opened; unknown_length for a
    // FIFO.
    std::uint64_t size;
    // Its permission bits: a copy that replaces no file grants no more.
    unsigned mode;
    // Its group, where the system has one: a new copy's group's bits count
    // only where its group is this.
    unsigned group;
    // Why the file is not read, as said on standard error but without its
    // name: for reports that tell each file given.
    std::string failure;
};

// Opens the data file for binary reading. Only a regular file or a FIFO is
// taken, and nothing else is opened even to be looked at: a directory, a
// device or a socket holds no records to copy (a device such as /dev/zero
// would never end). Says why on standard error when the file cannot be
// opened or is not taken.
data_file open_data_file(const std::string& path);

// Standard input as the data file, read from where it stands, on the same
// terms.
data_file open_standard_input_as_data_file();
