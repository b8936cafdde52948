// What a scan makes of a file, in one word.
#pragma once

#include "scan/file_scan.h"

enum class verdict {
    whole,       // whole records from the first byte to the last
    empty,       // no bytes at all
    suspect,     // whole, but with records made only of zero bytes
    damaged,     // at least one damaged stretch
    unreadable,  // could not be opened or read to its end
};

// The verdict on a file read to its end.
verdict verdict_of(const file_scan& scan);

// The verdict's word, as the reports write it.
const char* verdict_name(verdict found);
