#include "text_report.h"

#include "files/platform.h"
#include "record_stream/record_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned narrowest_map = 10;

struct table_row {
    std::string what;
    std::string records;
    std::string bytes;
    std::string treatment;
};

std::string pad_right(const std::string& text, std::size_t width)
{
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string pad_left(const std::string& text, std::size_t width)
{
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string treatment_of(unsigned type)
{
    switch (format_row(type).fate) {
    case record_fate::drop:
        return "left out";
    default:
        return "kept";
    }
}

std::vector<table_row> type_rows(const file_scan& scan)
{
    std::vector<table_row> rows{{"type", "records", "bytes", "in skerrow's copy"}};
    for (unsigned type = 0; type < 256; ++type) {
        tally found = scan.by_type[type];
        if (type == rec17_type) {
            found.records -= scan.duplicate_rec17.records;
            found.bytes -= scan.duplicate_rec17.bytes;
        }
        if (found.records > 0) {
            rows.push_back({std::to_string(type) + (type == rec17_type ? " (rec17)" : ""), with_commas(found.records),
                            with_commas(found.bytes), treatment_of(type)});
        }
        if (type == rec17_type && scan.duplicate_rec17.records > 0) {
            rows.push_back({"17, time repeated", with_commas(scan.duplicate_rec17.records),
                            with_commas(scan.duplicate_rec17.bytes), "left out (duplicate time)"});
        }
    }
    return rows;
}

std::string table_text(const std::vector<table_row>& rows)
{
    std::size_t widths[3] = {0, 0, 0};
    for (const table_row& row : rows) {
        widths[0] = std::max(widths[0], row.what.size());
        widths[1] = std::max(widths[1], row.records.size());
        widths[2] = std::max(widths[2], row.bytes.size());
    }
    std::string text;
    for (const table_row& row : rows) {
        text += "    " + pad_right(row.what, widths[0]) + "  " + pad_left(row.records, widths[1]) + "  " +
                pad_left(row.bytes, widths[2]) + "  " + row.treatment + "\n";
    }
    return text;
}

// A time as skerrow's removal message shows it: divided by 1000, with three
// decimals.
std::string shown_time(double time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", time / 1000.0);
    return text;
}

std::string times_text(const rec17_times& times)
{
    if (times.count == 0) {
        return "  rec17 times     none\n";
    }
    std::string text = "  rec17 times     " + with_commas(times.count) + " records, first " + shown_time(times.first) +
                       ", last " + shown_time(times.last) + " (time / 1000); ";
    if (times.rising) {
        return text + "never falling back\n";
    }
    return text + "the first to fall back is at byte " + with_commas(times.first_fall_back) + "\n";
}

std::string damage_text(const damaged_stretch& stretch)
{
    const std::string type = std::to_string(stretch.type);
    switch (stretch.kind) {
    case damage_kind::stray_bytes:
        return with_commas(stretch.resume - stretch.damage) + " stray bytes after the last whole record";
    case damage_kind::cut_off:
        return "a type " + type + " record cut off by the end of the file";
    case damage_kind::malformed_length:
        return "a type " + type + " record with a length that no record of its type can have";
    case damage_kind::overran_records:
        return "a type " + type + " record that runs over whole records after it (its " +
               (stretch.type == rec17_type ? "block count or blocks were" : "length was") + " damaged), left out";
    default:
        return "a record of type " + type + ", which is not part of the format";
    }
}

std::string stretch_text(const damaged_stretch& stretch)
{
    std::string text = "    at byte " + with_commas(stretch.damage) + ": " + damage_text(stretch);
    if (stretch.record_before_left_out && stretch.left_out_why == left_out_reason::damaged_bytes) {
        text += "; the type " + std::to_string(stretch.left_out_type) + " record before it, at byte " +
                with_commas(stretch.start) + ", is left out: the damage most likely began in it";
    } else if (stretch.record_before_left_out && stretch.left_out_records > 1) {
        text += ", and the " + std::to_string(stretch.left_out_records - 1) + " read after it";
    }
    const std::string bytes = with_commas(stretch.resume - stretch.start);
    if (stretch.resumes) {
        return text + "; whole records resume at byte " + with_commas(stretch.resume) + ", " + bytes +
               " bytes from byte " + with_commas(stretch.start) + "\n";
    }
    return text + "; no whole record follows: the last " + bytes + " bytes\n";
}

std::string stretches_text(const file_scan& scan)
{
    if (scan.stretch_count == 0) {
        return "  damage          none\n";
    }
    std::string text = "  damage          " + with_commas(scan.stretch_count) + " damaged stretch" +
                       (scan.stretch_count == 1 ? "" : "es") + ", " + with_commas(scan.damaged_bytes) + " bytes\n";
    for (const damaged_stretch& stretch : scan.stretches) {
        text += stretch_text(stretch);
    }
    if (scan.stretch_count > scan.stretches.size()) {
        text += "    and " + with_commas(scan.stretch_count - scan.stretches.size()) + " more, not listed\n";
    }
    return text;
}

std::string zero_runs_text(const file_scan& scan)
{
    std::string text;
    for (const zero_run& run : scan.zero_runs) {
        text += "  warning         " + with_commas(run.records) + " record" + (run.records == 1 ? "" : "s") +
                " of zero bytes at byte " + with_commas(run.offset) + ", " + with_commas(run.length) +
                " bytes (how a crash or a bad block usually shows)\n";
    }
    if (scan.zero_run_count > scan.zero_runs.size()) {
        text += "  warning         and " + with_commas(scan.zero_run_count - scan.zero_runs.size()) +
                " more runs of zero records, not listed\n";
    }
    return text;
}

std::string signed_commas(std::uint64_t a, std::uint64_t b)
{
    return a >= b ? with_commas(a - b) : "-" + with_commas(b - a);
}

std::string verdict_text(const file_scan& scan)
{
    std::string text = "  skerrow's copy  " + with_commas(scan.cleaned_copy.records) + " records, " +
                       with_commas(scan.cleaned_copy.bytes) + " bytes\n";
    text += "  salvage         " + with_commas(scan.salvage.records) + " records, " + with_commas(scan.salvage.bytes) +
            " bytes: " + signed_commas(scan.salvage.records, scan.cleaned_copy.records) + " records and " +
            signed_commas(scan.salvage.bytes, scan.cleaned_copy.bytes) + " bytes beyond skerrow's copy\n";
    return text;
}

void mark(std::string& cells, std::uint64_t size, std::uint64_t from, std::uint64_t to, char sign)
{
    const std::uint64_t count = cells.size();
    const std::uint64_t first = from * count / size;
    const std::uint64_t last = to > from ? ((to - 1) * count / size) : first;
    for (std::uint64_t cell = first; cell <= last && cell < count; ++cell) {
        if (cells[cell] != '#') {
            cells[cell] = sign;
        }
    }
}

}  // namespace

std::string with_commas(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string file_map(const file_scan& scan, unsigned cells)
{
    std::string map(cells, '.');
    if (scan.size == 0) {
        return map;
    }
    for (const zero_run& run : scan.zero_runs) {
        mark(map, scan.size, run.offset, run.offset + run.length, '0');
    }
    for (const damaged_stretch& stretch : scan.stretches) {
        mark(map, scan.size, stretch.start, stretch.resume, '#');
    }
    return map;
}

std::string text_report(const std::string& name, const file_scan& scan, unsigned width)
{
    std::string text = name + "\n";
    text += "  size            " + with_commas(scan.size) + " bytes" +
            (scan.stretch_count == 0 ? ", whole" : ", damaged") + "\n";
    text += "  records by type\n" + table_text(type_rows(scan));
    text += times_text(scan.times);
    text += stretches_text(scan);
    text += zero_runs_text(scan);
    text += verdict_text(scan);
    // "  map |" and "|" around the cells, one column spare so that a full
    // line does not wrap.
    const unsigned cells = width > narrowest_map + 9 ? width - 9 : narrowest_map;
    text += "  map |" + file_map(scan, cells) + "|\n";
    text += "       # damaged   0 records of zero bytes   . whole records\n";
    return text;
}

unsigned terminal_width()
{
    const char* const columns = std::getenv("COLUMNS");
    if (columns != nullptr && std::atoi(columns) > 0) {
        return static_cast<unsigned>(std::atoi(columns));
    }
    const unsigned width = terminal_columns();
    return width > 0 ? width : 80;
}
