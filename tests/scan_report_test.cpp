// skerrow-scan's reports for people, made in this process from scans built
// by hand: the words and numbers, the map and its scale, the names, the
// brief lines, and the bounds that hold whatever the file or the user chose.
#include "files/messages.h"
#include "scan/brief_report.h"
#include "scan/file_map.h"
#include "scan/json_report.h"
#include "scan/report_words.h"
#include "scan/shown_name.h"
#include "scan/text_report.h"
#include "text_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// A stretch whose damage lies at its start and whose records resume at `resume`, so it keeps the
// promises broken_promise checks whenever resume is past start.
damaged_stretch stretch_of(std::uint64_t start, std::uint64_t resume)
{
    return {start, start, damage_kind::unknown_type, 4, false, {}, 0, 0, true, resume, 0, 0, false};
}

// A file of `size` bytes with these damaged stretches, all listed.
file_scan scan_of(std::uint64_t size, const std::vector<damaged_stretch>& stretches = {})
{
    // Only the size, the stretches, their count and the damaged bytes are set; each test sets the
    // salvage, the copy, the times or the zero runs it needs.
    file_scan scan;
    scan.size = size;
    scan.stretches = stretches;
    scan.stretch_count = stretches.size();
    for (const damaged_stretch& stretch : stretches) {
        // E.g. stretch_of(20, 30) adds 10 damaged bytes, as the report's bytes promise needs.
        scan.damaged_bytes += stretch.resume - stretch.start;
    }
    return scan;
}

// What printf's "%.3f" prints; 400 characters hold even the widest double, whose 309 integer
// digits come before the point and three decimals.
std::string printed(double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Builds a double from a chosen bit pattern through memcpy, which a pointer cast would do only by
// breaking the aliasing rules.
double from_bits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An empty value removes COLUMNS on POSIX, so an unset variable can be put back as unset; on
// Windows _putenv_s with an empty value removes it too.
void set_columns(const char* value)
{
#ifdef _WIN32
    _putenv_s("COLUMNS", value);
#else
    if (*value == '\0') {
        unsetenv("COLUMNS");
    } else {
        setenv("COLUMNS", value, 1);
    }
#endif
}

// Bytes below 0x20 and DEL count as controls; bytes of 0x80 and up, as in UTF-8 names, pass.
bool has_control_bytes(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

TEST(scan_report_words, numbers_are_counted_with_their_words)
{
    struct count_case {
        std::uint64_t number;
        const char* text;
    };
    const count_case cases[] = {
        {0, "0 records"}, {1, "1 record"}, {2, "2 records"}, {1000, "1,000 records"}, {1000001, "1,000,001 records"},
    };
    for (const count_case& c : cases) {
        // The singular is used only for 1, and digits are grouped by threes from the right.
        EXPECT_EQ(counted(c.number, "record"), c.text);
    }
    EXPECT_EQ(counted(1, "damaged stretch", "damaged stretches"), "1 damaged stretch");
    EXPECT_EQ(counted(2, "damaged stretch", "damaged stretches"), "2 damaged stretches");
    EXPECT_EQ(with_commas(UINT64_MAX), "18,446,744,073,709,551,615");
}

// Every time is what skerrow's "%10.3f" prints, without the padding: the
// widest, the smallest, the infinite and the NaNs too.
TEST(scan_report_words, times_are_what_printf_prints)
{
    // -0.0 must keep its sign, and 0.0005 and 0.0015 are not exact in binary, so their rounding at
    // the third place is whatever printf makes of their binary values.
    const double times[] = {0.75,
                            -0.0,
                            0.0005,
                            0.0015,
                            2.5,
                            -1e62,
                            1e300,
                            -1e300 / 1000,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::denorm_min(),
                            9007199254740993.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            from_bits(0xFFF8000000000000)};
    for (const double time : times) {
        // The expected text comes from snprintf itself, so the test holds for whatever the C
        // library prints for infinities and NaNs.
        EXPECT_EQ(time_text(time), printed(time)) << printed(time);
    }
}

TEST(scan_report_words, the_salvage_is_told_against_skerrows_copy)
{
    struct against_case {
        tally salvage;
        tally copy;
        const char* words;
    };
    // The words drop a side that is equal ("as many") and say "the same" only when both are. E.g.
    // 114 − 28 = 86 records and 60,916 − 12,233 = 48,683 bytes more.
    const against_case cases[] = {
        {{114, 60916}, {28, 12233}, "86 records and 48,683 bytes more than skerrow's copy"},
        {{28, 11426}, {28, 12233}, "as many records, 807 bytes fewer than skerrow's copy"},
        {{27, 12000}, {28, 12233}, "1 record and 233 bytes fewer than skerrow's copy"},
        {{29, 12000}, {28, 12233}, "1 record more and 233 bytes fewer than skerrow's copy"},
        {{29, 12233}, {28, 12233}, "1 record more than skerrow's copy, as many bytes"},
        {{28, 12234}, {28, 12233}, "as many records, 1 byte more than skerrow's copy"},
        {{28, 12233}, {28, 12233}, "the same as skerrow's copy"},
    };
    for (const against_case& c : cases) {
        file_scan scan = scan_of(20000);
        scan.salvage = c.salvage;
        scan.cleaned_copy = c.copy;
        // line_starting picks the report line with this prefix; the words are looked for after its
        // colon.
        const std::string line = line_starting(text_report("site.dat", scan, 80), "  salvage ");
        EXPECT_NE(line.find(": " + std::string(c.words)), std::string::npos) << line;
    }
}

TEST(scan_report_words, times_that_fall_back_are_told_with_the_first_and_their_count)
{
    file_scan scan = scan_of(1000);
    // Times are shown divided by 1000: 750 reads 0.750, and the fall-back at byte 297 is 2500
    // after 3000, printed 2.500 after 3.000.
    scan.times = {5, 750.0, 1000.0, false, 297, 3000.0, 2500.0, 1};
    EXPECT_EQ(line_starting(text_report("site.dat", scan, 80), "  rec17 times"),
              "  rec17 times     5 records, first 0.750, last 1.000 (time / 1000); 1 falls back below the time before "
              "it, at byte 297: 2.500 after 3.000");
    // Only the count changes: the verb and pronoun turn plural, and "the first" says which
    // fall-back the byte offset belongs to.
    scan.times.fall_backs = 2;
    EXPECT_EQ(line_starting(text_report("site.dat", scan, 80), "  rec17 times"),
              "  rec17 times     5 records, first 0.750, last 1.000 (time / 1000); 2 fall back below the time before "
              "them, the first at byte 297: 2.500 after 3.000");
    // An infinite time prints as printf's "inf"; with true here and no fall-backs the line says
    // "never falling back".
    scan.times = {1, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), true, 0, 0, 0,
                  0};
    EXPECT_EQ(line_starting(text_report("site.dat", scan, 80), "  rec17 times"),
              "  rec17 times     1 record, first inf, last inf (time / 1000); never falling back");
}

// A rec17 cut off inside its blocks keeps its whole pieces, as skerrow's damage
// line says: in skerrow's copy at the first damage, in the salvage only past
// it, and nowhere when its time repeats.
TEST(scan_report_words, a_rec17_cut_off_inside_its_blocks_tells_what_is_kept)
{
    struct pieces_case {
        bool first;
        bool kept;
        const char* words;
    };
    const pieces_case cases[] = {
        {true, true, "; skerrow's copy and the salvage keep 2 of its blocks (141 bytes); "},
        {false, true, "; the salvage keeps 2 of its blocks (141 bytes); "},
        {true, false, "; its time repeats that of the rec17 kept before it: none of it is kept; "},
    };
    for (const pieces_case& c : cases) {
        // Cut off at 15,710 in a file of 15,864 bytes, so 154 bytes to the end, with 2 whole
        // blocks of 141 bytes kept or not as the case says.
        damaged_stretch cut{15710, 15710, damage_kind::cut_off, 17, false, {}, 0, 0, false, 15864, 2, 141, c.kept};
        std::vector<damaged_stretch> stretches{cut};
        // A stretch before it at 1,000 makes the cut no longer the first damage, and then the
        // words name only the salvage.
        if (!c.first) {
            stretches.insert(stretches.begin(), stretch_of(1000, 1014));
        }
        const std::string line =
            line_starting(text_report("site.dat", scan_of(15864, stretches), 80), "    at byte 15,710");
        EXPECT_EQ(line, "    at byte 15,710: a type 17 record cut off by the end of the file inside its blocks" +
                            std::string(c.words) + "no whole record follows: the last 154 bytes");
    }
    // A single stray byte at 42 of a 43-byte file is counted in the singular.
    EXPECT_EQ(
        line_starting(
            text_report("site.dat",
                        scan_of(43, {{42, 42, damage_kind::stray_bytes, 0, false, {}, 0, 0, false, 43, 0, 0, false}}),
                        80),
            "    at byte"),
        "    at byte 42: 1 stray byte after the last whole record; no whole record follows: the last 1 byte");
}

// At most listed_in_text stretches, then how many more and where JSON lists
// them: all of them, or as many as the scan holds.
TEST(scan_report_words, a_few_dozen_stretches_are_listed_and_the_rest_counted)
{
    struct listing_case {
        std::size_t held;
        std::uint64_t count;
        const char* more;
    };
    // From these lines listed_in_text is 20 and most_listed 10,000: 12,345 − 20 = 12,325 more, and
    // JSON then lists only the 10,000 held.
    const listing_case cases[] = {
        {listed_in_text, listed_in_text, nullptr},
        {listed_in_text + 1, listed_in_text + 1, "    … and 1 more damaged stretch (--json lists them all)"},
        {most_listed, most_listed, "    … and 9,980 more damaged stretches (--json lists them all)"},
        {most_listed, 12345, "    … and 12,325 more damaged stretches (--json lists the first 10,000)"},
    };
    for (const listing_case& c : cases) {
        std::vector<damaged_stretch> stretches;
        // Stretches of 50 bytes, 100 apart, so none overlap and each is listed on its own line.
        for (std::size_t i = 0; i < c.held; ++i) {
            stretches.push_back(stretch_of(100 * i, 100 * i + 50));
        }
        file_scan scan = scan_of(100 * c.held, stretches);
        // The count can differ from the stretches held; the "and N more" line and its JSON wording
        // follow the count.
        scan.stretch_count = c.count;
        const std::string text = text_report("site.dat", scan, 80);
        std::size_t listed = 0;
        for (const std::string& line : lines_of(text)) {
            listed += line.compare(0, 12, "    at byte ") == 0 ? 1 : 0;
        }
        // Every case holds at least listed_in_text stretches, so exactly that many "at byte" lines
        // are expected.
        EXPECT_EQ(listed, listed_in_text) << c.count;
        EXPECT_EQ(line_starting(text, "    …"), c.more == nullptr ? "" : c.more) << c.count;
    }
}

TEST(scan_report_words, an_empty_file_is_said_empty_and_has_no_map)
{
    const std::string text = text_report("empty.dat", scan_of(0), 80);
    EXPECT_EQ(line_starting(text, "  size"), "  size            0 bytes, empty");
    EXPECT_EQ(line_starting(text, "  records by type"), "  records by type none");
    // line_starting gives an empty string where no line has the prefix, so this checks that no map
    // line is printed.
    EXPECT_EQ(line_starting(text, "  map"), "");
}

// The map's cells, each of a whole number of bytes, with a zero run that
// shares a cell with a damage shown as '&'.
TEST(scan_report_map, cells_show_damage_and_zero_runs)
{
    struct map_case {
        const char* what;
        std::uint64_t size;
        std::vector<damaged_stretch> stretches;
        std::vector<zero_run> runs;
        unsigned most_cells;
        std::string cells;
        std::uint64_t cell_bytes;
    };
    // A cell holds size over cells, rounded up: 101 bytes in 10 cells need 11 a cell, so byte 100
    // falls in the last cell; 7 bytes make 7 cells of 1; bytes 25 to 40 touch cells 2 to 4; zeros
    // at 50 to 57 and damage from 58 share cell 5 ('&').
    const map_case cases[] = {
        {"a file smaller than the map", 7, {}, {}, 10, ".......", 1},
        {"a damage in the third cell", 100, {stretch_of(20, 30)}, {}, 10, "..#.......", 10},
        {"a damage across cells", 100, {stretch_of(25, 41)}, {}, 10, "..###.....", 10},
        {"a last cell of fewer bytes", 95, {stretch_of(90, 95)}, {}, 10, ".........#", 10},
        {"cells of 11 bytes", 101, {stretch_of(100, 101)}, {}, 10, ".........#", 11},
        {"a zero run", 100, {}, {{50, 20, 1}}, 10, ".....00...", 10},
        {"a zero run and a damage in one cell", 100, {stretch_of(58, 70)}, {{50, 8, 1}}, 10, ".....&#...", 10},
    };
    for (const map_case& c : cases) {
        file_scan scan = scan_of(c.size, c.stretches);
        scan.zero_runs = c.runs;
        scan.zero_run_count = c.runs.size();
        // The map takes at most the given number of cells, and fewer when the file has fewer
        // bytes.
        const file_map map = map_of(scan, c.most_cells);
        EXPECT_EQ(map.cells, c.cells) << c.what;
        EXPECT_EQ(map.cell_bytes, c.cell_bytes) << c.what;
    }
}

// Under the cells, the first and last offset with the bytes of a cell
// between them, and the symbols that the map shows, quoted, within 80
// columns even with all four.
TEST(scan_report_map, the_map_has_a_scale_and_a_legend)
{
    // 71 cells fit 80 columns: 72,834 / 71 rounded up is 1,026 bytes a cell, so 20,201 lands in
    // cell 19, and the zeros at 43,358 and damage at 43,778 share cell 42, the damage going on
    // into cell 43.
    file_scan scan = scan_of(72834, {stretch_of(20201, 20425), stretch_of(43778, 44466)});
    scan.zero_runs = {{43358, 420, 5}};
    scan.zero_run_count = 1;
    const std::vector<std::string> lines = lines_of(map_text(scan, 80));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "  map |...................#......................&#...........................|");
    EXPECT_EQ(lines[1], "       0" + std::string(21, ' ') + "a cell is 1,026 bytes" + std::string(22, ' ') + "72,834");
    EXPECT_EQ(lines[2], "       \".\" whole records, \"#\" damaged, \"&\" damaged and zeroed");
    // Too few cells for the scale between the offsets: it comes after them.
    EXPECT_EQ(lines_of(map_text(scan_of(3), 80))[1], "       0  a cell is 1 byte  3");
    EXPECT_EQ(lines_of(map_text(scan_of(3), 80))[2], "       \".\" whole records");
    // A second zero run at 60,000, away from any damage, shows as "0" and adds its symbol, making
    // all four in the legend.
    scan.zero_runs.push_back({60000, 84, 1});
    scan.zero_run_count = 2;
    const std::string legend = lines_of(map_text(scan, 80))[2];
    EXPECT_EQ(legend, "       \".\" whole records, \"#\" damaged, \"0\" zeroed, \"&\" damaged and zeroed");
    EXPECT_LE(legend.size(), 79U);
}

// However wide the terminal says it is, the map has at most widest_map
// cells; however narrow, at least narrowest_map.
TEST(scan_report_map, the_map_is_bounded_whatever_columns_says)
{
    struct columns_case {
        const char* columns;
        std::size_t cells;
    };
    // 80 columns gave 71 cells and 60 give 51: 9 columns go to the 8 characters around the cells
    // and one more. 4294967306 exceeds a 32-bit unsigned value, so a width that wrapped would come
    // out small.
    const columns_case cases[] = {
        {"60", 51},
        {"99999999999", widest_map},
        {"10000000", widest_map},
        {"4294967306", widest_map},
        {"3", narrowest_map},
        {"0", 0},  // not a width: the terminal's, or 80
        {"80x", 0},
    };
    // COLUMNS is saved, and put back after the cases, set or unset, so later tests see the
    // environment as it was.
    const char* const saved = std::getenv("COLUMNS");
    const std::string saved_columns = saved != nullptr ? saved : "";
    for (const columns_case& c : cases) {
        set_columns(c.columns);
        const unsigned width = terminal_width();
        // A file of UINT64_MAX bytes has more bytes than any map has cells, so the map is as wide
        // as the width allows.
        const std::string map = lines_of(map_text(scan_of(UINT64_MAX), width))[0];
        // For "0" and "80x" the width comes from elsewhere, so only its bounds are checked.
        if (c.cells == 0) {
            EXPECT_GE(width, 1U) << c.columns;
            EXPECT_LE(map.size(), widest_map + 8) << c.columns;
        } else {
            // Each map line adds 8 characters around its cells.
            EXPECT_EQ(map.size(), c.cells + 8) << c.columns;
        }
    }
    set_columns(saved_columns.c_str());
}

// A name is shown escaped, and no longer than longest_shown_name: its start
// and its end, cut between characters.
TEST(scan_report_names, names_are_escaped_and_bounded)
{
    // Two folders of 150 bytes and a tail with two-byte UTF-8 characters make a name far past
    // longest_shown_name, so it must be cut in the middle.
    const std::string folder(150, 'f');
    const std::string tail = "/\xce\x94\xce\xb5-site2.dat";
    struct name_case {
        std::string name;
        std::string shown;  // empty: cut
    };
    // 300 escape bytes grow when escaped and must be cut, and the run of 100 lead bytes with one
    // continuation byte tests a cut among bytes that are not whole characters.
    const name_case cases[] = {
        {"site.dat", "site.dat"},
        {"line\nfeed\x1b[31m.dat", printable_name("line\nfeed\x1b[31m.dat")},
        {std::string(longest_shown_name, 'a'), std::string(longest_shown_name, 'a')},
        {folder + "/" + folder + tail, ""},
        {std::string(300, '\x1b'), ""},
        {std::string(150, 'x') + std::string(100, '\xce') + "\x94", ""},
    };
    for (const name_case& c : cases) {
        const std::string shown = shown_name(c.name);
        EXPECT_LE(shown.size(), longest_shown_name) << c.name.size();
        EXPECT_FALSE(has_control_bytes(shown)) << shown;
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, c.shown);
            continue;
        }
        // A cut name holds the ellipsis, and its first and last 40 bytes are those of the whole
        // escaped name.
        EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
        const std::string whole = printable_name(c.name);
        EXPECT_EQ(whole.compare(0, 40, shown, 0, 40), 0) << shown;
        EXPECT_EQ(whole.compare(whole.size() - 40, 40, shown, shown.size() - 40, 40), 0) << shown;
    }
    // A UTF-8 name is cut between its characters: what is shown is UTF-8.
    EXPECT_TRUE(is_utf8(shown_name(folder + "/" + folder + tail)));
    EXPECT_NE(shown_name(folder + "/" + folder + tail).find(tail), std::string::npos);
    // Every line of the text report is bounded by the name's bound.
    for (const std::string& line : lines_of(text_report(std::string(5000, 'n'), scan_of(100), 80))) {
        EXPECT_LE(line.size(), 250U);
    }
}

// The brief lines have fixed columns, the name last: the names of files of
// every verdict line up, and a number wider than its column shifts only its
// own line.
TEST(scan_report_brief, columns_are_fixed_and_the_name_last)
{
    // by_type[0] gives the 124 records found, and a salvage of 114 against skerrow's copy of 28
    // records is shown as +86.
    file_scan damaged = scan_of(72834, {stretch_of(20201, 20425), stretch_of(43778, 44466)});
    damaged.by_type[0] = {124, 60000};
    damaged.salvage = {114, 60916};
    damaged.cleaned_copy = {28, 12233};
    file_scan fewer = scan_of(100);
    fewer.salvage = {1, 50};
    fewer.cleaned_copy = {2, 100};
    const std::vector<std::string> lines = {brief_heading(), brief_line("site2.dat", damaged),
                                            brief_line("empty.dat", scan_of(0)), brief_line("fewer.dat", fewer),
                                            brief_unreadable_line("missing.dat")};
    // Every line's name must start at the column where the heading has "file", whatever the
    // verdict.
    const std::size_t name_column = lines[0].find("file");
    const char* const names[] = {"file", "site2.dat", "empty.dat", "fewer.dat", "missing.dat"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find(names[i]), name_column) << lines[i];
    }
    EXPECT_EQ(lines[1].substr(0, name_column), "damaged              72,834          124          2           +86  ");
    EXPECT_EQ(lines[2].substr(0, 8), "empty   ");
    // A salvage of 1 record against a copy of 2 is shown as -1, just before the name.
    EXPECT_NE(lines[3].find("  -1  fewer.dat"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4].substr(0, 10), "unreadable");
    // A 26-character size is wider than its column and pushes the name right, yet the line still
    // ends with two spaces and the name.
    const std::string huge = brief_line("huge.dat", scan_of(UINT64_MAX));
    EXPECT_NE(huge.find("18,446,744,073,709,551,615"), std::string::npos);
    EXPECT_EQ(huge.substr(huge.size() - 11), "  huge.dat\n");
}

}  // namespace
