/*
 * Builds the report that a person reads for one file_scan. text_report joins these sections in
 * order: the name line, the size and verdict, a table of records by type, the rec17 times, the
 * damaged stretches, the runs of zero records, the totals against skerrow's copy, and, for a
 * non-empty file, the map. Each section helper returns whole lines that end in "\n" and reads only
 * the scan, so the sections can be moved without touching each other. The lists of stretches and
 * zero runs stop at listed_in_text, and more_text counts what is left. terminal_width chooses the
 * width that text_report passes on to map_text.
 */
#include "scan/text_report.h"

#include "record_stream/record_format.h"
#include "record_stream/terminal_width.h"
#include "scan/file_map.h"
#include "scan/report_words.h"
#include "scan/shown_name.h"
#include "scan/verdict.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The table's columns of numbers: the records and bytes in the file, in
// skerrow's copy, and the records in the salvage.
constexpr std::size_t number_columns = 5;

// One line of the table: its label, the five numbers already written with commas, and skerrow's
// rule for the type.
struct table_row {
    std::string what;
    std::string numbers[number_columns];
    std::string rule;
};

// The names over the columns of numbers, each over the columns it spans.
struct column_group {
    const char* name;
    std::size_t first;
    std::size_t columns;
};
// first and columns index widths in table_text. Taken in order, the three groups cover columns 0
// to 4 once each, so each name sits over its own numbers.
const column_group column_groups[] = {{"in the file", 0, 2}, {"skerrow's copy", 2, 2}, {"salvage", 4, 1}};

// Only the salvage's record count is shown. salvaged.bytes is read nowhere, which matches the
// single salvage column.
table_row type_row(const std::string& what, const tally& found, const tally& copied, const tally& salvaged, bool kept)
{
    return {what,
            {with_commas(found.records), with_commas(found.bytes), with_commas(copied.records),
             with_commas(copied.bytes), with_commas(salvaged.records)},
            kept ? "kept" : "left out"};
}

// rows[0] is the header, so types_text treats a size of 1 as no types found.
std::vector<table_row> type_rows(const file_scan& scan)
{
    std::vector<table_row> rows{{"type", {"records", "bytes", "records", "bytes", "records"}, "skerrow's rule"}};
    // Every type byte value is looked at in rising order, so the table lists types by number.
    for (unsigned type = 0; type < 256; ++type) {
        tally found = scan.by_type[type];
        // by_type counts the rec17s whose time repeats, and this step takes them out. The 17 row
        // then counts the others, and the repeats get their own row just after it.
        if (type == rec17_type) {
            found.records -= scan.duplicate_rec17.records;
            found.bytes -= scan.duplicate_rec17.bytes;
        }
        // skerrow's copy can hold a record that the scan leaves out (one
        // whose damaged length swallowed whole records), of a type found
        // nowhere else.
        if (found.records > 0 || scan.cleaned_copy_by_type[type].records > 0) {
            // The rule column comes from the format's table. Any fate other than drop reads
            // "kept".
            rows.push_back(type_row(std::to_string(type) + (type == rec17_type ? " (rec17)" : ""), found,
                                    scan.cleaned_copy_by_type[type], salvage_of_type(scan, type),
                                    format_row(type).fate != record_fate::drop));
        }
        if (type == rec17_type && scan.duplicate_rec17.records > 0) {
            // Repeated rec17s are never copied or salvaged, so this row shows zero in both and
            // says "left out".
            rows.push_back(type_row("17, time repeated", scan.duplicate_rec17, tally{}, tally{}, false));
        }
    }
    return rows;
}

std::string table_text(const std::vector<table_row>& rows)
{
    // The widths are taken over every row, the header included. Every row is padded to the same
    // widths, so the columns line up.
    std::size_t what_width = 0;
    std::size_t widths[number_columns] = {};
    for (const table_row& row : rows) {
        what_width = std::max(what_width, row.what.size());
        for (std::size_t column = 0; column < number_columns; ++column) {
            widths[column] = std::max(widths[column], row.numbers[column].size());
        }
    }
    // The group header line begins with the same indent and a blank label column as each row below
    // it.
    std::string text = "    " + std::string(what_width, ' ');
    for (const column_group& group : column_groups) {
        // A group spans its columns' widths plus the two-space gaps between them. For example,
        // columns 0 and 1 with widths 7 and 5 give 2 + 7 + 5 = 14.
        std::size_t span = 2 * (group.columns - 1);
        for (std::size_t column = group.first; column < group.first + group.columns; ++column) {
            span += widths[column];
        }
        text += "  " + pad_left(group.name, span);
    }
    text += "\n";
    for (const table_row& row : rows) {
        text += "    " + pad_right(row.what, what_width);
        for (std::size_t column = 0; column < number_columns; ++column) {
            text += "  " + pad_left(row.numbers[column], widths[column]);
        }
        text += "  " + row.rule + "\n";
    }
    return text;
}

std::string types_text(const file_scan& scan)
{
    const std::vector<table_row> rows = type_rows(scan);
    // If only the header row is left, no type was found, and the section becomes one line.
    return rows.size() > 1 ? "  records by type\n" + table_text(rows) : "  records by type none\n";
}

// A time as skerrow's removal message shows it: divided by 1000, with three
// decimals.
std::string shown_time(double time)
{
    // The formatting, such as the three decimals, is left to time_text. This step only scales the
    // time.
    return time_text(time / 1000.0);
}

std::string times_text(const rec17_times& times)
{
    if (times.count == 0) {
        return "  rec17 times     none\n";
    }
    // Every line of this section starts "  rec17 times     ", which lines its values up with the
    // other sections.
    const std::string text = "  rec17 times     " + counted(times.count, "record") + ", first " +
                             shown_time(times.first) + ", last " + shown_time(times.last) + " (time / 1000); ";
    if (times.rising) {
        return text + "never falling back\n";
    }
    // With one fall back, the line reads "1 falls back … at byte"; with more, it reads "… fall
    // back …, the first at byte". The byte and the two times that follow are those of
    // first_fall_back.
    return text +
           counted(times.fall_backs, "falls back below the time before it", "fall back below the time before them") +
           (times.fall_backs == 1 ? ", at byte " : ", the first at byte ") + with_commas(times.first_fall_back) + ": " +
           shown_time(times.fall_back_to) + " after " + shown_time(times.fall_back_from) + "\n";
}

std::string damage_text(const damaged_stretch& stretch)
{
    const std::string type = std::to_string(stretch.type);
    // Each branch returns a phrase that stretch_text puts after "at byte N: ". Any kind not listed
    // is told as a type outside the format.
    switch (stretch.kind) {
    case damage_kind::stray_bytes:
        // Here the stray bytes run from where the damage begins to where records resume.
        return counted(stretch.resume - stretch.damage, "stray byte") + " after the last whole record";
    case damage_kind::cut_off:
        // The words "inside its blocks" are added only when whole pieces of the record survive.
        // These are the pieces that pieces_text reports.
        return "a type " + type + " record cut off by the end of the file" +
               (stretch.whole_piece_bytes > 0 ? " inside its blocks" : "");
    case damage_kind::malformed_length:
        return "a type " + type + " record with a length that no record of its type can have";
    case damage_kind::overran_records:
        // A rec17 gets its length from its block count, so the words name what was damaged by
        // type.
        return "a type " + type + " record that runs over whole records after it (its " +
               (stretch.type == rec17_type ? "block count or blocks were" : "length was") + " damaged), left out";
    default:
        return "a record of type " + type + ", which is not part of the format";
    }
}

std::string left_out_text(const damaged_stretch& stretch)
{
    // This part is empty unless a record before the damage is also left out.
    if (!stretch.record_before_left_out) {
        return "";
    }
    if (stretch.left_out_why == left_out_reason::damaged_bytes) {
        return "; the type " + std::to_string(stretch.left_out_type) + " record before it, at byte " +
               with_commas(stretch.start) + ", is left out: the damage most likely began in it";
    }
    // The record that overran whole records is the damage itself; the
    // records read after it were read across them too.
    return stretch.left_out_records > 1
               ? ", and the " + counted(stretch.left_out_records - 1, "record") + " read after it"
               : "";
}

// What is kept of a rec17 cut off inside its blocks, in the words of
// skerrow's damage line: at the first damage skerrow's copy keeps it too.
std::string pieces_text(const damaged_stretch& stretch, bool first)
{
    // This part is empty unless the record was cut off inside its blocks with whole pieces left.
    // That matches the condition in damage_text.
    if (stretch.whole_piece_bytes == 0) {
        return "";
    }
    if (!stretch.whole_pieces_kept) {
        // A rec17 whose time repeats is dropped whole, pieces included.
        return "; its time repeats that of the rec17 kept before it: none of it is kept";
    }
    // Only the first stretch's line says that skerrow's copy keeps the blocks as well.
    return std::string(first ? "; skerrow's copy and the salvage keep " : "; the salvage keeps ") +
           with_commas(stretch.whole_blocks) + " of its blocks (" + counted(stretch.whole_piece_bytes, "byte") + ")";
}

std::string stretch_text(const damaged_stretch& stretch, bool first)
{
    // The parts are joined in the order damage, record left out, kept pieces. Each later part
    // starts with "; " or ", ", or is empty.
    std::string text = "    at byte " + with_commas(stretch.damage) + ": " + damage_text(stretch) +
                       left_out_text(stretch) + pieces_text(stretch, first);
    // The count runs from start, not from damage. When the record before the damage is left out,
    // start lies before the damage and its bytes are counted too.
    const std::string bytes = counted(stretch.resume - stretch.start, "byte");
    if (stretch.resumes) {
        return text + "; whole records resume at byte " + with_commas(stretch.resume) + ", " + bytes + " from byte " +
               with_commas(stretch.start) + "\n";
    }
    // When no whole record follows, the same resume - start count is told as the file's last
    // bytes.
    return text + "; no whole record follows: the last " + bytes + "\n";
}

// What follows the listed ones: how many more, and where they all are.
std::string more_text(std::uint64_t count, std::size_t held, const std::string& one, const std::string& many)
{
    // Callers pass this only when count is above listed_in_text, so the subtraction never goes
    // below zero. held is how many the scan kept. For example, count 50 with 32 held gives "… and
    // 30 more … (--json lists the first 32)".
    return "… and " + counted(count - listed_in_text, "more " + one, "more " + many) + " (--json lists " +
           (count > held ? "the first " + with_commas(held) : std::string("them all")) + ")\n";
}

std::string stretches_text(const file_scan& scan)
{
    if (scan.stretch_count == 0) {
        return "  damage          none\n";
    }
    // The header tells the full count and bytes from the scan's totals, even when the list below
    // is shorter.
    std::string text = "  damage          " + counted(scan.stretch_count, "damaged stretch", "damaged stretches") +
                       ", " + counted(scan.damaged_bytes, "byte") + "\n";
    // The scan's vector can hold fewer entries than stretch_count, so the list is limited by both.
    const std::size_t listed = std::min(scan.stretches.size(), listed_in_text);
    for (std::size_t i = 0; i < listed; ++i) {
        // Only index 0 is first, which decides whether pieces_text names skerrow's copy.
        text += stretch_text(scan.stretches[i], i == 0);
    }
    // This compares with listed_in_text rather than with listed. The "more" line appears only when
    // the count itself goes past the limit.
    if (scan.stretch_count > listed_in_text) {
        text += "    " + more_text(scan.stretch_count, scan.stretches.size(), "damaged stretch", "damaged stretches");
    }
    return text;
}

std::string zero_runs_text(const file_scan& scan)
{
    // Unlike the other sections, this one writes no "none" line. With no zero runs it adds nothing
    // at all.
    std::string text;
    const std::size_t listed = std::min(scan.zero_runs.size(), listed_in_text);
    for (std::size_t i = 0; i < listed; ++i) {
        const zero_run& run = scan.zero_runs[i];
        text += "  warning         " + counted(run.records, "record") + " of zero bytes at byte " +
                with_commas(run.offset) + ", " + counted(run.length, "byte") +
                " (how a crash or a bad block usually shows)\n";
    }
    if (scan.zero_run_count > listed_in_text) {
        text += "  warning         " +
                more_text(scan.zero_run_count, scan.zero_runs.size(), "run of zero records", "runs of zero records");
    }
    return text;
}

// How many more, or fewer, records or bytes the salvage holds than
// skerrow's copy: "86 records" and "more"; no words where it holds as many.
struct difference {
    // Both fields are empty when the two numbers are equal. against_copy tests for that case by
    // checking that direction is empty.
    std::string count;
    std::string direction;
};

difference difference_of(std::uint64_t salvage, std::uint64_t copy, const std::string& unit)
{
    if (salvage == copy) {
        return {"", ""};
    }
    // The larger minus the smaller keeps the unsigned subtraction from wrapping.
    return salvage > copy ? difference{counted(salvage - copy, unit), "more"}
                          : difference{counted(copy - salvage, unit), "fewer"};
}

std::string against_copy(const tally& salvage, const tally& copy)
{
    const difference records = difference_of(salvage.records, copy.records, "record");
    const difference bytes = difference_of(salvage.bytes, copy.bytes, "byte");
    // The four cases are chosen by which differences are empty.
    if (records.direction.empty() && bytes.direction.empty()) {
        return "the same as skerrow's copy";
    }
    if (records.direction.empty()) {
        return "as many records, " + bytes.count + " " + bytes.direction + " than skerrow's copy";
    }
    if (bytes.direction.empty()) {
        return records.count + " " + records.direction + " than skerrow's copy, as many bytes";
    }
    // When both differences go the same way, the direction is said once, as in "3 records and 120
    // bytes more than skerrow's copy".
    if (records.direction == bytes.direction) {
        return records.count + " and " + bytes.count + " " + bytes.direction + " than skerrow's copy";
    }
    // When they go opposite ways, each gets its own word, as in "2 records fewer and 40 bytes more
    // than skerrow's copy".
    return records.count + " " + records.direction + " and " + bytes.count + " " + bytes.direction +
           " than skerrow's copy";
}

std::string totals_text(const file_scan& scan)
{
    // The salvage line ends with how it compares with the copy on the line above it.
    return "  skerrow's copy  " + counted(scan.cleaned_copy.records, "record") + ", " +
           counted(scan.cleaned_copy.bytes, "byte") + "\n" + "  salvage         " +
           counted(scan.salvage.records, "record") + ", " + counted(scan.salvage.bytes, "byte") + ": " +
           against_copy(scan.salvage, scan.cleaned_copy) + "\n";
}

std::string verdict_text(const file_scan& scan)
{
    const verdict found = verdict_of(scan);
    // Only suspect gains a reason here. Every other verdict is shown as its bare word.
    return found == verdict::suspect ? "suspect: records of zero bytes" : verdict_name(found);
}

}  // namespace

std::string text_report(const std::string& name, const file_scan& scan, unsigned width)
{
    // A name of "-" is written as standard input. Any other name goes through shown_name.
    std::string text = (name == "-" ? "- (standard input)" : shown_name(name)) + "\n";
    text += "  size            " + counted(scan.size, "byte") + ", " + verdict_text(scan) + "\n";
    text += types_text(scan);
    text += times_text(scan.times);
    text += stretches_text(scan);
    text += zero_runs_text(scan);
    text += totals_text(scan);
    // An empty file gets no map.
    if (scan.size > 0) {
        text += map_text(scan, width);
    }
    return text;
}

unsigned terminal_width()
{
    const char* const columns = std::getenv("COLUMNS");
    // strspn gives the length of the leading digits. The character there is the terminator only
    // when COLUMNS is all digits, so a value such as "80x" or "-5" is ignored.
    if (columns != nullptr && *columns != '\0' && columns[std::strspn(columns, "0123456789")] == '\0') {
        // No map is wider than widest_map: a larger number says no more,
        // and is capped as it is read, so that no count of digits wraps it.
        unsigned width = 0;
        for (const char* digit = columns; *digit != '\0'; ++digit) {
            // For example, "120" is read as 1, then 12, then 120. Each step is capped at once.
            width = std::min(width * 10 + static_cast<unsigned>(*digit - '0'), 10 * widest_map);
        }
        // A value that reads as zero, such as "0" or "000", falls through to the terminal.
        if (width > 0) {
            return width;
        }
    }
    const unsigned terminal = terminal_columns(1);
    // Zero from terminal_columns means no terminal width was found.
    return terminal > 0 ? terminal : 80;
}
