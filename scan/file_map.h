// The map in skerrow-scan's text report: one line of cells, each standing
// for an equal share of the file, that shows where its damaged stretches and
// its runs of zero records lie.
#pragma once

#include "scan/file_scan.h"

#include <cstdint>
#include <string>

// A map has at most this many cells, however wide the terminal, so that it
// takes in at a glance and its line stays short; and at least this many,
// however narrow (or fewer, for a file of fewer bytes).
constexpr unsigned widest_map = 200;
constexpr unsigned narrowest_map = 10;

struct file_map {
    // One symbol a cell: '#' where a damaged stretch lies, '0' where a run
    // of zero records lies, '&' where both lie in the cell, '.' elsewhere.
    std::string cells;
    // The bytes of each cell, the last one's up to the end of the file.
    std::uint64_t cell_bytes;
};

// The map of the file in at most `most_cells` cells of a whole number of
// bytes each (none for an empty file). Only the listed damaged stretches and
// zero runs are shown.
file_map map_of(const file_scan& scan, unsigned most_cells);

// The map's lines in the report, for a terminal `width` columns wide: the
// cells between bars, a ruler with the first and last offset and the bytes
// of a cell, and the symbols that the map shows.
std::string map_text(const file_scan& scan, unsigned width);
