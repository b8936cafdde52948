// skerrow-scan --brief: one line a file, for folders of thousands of them.
// The columns have fixed widths and the name comes last, so that the lines
// align without being held back until every file is scanned, and a long
// name (or a number wider than its column) shifts nothing but its own line.
#pragma once

#include "scan/file_scan.h"

#include <string>

// The line over the files' lines, naming the columns.
std::string brief_heading();

// The line of a file read to its end: its verdict, size, whole records,
// damaged stretches and the records that the salvage holds beyond skerrow's
// copy, then its name.
std::string brief_line(const std::string& name, const file_scan& scan);

// The line of a file that could not be opened or read to its end.
std::string brief_unreadable_line(const std::string& name);
