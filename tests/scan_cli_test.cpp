// skerrow-scan run as a user runs it (in this test program SKERROW_EXE names
// skerrow-scan): the report in text and JSON, field by field, on data files
// assembled byte by byte; the exit statuses; several files in each report,
// one unreadable; standard input; names that are not UTF-8, or that could
// drive a terminal; the salvage, replaced all or nothing, and in place before
// the report can fail; and memory too short.
#include "files/platform.h"
#include "records.h"
#include "reference_salvage.h"
#include "run_skerrow.h"
#include "text_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

run_result run_scan(const std::vector<std::string>& args, const std::string& shell_prefix = "")
{
    return run_skerrow(args, shell_prefix);
}

// A data file with one damage: five records (a duplicate rec17 and a type
// 101 among them), 10 bytes whose header has type 4 and announces their
// length, then ten records (a type 102 among them).
struct damaged_fixture {
    bytes head;
    bytes damage;
    bytes tail;
    bytes kept_head;  // what skerrow keeps of head
    bytes kept_tail;

    bytes whole() const
    {
        return head + damage + tail;
    }
};

damaged_fixture make_damaged_fixture()
{
    restart_filler();
    damaged_fixture f;
    const bytes r0 = fixed_record(0);
    const bytes r7 = sized_record(7, 10);
    const bytes first17 = rec17(250.0, {true});
    f.head = r0 + r7 + first17 + rec17(250.0) + sized_record(101, 5);
    f.kept_head = r0 + r7 + first17;
    f.damage = bare_header(4, 10) + filler(6);
    const bytes kept[] = {sized_record(3, 20), fixed_record(1),     rec17(500.0, {false}), sized_record(12, 300),
                          fixed_record(6),     sized_record(16, 0), rec17(750.0)};
    for (const bytes& record : kept) {
        f.tail += record;
        f.kept_tail += record;
    }
    f.tail += sized_record(102, 40);
    const bytes last[] = {sized_record(9, 1), fixed_record(2)};
    for (const bytes& record : last) {
        f.tail += record;
        f.kept_tail += record;
    }
    return f;
}

std::vector<std::string> with_option(const std::string& option, const std::vector<std::string>& files)
{
    std::vector<std::string> args{option};
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The terminal's width that skerrow-scan reads, set for the test's runs and
// put back after them.
class scan_cli_test : public in_temp_dir {
protected:
    void SetUp() override
    {
        in_temp_dir::SetUp();
        const char* const columns = std::getenv("COLUMNS");
        saved_columns = columns != nullptr ? columns : "";
        set_columns("60");
    }

    void TearDown() override
    {
        set_columns(saved_columns);
        in_temp_dir::TearDown();
    }

private:
    static void set_columns(const std::string& value)
    {
#ifdef _WIN32
        _putenv_s("COLUMNS", value.c_str());
#else
        if (value.empty()) {
            unsetenv("COLUMNS");
        } else {
            setenv("COLUMNS", value.c_str(), 1);
        }
#endif
    }

    std::string saved_columns;
};

TEST_F(scan_cli_test, text_report_tells_each_field)
{
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    const run_result run = run_scan({"site.dat"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines_of(run.out).at(0), "site.dat");
    EXPECT_EQ(line_starting(run.out, "  size"), "  size            1,034 bytes, damaged");
    // Type; records and bytes in the file and in skerrow's copy; records in
    // the salvage; skerrow's rule.
    EXPECT_EQ(words_of(lines_of(run.out).at(3)),
              (std::vector<std::string>{"in", "the", "file", "skerrow's", "copy", "salvage"}));
    EXPECT_EQ(words_of(lines_of(run.out).at(4)), (std::vector<std::string>{"type", "records", "bytes", "records",
                                                                           "bytes", "records", "skerrow's", "rule"}));
    const std::vector<std::vector<std::string>> rows = {
        {"0", "1", "84", "1", "84", "1", "kept"},         {"1", "1", "84", "0", "0", "1", "kept"},
        {"2", "1", "84", "0", "0", "1", "kept"},          {"3", "1", "24", "0", "0", "1", "kept"},
        {"6", "1", "164", "0", "0", "1", "kept"},         {"7", "1", "14", "1", "14", "1", "kept"},
        {"9", "1", "5", "0", "0", "1", "kept"},           {"12", "1", "304", "0", "0", "1", "kept"},
        {"16", "1", "4", "0", "0", "1", "kept"},          {"101", "1", "9", "0", "0", "0", "left", "out"},
        {"102", "1", "44", "0", "0", "0", "left", "out"},
    };
    for (const std::vector<std::string>& row : rows) {
        EXPECT_EQ(words_of(line_starting(run.out, "    " + row[0] + " ")), row) << row[0];
    }
    EXPECT_EQ(words_of(line_starting(run.out, "    17 (rec17)")),
              (std::vector<std::string>{"17", "(rec17)", "3", "183", "1", "93", "3", "kept"}));
    EXPECT_EQ(words_of(line_starting(run.out, "    17, time repeated")),
              (std::vector<std::string>{"17,", "time", "repeated", "1", "21", "0", "0", "0", "left", "out"}));
    EXPECT_EQ(line_starting(run.out, "  rec17 times"),
              "  rec17 times     4 records, first 0.250, last 0.750 (time / 1000); never falling back");
    EXPECT_EQ(line_starting(run.out, "  damage"), "  damage          1 damaged stretch, 10 bytes");
    EXPECT_EQ(line_starting(run.out, "    at byte"),
              "    at byte 221: a record of type 4, which is not part of the format; whole records resume at byte 231, "
              "10 bytes from byte 221");
    EXPECT_EQ(line_starting(run.out, "  skerrow's copy"), "  skerrow's copy  3 records, 191 bytes");
    EXPECT_EQ(line_starting(run.out, "  salvage"),
              "  salvage         12 records, 950 bytes: 9 records and 759 bytes more than skerrow's copy");
    // 60 columns: "  map |", at most 51 cells and "|", one column spare.
    // Cells of 21 bytes (51 of 20 would not reach the end) make 50 cells;
    // bytes 221 to 230 lie in cell 10.
    const std::vector<std::string> lines = lines_of(run.out);
    const std::size_t map = lines.size() - 3;
    EXPECT_EQ(lines[map], "  map |" + std::string(10, '.') + "#" + std::string(39, '.') + "|");
    EXPECT_EQ(lines[map + 1],
              "       0" + std::string(13, ' ') + "a cell is 21 bytes" + std::string(13, ' ') + "1,034");
    EXPECT_EQ(lines[map + 2], "       \".\" whole records, \"#\" damaged");
}

TEST_F(scan_cli_test, json_report_tells_each_field)
{
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    const run_result run = run_scan({"--json", "site.dat"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(lines_of(run.out).size(), 1U);
    const json report = json::parse(run.out);
    EXPECT_EQ(report["file"], "site.dat");
    EXPECT_FALSE(report.contains("file_hex"));
    EXPECT_EQ(report["report_version"], 1);
    EXPECT_EQ(report["verdict"], "damaged");
    EXPECT_EQ(report["size"], 1034);
    EXPECT_EQ(report["whole"], false);
    const json& rec17_row = report["records_by_type"][9];
    EXPECT_EQ(rec17_row["type"], 17);
    EXPECT_EQ(rec17_row["records"], 4);
    EXPECT_EQ(rec17_row["bytes"], 204);
    EXPECT_EQ(rec17_row["kept_records"], 3);
    EXPECT_EQ(rec17_row["duplicate_records"], 1);
    const json& dropped = report["records_by_type"][11];
    EXPECT_EQ(dropped["type"], 102);
    EXPECT_EQ(dropped["left_out_records"], 1);
    EXPECT_EQ(dropped["kept_records"], 0);
    EXPECT_EQ(rec17_row["cleaned_copy"], json::parse(R"({"records":1,"bytes":93})"));
    EXPECT_EQ(rec17_row["salvage"], json::parse(R"({"records":3,"bytes":183})"));
    EXPECT_EQ(dropped["cleaned_copy"], json::parse(R"({"records":0,"bytes":0})"));
    EXPECT_EQ(dropped["salvage"], json::parse(R"({"records":0,"bytes":0})"));
    EXPECT_EQ(report["records_by_type"].size(), 12U);
    EXPECT_EQ(report["rec17_times"], json::parse(R"({"records":4,"first_time":250.0,"last_time":750.0,)"
                                                 R"("rising":true,"first_fall_back":null,"fall_back_from":null,)"
                                                 R"("fall_back_to":null,"fall_backs":0})"));
    EXPECT_EQ(report["damaged_stretches"],
              json::parse(R"([{"start":221,"damage":221,"kind":"unknown_type","type":4,"resume":231,"bytes":10,)"
                          R"("record_before_left_out":null,"rec17_pieces":null}])"));
    EXPECT_EQ(report["damaged_stretch_count"], 1);
    EXPECT_EQ(report["damaged_bytes"], 10);
    EXPECT_EQ(report["zero_runs"], json::array());
    EXPECT_EQ(report["zero_run_count"], 0);
    EXPECT_EQ(report["cleaned_copy"], json::parse(R"({"records":3,"bytes":191})"));
    EXPECT_EQ(report["salvage"], json::parse(R"({"records":12,"bytes":950})"));
}

TEST_F(scan_cli_test, falling_times_and_zero_runs_are_told)
{
    const bytes zeros(3 * 84, '\0');
    const bytes data = rec17(500.0) + sized_record(3, 20) + zeros + rec17(250.0) + rec17(1000.0);
    write_file("site.dat", data);
    const run_result text = run_scan({"site.dat"});
    // Whole, but suspect: status 1, as for damage.
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(line_starting(text.out, "  size"), "  size            339 bytes, suspect: records of zero bytes");
    EXPECT_EQ(line_starting(text.out, "  rec17 times"),
              "  rec17 times     3 records, first 0.500, last 1.000 (time / 1000); 1 falls back below the time before "
              "it, at byte 297: 0.250 after 0.500");
    EXPECT_EQ(line_starting(text.out, "  warning"),
              "  warning         3 records of zero bytes at byte 45, 252 bytes (how a crash or a bad block usually "
              "shows)");
    const json report = json::parse(run_scan({"--json", "site.dat"}).out);
    EXPECT_EQ(report["rec17_times"]["first_fall_back"], 297);
    EXPECT_EQ(report["rec17_times"]["rising"], false);
    EXPECT_EQ(report["rec17_times"]["fall_back_from"], 500.0);
    EXPECT_EQ(report["rec17_times"]["fall_back_to"], 250.0);
    EXPECT_EQ(report["rec17_times"]["fall_backs"], 1);
    EXPECT_EQ(report["zero_runs"], json::parse(R"([{"offset":45,"bytes":252,"records":3}])"));
    EXPECT_EQ(report["whole"], true);
    EXPECT_EQ(report["verdict"], "suspect");
}

// Past 10,000 runs of zero records the report counts them without listing
// them.
TEST_F(scan_cli_test, zero_runs_past_the_listed_ones_are_counted)
{
    const bytes zero_record(84, '\0');
    const bytes between = sized_record(3, 2);
    bytes data;
    for (unsigned run = 0; run < 10002; ++run) {
        data += zero_record + (run == 9999 ? zero_record : bytes()) + between;
    }
    write_file("site.dat", data);
    const json report = json::parse(run_scan({"--json", "site.dat"}).out);
    EXPECT_EQ(report["zero_run_count"], 10002);
    ASSERT_EQ(report["zero_runs"].size(), 10000U);
    EXPECT_EQ(report["zero_runs"][9999], json::parse(R"({"offset":899910,"bytes":168,"records":2})"));
}

// Each exit status, as cmp and grep give them.
TEST_F(scan_cli_test, exit_statuses)
{
    write_file("whole.dat", rec17(250.0) + fixed_record(1));
    write_file("cut.dat", rec17(250.0) + fixed_record(1).substr(0, 50));
    write_file("empty.dat", "");
    write_file("zeros.dat", bytes(10 * 84, '\0'));
    struct status_case {
        std::vector<std::string> args;
        int status;
    };
    const status_case cases[] = {
        {{"whole.dat"}, 0},
        {{"empty.dat"}, 0},
        {{"zeros.dat"}, 1},
        {{"cut.dat"}, 1},
        {{"whole.dat", "cut.dat"}, 1},
        {{"whole.dat", "empty.dat", "zeros.dat"}, 1},
        {{"--brief", "whole.dat", "empty.dat"}, 0},
        {{"--json", "zeros.dat", "whole.dat"}, 1},
        {{"missing.dat"}, 2},
        {{"cut.dat", "missing.dat", "zeros.dat"}, 2},
        {{}, 2},
        {{"--brief", "--json", "whole.dat"}, 2},
        {{"--no-such-option", "whole.dat"}, 2},
        {{"--salvage=out.dat", "whole.dat", "cut.dat"}, 2},
        {{"--salvage=", "whole.dat"}, 2},
        {{"--help"}, 0},
        {{"--version"}, 0},
    };
    for (const status_case& c : cases) {
        const run_result run = run_scan(c.args);
        EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    }
    EXPECT_EQ(run_scan({"--version"}).out, "skerrow-scan 1.0.0\n");
    EXPECT_NE(run_scan({"--help"}).out.find("Usage: skerrow-scan [OPTIONS] FILE..."), std::string::npos);
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"cut.dat", "empty.dat", "whole.dat", "zeros.dat"}));
}

TEST_F(scan_cli_test, an_unreadable_file_does_not_stop_the_others)
{
    write_file("a.dat", rec17(250.0));
    write_file("b.dat", rec17(250.0) + bare_header(4, 9));
    fs::create_directory("folder.dat");
    const run_result run = run_scan({"--json", "a.dat", "missing.dat", "folder.dat", "b.dat"});
    EXPECT_EQ(run.status, 2);
    // One object for every file given, in order; those not read say why.
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(json::parse(lines[0])["file"], "a.dat");
    struct unread_case {
        std::size_t line;
        const char* file;
        const char* error_start;
    };
    const unread_case unread[] = {{1, "missing.dat", "cannot open: "}, {2, "folder.dat", ""}};
    for (const unread_case& c : unread) {
        const json report = json::parse(lines[c.line]);
        EXPECT_EQ(report.size(), 4U) << report;
        EXPECT_EQ(report["file"], c.file);
        EXPECT_EQ(report["report_version"], 1);
        EXPECT_EQ(report["verdict"], "unreadable");
        const std::string error = report["error"];
        EXPECT_EQ(error.compare(0, std::strlen(c.error_start), c.error_start), 0) << error;
        EXPECT_GT(error.size(), std::strlen(c.error_start));
    }
    EXPECT_EQ(json::parse(lines[3])["file"], "b.dat");
    EXPECT_EQ(json::parse(lines[3])["damaged_stretches"][0]["kind"], "unknown_type");
    EXPECT_NE(run.err.find("skerrow-scan: cannot open missing.dat"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("folder.dat"), std::string::npos) << run.err;
}

// Every name gives valid JSON of ASCII alone, exact where it is UTF-8.
TEST_F(scan_cli_test, names_that_are_not_utf8_give_valid_json)
{
    SKIP_WITHOUT_POSIX("file names that are not UTF-8");
    struct name_case {
        std::string name;
        std::string shown;  // "file" as JSON gives it back
        std::string hex;    // "file_hex", empty where absent
    };
    const name_case cases[] = {
        {"plain.dat", "plain.dat", ""},
        {"quote\"back\\slash.dat", "quote\"back\\slash.dat", ""},
        {"line\nfeed\ttab\x1b.dat", "line\nfeed\ttab\x1b.dat", ""},
        {"\xce\x94\xce\xb5.dat", "\xce\x94\xce\xb5.dat", ""},
        {"c1\xc2\x9b"
         "2J.dat",
         "c1\xc2\x9b"
         "2J.dat",
         ""},
        {"bidi\xe2\x80\xaetad.exe", "bidi\xe2\x80\xaetad.exe", ""},
        {"latin1\xe9.dat", "latin1\xef\xbf\xbd.dat", "6c6174696e31e92e646174"},
        {"cut\xce.dat", "cut\xef\xbf\xbd.dat", "637574ce2e646174"},
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd", "fffe"},
    };
    for (const name_case& c : cases) {
        write_file(c.name, rec17(250.0));
        const run_result run = run_scan({"--json", c.name});
        EXPECT_EQ(run.status, 0) << c.hex;
        const json report = json::parse(run.out);
        EXPECT_EQ(report["file"], c.shown);
        // Exact, yet no byte of the name reaches a terminal as itself.
        EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char byte) {
            return byte == '\n' || (byte >= ' ' && byte <= '~');
        })) << run.out;
        if (c.hex.empty()) {
            EXPECT_FALSE(report.contains("file_hex"));
        } else {
            EXPECT_EQ(report["file_hex"], c.hex);
        }
        fs::remove(c.name);
    }
}

TEST_F(scan_cli_test, salvage_holds_every_record_found)
{
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    write_file("out.dat", "an earlier salvage");
    const run_result run = run_scan({"--salvage=out.dat", "site.dat"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(read_file("out.dat") == f.kept_head + f.kept_tail);
    EXPECT_TRUE(read_file("out.dat") == reference_salvage(f.whole()).salvage);
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"out.dat", "site.dat"}));
    // A whole file's salvage is skerrow's copy: status 0.
    write_file("whole.dat", f.head);
    EXPECT_EQ(run_scan({"--salvage", "out.dat", "whole.dat"}).status, 0);
    EXPECT_TRUE(read_file("out.dat") == f.kept_head);
}

// A record whose length byte was damaged swallows the records after it: they
// are found again from inside it, and it is left out. Its bytes, and those of
// the records it swallowed, are 0x04 (a type outside the format), so that no
// chain begins among them by chance; the first record found again is not
// taken, as nothing vouches for it (it might be bytes that just happen to end
// where records resume).
TEST_F(scan_cli_test, salvage_leaves_out_a_record_that_swallowed_records)
{
    const bytes before = fixed_record(0) + sized_record(5, 30);
    const bytes swallower = bare_header(7, 14 + 24 + 40) + bytes(10, '\x04');
    const bytes a = bare_header(3, 24) + bytes(20, '\x04');
    const bytes b = bare_header(1, 0) + bytes(80, '\x04');
    bytes after;
    for (unsigned i = 0; i < 9; ++i) {
        after += sized_record(8, 10 + i);
    }
    write_file("site.dat", before + swallower + a + b + after);
    const run_result run = run_scan({"--json", "--salvage=out.dat", "site.dat"});
    EXPECT_EQ(run.status, 1);
    const json report = json::parse(run.out);
    const json& stretch = report["damaged_stretches"][0];
    EXPECT_EQ(stretch["start"], before.size());
    EXPECT_EQ(stretch["damage"], before.size());
    EXPECT_EQ(stretch["kind"], "overran_records");
    EXPECT_EQ(stretch["resume"], before.size() + 14 + 24);
    EXPECT_EQ(stretch["record_before_left_out"],
              json::parse(R"({"offset":118,"type":7,"records":1,"reason":"swallowed_records"})"));
    EXPECT_TRUE(read_file("out.dat") == before + b + after);
}

// Past the first damage, a damaged header that no record of the file had (a
// type outside the format, and no length leading to where records resume)
// shows that the damage began before it, most likely in the record before
// it: that record is left out, and said so. Not where the damaged header
// announces where records resume (a type byte was damaged), nor at the first
// damage, where the salvage is skerrow's copy.
TEST_F(scan_cli_test, the_record_before_a_later_damage_is_doubted)
{
    const bytes before = fixed_record(0) + sized_record(5, 30);
    const bytes first_damage = quiet_header(4, 10) + bytes(6, '\x04');
    const bytes chain = quiet_records(9);
    const bytes doubted = quiet_record(3, 26);
    const bytes after_first = quiet_record(7, 30);
    const bytes after = after_first + quiet_records(9);
    struct doubt_case {
        const char* what;
        bytes head;
        bytes damage;
        bool left_out;
        std::size_t resume_past_damage;
    };
    const doubt_case cases[] = {
        {"a later damage announcing nothing", before + first_damage + chain, quiet_header(4, 200) + bytes(30, '\x04'),
         true, 34 + after_first.size()},
        {"a later damage announcing where records resume", before + first_damage + chain,
         quiet_header(4, 34) + bytes(30, '\x04'), false, 34},
        {"the first damage", before + chain, quiet_header(4, 200) + bytes(30, '\x04'), false, 34 + after_first.size()},
    };
    for (const doubt_case& c : cases) {
        write_file("site.dat", c.head + doubted + c.damage + after);
        const run_result run = run_scan({"--json", "--salvage=out.dat", "site.dat"});
        EXPECT_EQ(run.status, 1) << c.what;
        const json report = json::parse(run.out);
        const json& stretch = report["damaged_stretches"].back();
        const std::size_t damage = c.head.size() + doubted.size();
        EXPECT_EQ(stretch["damage"], damage) << c.what;
        EXPECT_EQ(stretch["resume"], damage + c.resume_past_damage) << c.what;
        const bytes resumed = after.substr(c.resume_past_damage - c.damage.size());
        // The first damage's bytes are left out; its header announces where
        // records resume.
        const bytes first_part = before + chain;
        if (c.left_out) {
            EXPECT_EQ(stretch["start"], c.head.size()) << c.what;
            EXPECT_EQ(stretch["record_before_left_out"],
                      json::parse(R"({"offset":)" + std::to_string(c.head.size()) +
                                  R"(,"type":3,"records":1,"reason":"damaged_bytes"})"))
                << c.what;
            EXPECT_TRUE(read_file("out.dat") == first_part + resumed) << c.what;
        } else {
            EXPECT_EQ(stretch["start"], damage) << c.what;
            EXPECT_EQ(stretch["record_before_left_out"], nullptr) << c.what;
            EXPECT_TRUE(read_file("out.dat") == first_part + doubted + resumed) << c.what;
        }
        EXPECT_TRUE(read_file("out.dat") == reference_salvage(c.head + doubted + c.damage + after).salvage) << c.what;
    }
    write_file("site.dat", cases[0].head + doubted + cases[0].damage + after);
    const std::string start = "    at byte " + std::to_string(cases[0].head.size() + doubted.size()) + ": ";
    EXPECT_EQ(line_starting(run_scan({"site.dat"}).out, start),
              start + "a record of type 4, which is not part of the format; the type 3 record before it, at byte " +
                  std::to_string(cases[0].head.size()) + ", is left out: the damage most likely began in it; " +
                  "whole records resume at byte " +
                  std::to_string(cases[0].head.size() + doubted.size() + cases[0].resume_past_damage) + ", " +
                  std::to_string(doubted.size() + cases[0].resume_past_damage) + " bytes from byte " +
                  std::to_string(cases[0].head.size()));
}

// Trouble of every kind leaves an earlier salvage exactly as it was, and
// nothing else in the folder.
TEST_F(scan_cli_test, salvage_is_replaced_all_or_nothing)
{
    SKIP_WITHOUT_POSIX("/proc/self/mem, /dev/full and symbolic links");
    write_file("site.dat", make_damaged_fixture().whole());
    fs::create_directory("folder.dat");
    fs::create_symlink("/proc/self/mem", "unreadable.dat");
    fs::create_symlink("site.dat", "link.dat");
    struct trouble_case {
        const char* what;
        std::vector<std::string> args;
        std::string shell_prefix;
    };
    const trouble_case cases[] = {
        {"a data file that is missing", {"--salvage=out.dat", "missing.dat"}, ""},
        {"a folder as the data file", {"--salvage=out.dat", "folder.dat"}, ""},
        {"a read that fails", {"--salvage=out.dat", "unreadable.dat"}, ""},
    };
    for (const trouble_case& c : cases) {
        write_file("out.dat", "an earlier salvage");
        const run_result run = run_scan(c.args, c.shell_prefix);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_EQ(read_file("out.dat"), "an earlier salvage") << c.what;
        EXPECT_EQ(files_in(dir),
                  (std::vector<std::string>{"folder.dat", "link.dat", "out.dat", "site.dat", "unreadable.dat"}))
            << c.what;
    }
    // The data file itself, under its own name or through a link.
    const std::string data = read_file("site.dat");
    EXPECT_EQ(run_scan({"--salvage=site.dat", "site.dat"}).status, 2);
    EXPECT_EQ(run_scan({"--salvage=link.dat", "site.dat"}).status, 2);
    EXPECT_TRUE(read_file("site.dat") == data);
}

// The salvage is put in place before the report is written: standard output
// that cannot be written costs the report, not the salvage, and the run says
// that the salvage stands. The first failed report ends the run.
TEST_F(scan_cli_test, a_report_that_cannot_be_written_leaves_the_salvage_in_place)
{
    SKIP_WITHOUT_POSIX("/dev/full");
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    struct failure_case {
        const char* what;
        std::string shell_prefix;
        bool output_closed;
        std::string reason;
    };
    const failure_case cases[] = {
        {"standard output full", "sh -c 'exec \"$0\" \"$@\" >/dev/full' ", false, error_text(ENOSPC)},
        {"standard output closed", "", true, error_text(EBADF)},
    };
    for (const failure_case& c : cases) {
        write_file("out.dat", "an earlier salvage");
        const run_result run = run_skerrow({"--salvage=out.dat", "site.dat"}, c.shell_prefix, c.output_closed);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_TRUE(read_file("out.dat") == f.kept_head + f.kept_tail) << c.what;
        EXPECT_EQ(run.err, "skerrow-scan: cannot write standard output: " + c.reason +
                               "\nskerrow-scan: the salvage out.dat is in place all the same\n")
            << c.what;
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"out.dat", "site.dat"})) << c.what;
    }
    const run_result many = run_scan({"site.dat", "site.dat", "site.dat"}, cases[0].shell_prefix);
    EXPECT_EQ(many.status, 2);
    EXPECT_EQ(many.err, "skerrow-scan: cannot write standard output: " + error_text(ENOSPC) + "\n");
}

// Every file given has its place in the reports, in order: the text reports
// apart by a blank line, one brief line each under a heading, and after them
// the number of files of each verdict. A file not read is told on standard
// error only in the text report.
TEST_F(scan_cli_test, many_files_are_told_apart_and_summed_up)
{
    write_file("whole.dat", rec17(250.0) + fixed_record(1));
    write_file("cut.dat", rec17(250.0) + fixed_record(1).substr(0, 50));
    write_file("zeros.dat", bytes(10 * 84, '\0'));
    write_file("empty.dat", "");
    const std::vector<std::string> files = {"whole.dat", "missing.dat", "cut.dat", "zeros.dat", "empty.dat"};
    const std::string summary = "5 files: 1 whole, 1 empty, 1 suspect, 1 damaged, 1 unreadable";

    const run_result text = run_scan(files);
    EXPECT_EQ(text.status, 2);
    std::string expected;
    for (const char* const file : {"whole.dat", "cut.dat", "zeros.dat", "empty.dat"}) {
        expected += (expected.empty() ? "" : "\n") + run_scan({file}).out;
    }
    EXPECT_EQ(text.out, expected + "\n" + summary + "\n");
    EXPECT_EQ(run_scan({"whole.dat"}).out.find(" files: "), std::string::npos);

    const run_result brief = run_scan(with_option("--brief", files));
    EXPECT_EQ(brief.status, 2);
    const std::vector<std::string> lines = lines_of(brief.out);
    ASSERT_EQ(lines.size(), 7U) << brief.out;
    const std::size_t name_column = lines[0].find("file");
    EXPECT_EQ(words_of(lines[0]),
              (std::vector<std::string>{"verdict", "bytes", "records", "stretches", "salvage", "adds", "file"}));
    const std::vector<std::string> verdicts = {"whole", "unreadable", "damaged", "suspect", "empty"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(lines[i + 1].substr(name_column), files[i]);
        EXPECT_EQ(words_of(lines[i + 1])[0], verdicts[i]);
    }
    EXPECT_EQ(words_of(lines[3]), (std::vector<std::string>{"damaged", "71", "1", "1", "0", "cut.dat"}));
    EXPECT_EQ(lines[6], summary);
    EXPECT_EQ(lines_of(run_scan({"--brief", "whole.dat"}).out).size(), 2U);

    const run_result json_lines = run_scan(with_option("--json", files));
    ASSERT_EQ(lines_of(json_lines.out).size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const json report = json::parse(lines_of(json_lines.out)[i]);
        EXPECT_EQ(report["file"], files[i]);
        EXPECT_EQ(report["verdict"], verdicts[i]);
        EXPECT_EQ(report["report_version"], 1);
    }
}

// "-" is standard input, from a file or a pipe, in every report and for the
// salvage, with the checks of any data file: it is refused as a salvage of
// itself.
TEST_F(scan_cli_test, a_dash_reads_standard_input)
{
    SKIP_WITHOUT_POSIX("/dev/stdin");
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    const std::string from_file = "exec <site.dat; ";
    const std::string from_pipe = "cat site.dat | ";
    const std::string text = run_scan({"site.dat"}).out;
    for (const std::string& prefix : {from_file, from_pipe}) {
        const run_result run = run_scan({"-"}, prefix);
        EXPECT_EQ(run.status, 1) << prefix;
        EXPECT_EQ(run.out, "- (standard input)" + text.substr(text.find('\n'))) << prefix;
        json report = json::parse(run_scan({"--json", "-"}, prefix).out);
        EXPECT_EQ(report["file"], "-");
        report["file"] = "site.dat";
        EXPECT_EQ(report, json::parse(run_scan({"--json", "site.dat"}).out));
        const std::string brief = lines_of(run_scan({"--brief", "-"}, prefix).out).at(1);
        EXPECT_EQ(brief.substr(brief.size() - 3), "  -");
        const run_result salvage = run_scan({"--salvage=out.dat", "-"}, prefix);
        EXPECT_EQ(salvage.status, 1) << prefix;
        EXPECT_TRUE(read_file("out.dat") == f.kept_head + f.kept_tail) << prefix;
        fs::remove("out.dat");
    }
    EXPECT_EQ(run_scan({"--salvage=site.dat", "-"}, from_file).status, 2);
    EXPECT_TRUE(read_file("site.dat") == f.whole());
}

// Names reach a terminal escaped, in the text report, the brief lines and
// standard error, whether standard output is a terminal or not; JSON keeps
// them exact.
TEST_F(scan_cli_test, names_are_escaped_in_the_text_reports)
{
    SKIP_WITHOUT_POSIX("file names with control characters");
    const std::string name = "red\x1b[31m\nline\x7f.dat";
    write_file(name, rec17(250.0));
    const run_result text = run_scan({name, "missing\x1b]0;title\x07.dat"});
    EXPECT_EQ(lines_of(text.out).at(0), "red\\x1b[31m\\nline\\x7f.dat");
    const run_result brief = run_scan({"--brief", name});
    EXPECT_EQ(lines_of(brief.out).size(), 2U);
    for (const std::string& out : {text.out, text.err, brief.out}) {
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_EQ(out.find('\x7f'), std::string::npos) << out;
        EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    }
    EXPECT_EQ(json::parse(run_scan({"--json", name}).out)["file"], name);
}

// A time that JSON has no number for is written as the text report writes
// it; the others as numbers, and the text as skerrow's "%10.3f" writes a
// thousandth of them.
TEST_F(scan_cli_test, times_are_written_alike_in_text_and_json)
{
    const double infinite = std::numeric_limits<double>::infinity();
    write_file("site.dat", rec17(infinite) + rec17(-1e62) + rec17(std::nan("")) + rec17(1e300));
    char fallen[400];
    std::snprintf(fallen, sizeof fallen, "%.3f", -1e62 / 1000);
    char last[400];
    std::snprintf(last, sizeof last, "%.3f", 1e300 / 1000);
    EXPECT_EQ(line_starting(run_scan({"site.dat"}).out, "  rec17 times"),
              "  rec17 times     4 records, first inf, last " + std::string(last) +
                  " (time / 1000); 1 falls back below the time before it, at byte 21: " + fallen + " after inf");
    const json times = json::parse(run_scan({"--json", "site.dat"}).out)["rec17_times"];
    EXPECT_EQ(times["first_time"], "inf");
    EXPECT_EQ(times["last_time"], 1e300);
    EXPECT_EQ(times["fall_back_from"], "inf");
    EXPECT_EQ(times["fall_back_to"], -1e62);
    // A NaN keeps its sign, as printf writes it.
    const double nan = -std::nan("");
    char nan_text[400];
    std::snprintf(nan_text, sizeof nan_text, "%.3f", nan);
    write_file("site.dat", rec17(-infinite) + rec17(nan));
    const json nan_times = json::parse(run_scan({"--json", "site.dat"}).out)["rec17_times"];
    EXPECT_EQ(nan_times["first_time"], "-inf");
    EXPECT_EQ(nan_times["last_time"], nan_text);
    EXPECT_NE(run_scan({"site.dat"}).out.find("first -inf, last " + std::string(nan_text) + " (time / 1000)"),
              std::string::npos);
}

// Memory too short for the scan ends the run with status 2 and a line that
// says so, never with an abort, and leaves no salvage behind: tried under
// address space limits from too small to start to enough.
TEST_F(scan_cli_test, memory_too_short_is_said_not_aborted)
{
    SKIP_WITHOUT_POSIX("ulimit -v");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit tried";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit tried";
#endif
#endif
    if (runs_under_wrapper()) {
        GTEST_SKIP() << "a wrapper program needs more address space than any limit tried";
    }
    write_file("site.dat", make_damaged_fixture().whole());
    bool short_seen = false;
    for (unsigned limit = 1000; limit <= 12000; limit += 250) {
        const run_result run = run_scan({"--salvage=out.dat", "site.dat"}, "ulimit -v " + std::to_string(limit) + "; ");
        if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos) {
            continue;
        }
        const bool salvage_stands = fs::exists("out.dat");
        if (run.status == 1) {
            EXPECT_TRUE(salvage_stands) << limit;
        } else {
            EXPECT_EQ(run.status, 2) << limit << ": " << run.err;
            EXPECT_EQ(run.err.compare(0, 14, "skerrow-scan: "), 0) << limit << ": " << run.err;
            EXPECT_EQ(salvage_stands, run.err.find("is in place") != std::string::npos) << limit << ": " << run.err;
            short_seen = short_seen || run.err.find("out of memory") != std::string::npos;
        }
        fs::remove("out.dat");
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"site.dat"}) << limit;
    }
    EXPECT_TRUE(short_seen);
}

#ifndef _WIN32

// The reader of the report goes away while the scan reads (as `| head -1` or
// quitting less do): the salvage is put in place all the same, and the run
// says so. The data comes through a pipe on standard input, which the test
// ends only once the report's reader has gone.
TEST_F(scan_cli_test, a_reader_that_goes_away_does_not_cost_the_salvage)
{
    const damaged_fixture f = make_damaged_fixture();
    int data[2];
    ASSERT_EQ(pipe2(data, O_CLOEXEC), 0);
    // The run's end alone is inherited.
    ASSERT_EQ(fcntl(data[0], F_SETFD, 0), 0);
    background_run started = start_skerrow({"--salvage=out.dat", "-"}, "<&" + std::to_string(data[0]));
    close(data[0]);
    close_output(started);
    feed(data[1], f.whole());
    close(data[1]);
    const run_result run = finish_skerrow(started);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "skerrow-scan: cannot write standard output: " + error_text(EPIPE) +
                           "\nskerrow-scan: the salvage out.dat is in place all the same\n");
    EXPECT_TRUE(read_file("out.dat") == f.kept_head + f.kept_tail);
}

// A salvage of "-" goes to standard output, the report to standard error; a
// salvage that would go where the report goes is refused before anything is
// written, and a name that is an open descriptor is written where that
// descriptor stands, never emptied: a log's earlier lines stay.
TEST_F(scan_cli_test, salvage_on_standard_output_and_on_descriptors)
{
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    const std::string salvage = reference_salvage(f.whole()).salvage;
    const std::string scan = "'" SKERROW_EXE "' ";
    struct shell_case {
        const char* what;
        std::string command;
        int status;
        const char* log_starts;  // what log.txt begins with afterwards
        bool salvage_in_log;     // the salvage follows it there
    };
    const shell_case cases[] = {
        {"--salvage=- to a file", scan + "--salvage=- site.dat >log.txt 2>report.txt", 1, "", true},
        {"--salvage=- with the report on the same file", scan + "--salvage=- site.dat >log.txt 2>&1", 2,
         "skerrow-scan: the salvage on standard output would mix", false},
        {"/dev/stdout where the report goes", scan + "--salvage=/dev/stdout site.dat >>log.txt", 2,
         "EARLIER\nsite.dat\n", false},
        {"/proc/self/fd/1 where the report goes", scan + "--salvage=/proc/self/fd/1 site.dat >>log.txt", 2,
         "EARLIER\nsite.dat\n", false},
        {"/dev/stderr appended to", scan + "--salvage=/dev/stderr site.dat 2>>log.txt >report.txt", 1, "EARLIER\n",
         true},
        {"standard input to standard output", scan + "--salvage=- - <site.dat >log.txt 2>report.txt", 1, "", true},
    };
    for (const shell_case& c : cases) {
        write_file("log.txt", "EARLIER\n");
        const int status = std::system(("exec >/dev/null; " + c.command).c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
        const std::string log = read_file("log.txt");
        EXPECT_EQ(log.compare(0, std::string(c.log_starts).size(), c.log_starts), 0) << c.what << ": " << log;
        if (c.salvage_in_log) {
            EXPECT_TRUE(log.size() >= salvage.size() &&
                        log.compare(log.size() - salvage.size(), salvage.size(), salvage) == 0)
                << c.what;
        } else {
            EXPECT_EQ(log.find(salvage.substr(0, 200)), std::string::npos) << c.what;
        }
        fs::remove("log.txt");
        fs::remove("report.txt");
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"site.dat"}) << c.what;
    }
}

// On the terminal that shows the report, the salvage's bytes would be drawn
// among its lines: refused before anything is written, as in a file, by
// whatever name it is reached (/dev/tty is the run's own terminal).
TEST_F(scan_cli_test, salvage_on_the_report_s_terminal_is_refused)
{
    if (!shell("command -v script >/dev/null")) {
        GTEST_SKIP() << "needs script (util-linux)";
    }
    const damaged_fixture f = make_damaged_fixture();
    write_file("site.dat", f.whole());
    fs::create_symlink("/dev/tty", "terminal-link");
    for (const char* salvage : {"-", "/dev/stdout", "/dev/stderr", "/dev/tty", "terminal-link"}) {
        const std::string command = "script -qec \"'" SKERROW_EXE "' --salvage=" + std::string(salvage) +
                                    " site.dat; echo status \\$?\" /dev/null >terminal.txt";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string shown = read_file("terminal.txt");
        EXPECT_NE(shown.find("status 2"), std::string::npos) << salvage << ": " << shown;
        EXPECT_NE(shown.find(std::string(salvage) == "-" ? "would mix with the report" : "is where the report goes"),
                  std::string::npos)
            << salvage << ": " << shown;
        EXPECT_EQ(shown.find(reference_salvage(f.whole()).salvage.substr(0, 64)), std::string::npos) << salvage;
    }
    // The report on standard error through /dev/tty, the salvage on standard
    // output: the same terminal.
    const std::string command =
        "script -qec \"'" SKERROW_EXE "' --salvage=- site.dat 2>/dev/tty; echo status \\$?\" /dev/null >terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read_file("terminal.txt");
    EXPECT_NE(shown.find("status 2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("would mix with the report"), std::string::npos) << shown;
    // A descriptor opened through /dev/tty stays on that terminal after the
    // run has left it for a session of its own, with no terminal.
    for (const char* salvage : {"/dev/fd/4", "- 2>&4"}) {
        const std::string in_own_session =
            "script -qec \"exec 4>/dev/tty; setsid -w '" SKERROW_EXE "' --salvage=" + std::string(salvage) +
            " site.dat; echo status \\$?\" /dev/null >terminal.txt";
        ASSERT_EQ(std::system(in_own_session.c_str()), 0);
        const std::string shown_there = read_file("terminal.txt");
        EXPECT_NE(shown_there.find("status 2"), std::string::npos) << salvage << ": " << shown_there;
        EXPECT_EQ(shown_there.find(reference_salvage(f.whole()).salvage.substr(0, 64)), std::string::npos) << salvage;
    }
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"site.dat", "terminal-link", "terminal.txt"}));
}

// A long scan, of a FIFO through which 1.6 MiB come in six pieces over about
// three seconds, shows its progress on a terminal and erases it: the terminal
// then shows the report alone, as a scan of the same bytes in a file prints
// it.
TEST_F(scan_cli_test, progress_is_drawn_on_a_terminal_and_erased)
{
    bytes data;
    while (data.size() < 1600 * 1024) {
        data += fixed_record(1) + sized_record(9, 30) + rec17(7.0 * static_cast<double>(data.size()), {true});
    }
    write_file("feed.dat", data);
    ASSERT_EQ(mkfifo("site.dat", 0600), 0);
    const std::string command =
        "(for i in 0 1 2 3 4 5; do dd if=feed.dat bs=300K skip=$i count=1 status=none; sleep 0.5; done >site.dat &) "
        "&& script -qfec \"'" SKERROW_EXE "' site.dat\" /dev/null >terminal.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = read_file("terminal.txt");
    EXPECT_NE(shown.find("skerrow-scan: "), std::string::npos) << "no progress line in: " << shown;
    EXPECT_NE(shown.find(" bytes read"), std::string::npos) << "no progress line in: " << shown;
    fs::remove("site.dat");
    fs::rename("feed.dat", "site.dat");
    const run_result file_run = run_scan({"site.dat"});
    EXPECT_EQ(file_run.status, 0);
    EXPECT_EQ(screen(shown), screen(file_run.out));
}

#endif

}  // namespace
