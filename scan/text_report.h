// The scan of one data file told to a person: aligned, with thousands
// separated, and a one-line map of the file as wide as the terminal.
#pragma once

#include "file_scan.h"

#include <string>

// The report of `scan` of the file `name`, `width` columns wide.
std::string text_report(const std::string& name, const file_scan& scan, unsigned width);

// The one-line map: each of its `cells` stands for an equal share of the
// file, '#' where a damaged stretch lies, '0' where a zero run lies (and no
// damage), '.' elsewhere.
std::string file_map(const file_scan& scan, unsigned cells);

// The number with its thousands separated by commas.
std::string with_commas(std::uint64_t number);

// The terminal's width: COLUMNS where set, else the width of the terminal on
// standard output, else 80.
unsigned terminal_width();
