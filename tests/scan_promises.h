// What the scan's report promises of every data file, whatever its bytes.
#pragma once

#include "scan/file_scan.h"

#include <string>

// The first promise that `scan` of a data file breaks, told in a sentence;
// empty where it keeps them all:
// - the damaged stretches lie in file order and do not overlap;
// - each stretch's damage lies at or after its start, and its resume after
//   its damage (at the file's end where nothing resumes);
// - the whole records found and the damaged stretches add up to the file.
std::string broken_promise(const file_scan& scan);
