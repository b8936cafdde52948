// The scan of one data file as one line of JSON (JSON Lines), for programs.
// The field names are documented in skerrow-scan(1) and do not change.
#pragma once

#include "file_scan.h"

#include <string>

// One JSON object, ending in a line feed. A file name that is not valid UTF-8
// is written with each invalid byte replaced by U+FFFD in "file", and its
// exact bytes in hex in "file_hex" (a field present only then).
std::string json_report(const std::string& name, const file_scan& scan);

// Whether `text` is valid UTF-8.
bool is_utf8(const std::string& text);
