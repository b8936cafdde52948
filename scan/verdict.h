// What a scan makes of a file, in one word, and the count of files by it
// over a run.
#pragma once

#include "scan/file_scan.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum class verdict {
    whole,       // whole records from the first byte to the last
    empty,       // no bytes at all
    suspect,     // whole, but with records made only of zero bytes
    damaged,     // at least one damaged stretch
    unreadable,  // could not be opened or read to its end
};
constexpr std::size_t verdict_kinds = 5;

// The verdict on a file read to its end.
verdict verdict_of(const file_scan& scan);

// The verdict's word, as the reports write it.
const char* verdict_name(verdict found);

struct verdict_tally {
    std::uint64_t files[verdict_kinds] = {};
};

// "3 files: 1 whole, 1 damaged, 1 unreadable": the files given and those of
// each verdict that any file got.
std::string summary_line(const verdict_tally& tally);
