// What the repair cut away: the one line that a copy ending before the end of
// its data file earns on standard error.
#pragma once

#include "record_stream/copy_records.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The data file's length when it cannot be known (a pipe that failed).
constexpr std::uint64_t unknown_length = UINT64_MAX;

// The line, without "Skerrow: " and the line end, for a copy of the data file
// `name` (as it may be printed) that ended with `outcome`; empty when there is
// nothing to report: the data file was read to its end, or writing the copy
// failed (which is reported as such). The offsets and counts are plain
// decimal numbers, for scripts to pick out.
std::string damage_report(const std::string& name, const copy_outcome& outcome, std::uint64_t data_file_length);

// The data file's size when it is a regular file, else unknown_length.
std::uint64_t regular_file_size(std::FILE* data_file);

// The length of the data file, read up to where copy_records stopped: its size
// for a file, and for a pipe the bytes read so far and those that are still
// to come, read and counted here. unknown_length when that cannot be known.
std::uint64_t data_file_length(std::FILE* data_file);
