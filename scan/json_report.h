// The scan of one data file as one line of JSON (JSON Lines), for programs.
// The field names are documented in skerrow-scan(1); fields are only ever
// added, and report_version says which ones a line can hold.
#pragma once

#include "scan/file_scan.h"

#include <string>

// The version that every object carries in "report_version".
constexpr int json_report_version = 1;

// One JSON object, ending in a line feed. A file name that is not valid UTF-8
// is written with each invalid byte replaced by U+FFFD in "file", and its
// exact bytes in hex in "file_hex" (a field present only then).
std::string json_report(const std::string& name, const file_scan& scan);

// The object of a file that could not be opened or read to its end: its
// name, as above, and `error`, why.
std::string json_error_report(const std::string& name, const std::string& error);

// Whether `text` is valid UTF-8.
bool is_utf8(const std::string& text);
