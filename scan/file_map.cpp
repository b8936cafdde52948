#include "scan/file_map.h"

#include "scan/report_words.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned char damaged = 1;
constexpr unsigned char zeros = 2;

// "  map |" before the cells and "|" after them, and one column spare so
// that a full line does not wrap.
constexpr unsigned map_margin = 9;
const std::string ruler_indent = "       ";

void mark(std::vector<unsigned char>& flags, std::uint64_t cell_bytes, std::uint64_t from, std::uint64_t to,
          unsigned char flag)
{
    if (to <= from) {
        return;
    }
    const std::uint64_t last = std::min<std::uint64_t>((to - 1) / cell_bytes, flags.size() - 1);
    for (std::uint64_t cell = from / cell_bytes; cell <= last; ++cell) {
        flags[cell] |= flag;
    }
}

char symbol(unsigned char flags)
{
    switch (flags) {
    case damaged:
        return '#';
    case zeros:
        return '0';
    case damaged | zeros:
        return '&';
    default:
        return '.';
    }
}

// Under the cells: the first offset, the last, and between them the bytes
// of a cell, centred; after the last offset where the cells are too few.
std::string ruler(const file_map& map, std::uint64_t size)
{
    const std::string scale = "a cell is " + counted(map.cell_bytes, "byte");
    const std::string end = with_commas(size);
    const std::size_t width = map.cells.size();
    const std::size_t used = 1 + scale.size() + end.size();
    if (used + 4 > width) {
        return ruler_indent + "0  " + scale + "  " + end + "\n";
    }
    const std::size_t left = (width - used) / 2;
    return ruler_indent + "0" + std::string(left, ' ') + scale + std::string(width - used - left, ' ') + end + "\n";
}

// The symbols that the map shows, quoted: with all four, the line keeps
// within 80 columns.
std::string legend(const file_map& map)
{
    static const char* const meanings[][2] = {
        {".", "whole records"}, {"#", "damaged"}, {"0", "zeroed"}, {"&", "damaged and zeroed"}};
    std::string text = ruler_indent;
    const char* separator = "";
    for (const auto& meaning : meanings) {
        if (map.cells.find(meaning[0][0]) != std::string::npos) {
            text += separator + std::string("\"") + meaning[0] + "\" " + meaning[1];
            separator = ", ";
        }
    }
    return text + "\n";
}

}  // namespace

file_map map_of(const file_scan& scan, unsigned most_cells)
{
    // Divided rounding up, without the sum that would wrap for the largest
    // sizes.
    const std::uint64_t most = std::max(most_cells, 1U);
    const std::uint64_t cell_bytes = std::max<std::uint64_t>(scan.size / most + (scan.size % most != 0), 1);
    std::vector<unsigned char> flags(scan.size / cell_bytes + (scan.size % cell_bytes != 0), 0);
    for (const zero_run& run : scan.zero_runs) {
        mark(flags, cell_bytes, run.offset, run.offset + run.length, zeros);
    }
    for (const damaged_stretch& stretch : scan.stretches) {
        mark(flags, cell_bytes, stretch.start, stretch.resume, damaged);
    }
    file_map map{std::string(flags.size(), '.'), cell_bytes};
    std::transform(flags.begin(), flags.end(), map.cells.begin(), symbol);
    return map;
}

std::string map_text(const file_scan& scan, unsigned width)
{
    const unsigned cells = std::clamp(width > map_margin ? width - map_margin : 0, narrowest_map, widest_map);
    const file_map map = map_of(scan, cells);
    return "  map |" + map.cells + "|\n" + ruler(map, scan.size) + legend(map);
}
