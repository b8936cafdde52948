// What the repair cut away: the one line that a copy ending before the end of
// its data file earns on standard error.
#pragma once

#include "record_stream/copy_records.h"
#include "files/data_file.h"

#include <cstdint>
#include <string>

// The line, without "Skerrow: " and the line end, for a copy of the data file
// `name` (as it may be printed) that ended with `outcome`; empty when there is
// nothing to report: the data file was read to its end, or writing the copy
// failed (which is reported as such). The offsets and counts are plain
// decimal numbers, for scripts to pick out.
// `data_file_length` may be unknown_length.
std::string damage_report(const std::string& name, const copy_outcome& outcome, std::uint64_t data_file_length);
