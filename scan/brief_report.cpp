/*
 * Formats the lines of the brief report. Each line is a verdict padded to 10 columns, then four
 * numbers right-aligned to fixed widths with two spaces between columns, then the name. brief_line
 * sums the per-type record tallies and sets the salvage's record count against the cleaned copy's.
 * An unreadable file shows a dash in each number column.
 */
#include "scan/brief_report.h"

#include "scan/report_words.h"
#include "scan/shown_name.h"
#include "scan/verdict.h"

namespace {

// The columns' widths: a verdict, and sizes up to 999 GB with 99 million
// records, as numbers with commas.
constexpr std::size_t verdict_width = 10;
constexpr std::size_t number_columns = 4;
// The widths, in column order, are for bytes, records, stretches and salvage adds.
constexpr std::size_t number_widths[number_columns] = {15, 11, 9, 12};

std::string line(const std::string& verdict_word, const std::string (&numbers)[number_columns], const std::string& name)
{
    std::string text = pad_right(verdict_word, verdict_width);
    for (std::size_t column = 0; column < number_columns; ++column) {
        text += "  " + pad_left(numbers[column], number_widths[column]);
    }
    return text + "  " + name + "\n";
}

// The records that the salvage holds beyond skerrow's copy, with their sign.
std::string salvage_adds(const file_scan& scan)
{
    const std::uint64_t salvage = scan.salvage.records;
    const std::uint64_t copy = scan.cleaned_copy.records;
    if (salvage == copy) {
        return "0";
    }
    // A salvage of 1,200 records against a copy of 1,000 shows +200, while one of 900 shows -100.
    return salvage > copy ? "+" + with_commas(salvage - copy) : "-" + with_commas(copy - salvage);
}

}  // namespace

std::string brief_heading()
{
    return line("verdict", {"bytes", "records", "stretches", "salvage adds"}, "file");
}

std::string brief_line(const std::string& name, const file_scan& scan)
{
    std::uint64_t records = 0;
    // The records column is the sum of the records counted for every type in by_type.
    for (const tally& found : scan.by_type) {
        records += found.records;
    }
    return line(verdict_name(verdict_of(scan)),
                {with_commas(scan.size), with_commas(records), with_commas(scan.stretch_count), salvage_adds(scan)},
                shown_name(name));
}

std::string brief_unreadable_line(const std::string& name)
{
    return line(verdict_name(verdict::unreadable), {"-", "-", "-", "-"}, shown_name(name));
}
