// The scan of one data file told to a person: aligned, with thousands
// separated, at most a few dozen damaged stretches listed, and a map of the
// file as wide as the terminal.
#pragma once

#include "scan/file_scan.h"

#include <cstddef>
#include <string>

// The damaged stretches, and the runs of zero records, that the report lists
// before it counts the rest.
constexpr std::size_t listed_in_text = 20;

// The report of `scan` of the file `name`, for a terminal `width` columns
// wide.
std::string text_report(const std::string& name, const file_scan& scan, unsigned width);

// The terminal's width: COLUMNS where it holds a number, else the width of
// the terminal on standard output, else 80.
unsigned terminal_width();
