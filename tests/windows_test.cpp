// What only Windows does to a run: other programs that hold the cleaned copy
// or the data file open, standard output and error as files and pipes,
// device names (NUL, CON, COM1) and names no new file can take, folders that
// may not be written to, the console with its code page, its control events
// and its UTF-16 text, and Windows versions that ignore the application
// manifest.
#include "records.h"
#include "run_skerrow.h"

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bytes good_records = fixed_record(1) + sized_record(9, 30) + rec17(7.0, {true});
const bytes earlier_copy = fixed_record(0) + sized_record(9, 12);

std::wstring wide(const std::string& text)
{
    return fs::u8path(text).wstring();
}

// Starts `command_line` with the given standard output and error (inherited
// handles, or nullptr for none). Returns the process, or nullptr. Wine, busy
// with many processes, now and then fails a start with ERROR_INTERNAL_ERROR;
// a process that never started says nothing of the tool, so that start is
// tried again a few times.
HANDLE start_process(const std::string& command_line, HANDLE out, HANDLE err)
{
    std::wstring command = wide(command_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    DWORD error = ERROR_INTERNAL_ERROR;
    for (int attempt = 0; attempt < 5 && error == ERROR_INTERNAL_ERROR; ++attempt) {
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            return process.hProcess;
        }
        error = GetLastError();
        Sleep(100);
    }
    ADD_FAILURE() << "cannot start " << command_line << ": error " << error;
    return nullptr;
}

DWORD wait_for(HANDLE process)
{
    DWORD status = 9999;
    if (process != nullptr) {
        WaitForSingleObject(process, INFINITE);
        GetExitCodeProcess(process, &status);
        CloseHandle(process);
    }
    return status;
}

HANDLE null_device()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// The names in `folder`, sorted, at any length of its path (where the C
// runtime's folder listing stops at 260 characters).
std::vector<std::string> files_in_folder(const fs::path& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((L"\\\\?\\" + fs::absolute(folder).wstring() + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(fs::path(name).u8string());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A data file of `size` bytes of records that are all copied: long enough to
// copy that a run can be caught in the middle of it.
void write_large_data_file(const fs::path& path, std::size_t size)
{
    bytes chunk;
    const bytes record = sized_record(9, 250);
    while (chunk.size() + record.size() <= std::size_t{4} << 20) {
        chunk += record;
    }
    std::ofstream file(path, std::ios::binary);
    for (std::size_t written = 0; written < size; written += chunk.size()) {
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

// --- The cleaned copy in use by another program ---

class in_use_test : public in_temp_dir {};

// Each run's own checks open the copy for a moment, as virus scanners and
// the search indexer do: no run may fail for that.
TEST_F(in_use_test, four_runs_at_a_time_on_one_name_all_succeed)
{
    const bytes input = [] {
        bytes records;
        while (records.size() < 400000) {
            records += sized_record(12, 5000) + fixed_record(2);
        }
        return records;
    }();
    write_file("site1.dat", input);
    const HANDLE discard = null_device();
    std::vector<DWORD> statuses;
    for (int round = 0; round < 8; ++round) {
        std::vector<HANDLE> runs;
        for (int run = 0; run < 4; ++run) {
            runs.push_back(start_process("\"" SKERROW_EXE "\" site1", discard, discard));
        }
        for (const HANDLE run : runs) {
            statuses.push_back(wait_for(run));
        }
    }
    CloseHandle(discard);
    EXPECT_EQ(statuses, std::vector<DWORD>(32, 0));
    EXPECT_EQ(read_file("site1Skerrow.dat"), input);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

struct holder_case {
    const char* name;
    int hold_milliseconds;
    int status;
    std::string err;
    bool replaced;
};

void PrintTo(const holder_case& c, std::ostream* out)
{
    *out << c.name;
}

class held_copy_test : public in_temp_dir, public ::testing::WithParamInterface<holder_case> {};

// Another program (a viewer) holds the cleaned copy open, sharing reading and
// writing but not its removal, so that it cannot be replaced meanwhile.
TEST_P(held_copy_test, run_waits_a_few_seconds_then_names_the_file_in_use)
{
    const holder_case& c = GetParam();
    write_file("site1.dat", good_records);
    write_file("site1Skerrow.dat", earlier_copy);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE said = nullptr;
    HANDLE says = nullptr;
    ASSERT_TRUE(CreatePipe(&said, &says, &inherit, 0));
    SetHandleInformation(said, HANDLE_FLAG_INHERIT, 0);
    const HANDLE holder =
        start_process("\"" SKERROW_FILE_HOLDER "\" site1Skerrow.dat " + std::to_string(c.hold_milliseconds), says,
                      GetStdHandle(STD_ERROR_HANDLE));
    CloseHandle(says);
    char held[5] = {};
    DWORD got = 0;
    ReadFile(said, held, 4, &got, nullptr);
    ASSERT_EQ(std::string(held, got), "held");
    const auto start = std::chrono::steady_clock::now();
    const run_result run = run_skerrow({"site1"});
    const auto took = std::chrono::steady_clock::now() - start;
    const bool holder_still_held = WaitForSingleObject(holder, 0) == WAIT_TIMEOUT;
    EXPECT_EQ(wait_for(holder), 0U);
    CloseHandle(said);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file("site1Skerrow.dat"), c.replaced ? good_records : earlier_copy);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
    if (!c.replaced) {
        EXPECT_TRUE(holder_still_held) << "the run waited for the holder to let go";
        EXPECT_LT(took, std::chrono::seconds(15));
    }
}

INSTANTIATE_TEST_SUITE_P(
    holders, held_copy_test,
    ::testing::Values(holder_case{"let_go_after_1_5_s", 1500, 0, "", true},
                      holder_case{"held_for_25_s", 25000, 30,
                                  "Skerrow: cannot replace site1Skerrow.dat: it is in use by another program\n",
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A hidden or system copy stays one when it is replaced.
TEST_F(in_use_test, replaced_copy_keeps_its_attributes)
{
    write_file("site1.dat", good_records);
    write_file("site1Skerrow.dat", earlier_copy);
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    SetFileAttributesW(L"site1Skerrow.dat", attributes);
    if ((GetFileAttributesW(L"site1Skerrow.dat") & attributes) != attributes) {
        GTEST_SKIP() << "this file system keeps no hidden and system attributes";
    }
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
    EXPECT_EQ(GetFileAttributesW(L"site1Skerrow.dat") & attributes, attributes);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

// A copy name that is a symbolic link stays one: the file it leads to is
// replaced.
TEST_F(in_use_test, symbolic_link_stays_a_link)
{
    write_file("site1.dat", good_records);
    write_file("copies.dat", earlier_copy);
    constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    CreateSymbolicLinkW(L"site1Skerrow.dat", L"copies.dat", unprivileged);
    const DWORD attributes = GetFileAttributesW(L"site1Skerrow.dat");
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "no symbolic link can be made here (Wine 8 makes none; Windows needs developer mode or "
                        "the right to)";
    }
    const run_result run = run_skerrow({"site1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(GetFileAttributesW(L"site1Skerrow.dat") & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
    EXPECT_EQ(read_file("copies.dat"), good_records);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"copies.dat", "site1.dat", "site1Skerrow.dat"}));
}

// Standard output into a pipe whose reader has gone: the copy is made, and
// the reason is the one Linux gives.
TEST_F(in_use_test, pipe_whose_reader_has_gone_is_a_broken_pipe)
{
    write_file("site1.dat", good_records);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    CloseHandle(reader);
    const fs::path err_path = fs::temp_directory_path() / ("skerrow-err-" + std::to_string(std::random_device{}()));
    const HANDLE err =
        CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    const DWORD status = wait_for(start_process("\"" SKERROW_EXE "\" site1", writer, err));
    CloseHandle(writer);
    CloseHandle(err);
    EXPECT_EQ(status, 30U);
    EXPECT_EQ(read_file(err_path), "Skerrow: cannot write standard output: Broken pipe\r\n");
    fs::remove(err_path);
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
}

// --- Standard output and error as files and pipes ---

// skerrow-scan, built beside skerrow.
const std::string scan_exe = [] {
    const std::string skerrow = SKERROW_EXE;
    return skerrow.substr(0, skerrow.size() - std::string("skerrow.exe").size()) + "skerrow-scan.exe";
}();

std::string command_line(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line += " \"" + arg + "\"";
    }
    return line;
}

enum class stream_kind { file, pipe };

struct captured {
    DWORD status;
    std::string out;
    std::string err;
};

std::string read_all(HANDLE reader)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(reader);
    return text;
}

// Runs `line` with standard output and error both to files or both to pipes,
// as a shell's redirections and pipes give them, and returns what reached
// them byte for byte. The output is small: each pipe holds all of it.
captured run_captured(const std::string& line, stream_kind kind)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readers[2] = {};
    HANDLE writers[2] = {};
    fs::path paths[2];
    for (int i = 0; i < 2; ++i) {
        if (kind == stream_kind::pipe) {
            CreatePipe(&readers[i], &writers[i], &inherit, 0);
            SetHandleInformation(readers[i], HANDLE_FLAG_INHERIT, 0);
        } else {
            paths[i] = fs::temp_directory_path() / ("skerrow-stream-" + std::to_string(std::random_device{}()));
            writers[i] =
                CreateFileW(paths[i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        }
    }
    const HANDLE process = start_process(line, writers[0], writers[1]);
    CloseHandle(writers[0]);
    CloseHandle(writers[1]);
    captured result{0, "", ""};
    if (kind == stream_kind::pipe) {
        result.out = read_all(readers[0]);
        result.err = read_all(readers[1]);
    }
    result.status = wait_for(process);
    if (kind == stream_kind::file) {
        result.out = read_file(paths[0]);
        result.err = read_file(paths[1]);
        fs::remove(paths[0]);
        fs::remove(paths[1]);
    }
    return result;
}

class stream_test : public in_temp_dir {};

// Each line on standard error ends in CR LF, as skerrow's do, whether the
// options were read yet or not; what goes to standard output (the help, the
// version and the reports) is the bytes Linux writes.
TEST_F(stream_test, scan_lines_end_in_cr_lf_on_files_and_pipes)
{
    write_file("site1.dat", good_records);
    struct usage_case {
        std::vector<std::string> args;
        std::string first_line;
    };
    const usage_case cases[] = {
        {{"--frob", "site1.dat"}, "unknown option --frob"},
        {{"-x", "site1.dat"}, "unknown option -x"},
        {{}, "no data file given"},
        {{"--salvage"}, "a file name is missing after --salvage"},
        {{"--salvage=", "site1.dat"}, "--salvage needs a file name"},
        {{"--salvage=out.dat", "site1.dat", "site1.dat"}, "--salvage takes exactly one data file"},
    };
    for (const stream_kind kind : {stream_kind::file, stream_kind::pipe}) {
        const char* const to = kind == stream_kind::file ? "to a file" : "to a pipe";
        for (const usage_case& c : cases) {
            const captured run = run_captured(command_line(scan_exe, c.args), kind);
            EXPECT_EQ(run.status, 2U) << c.first_line << ", " << to;
            EXPECT_EQ(run.out, "") << c.first_line << ", " << to;
            EXPECT_EQ(run.err, "skerrow-scan: " + c.first_line + "\r\nTry 'skerrow-scan --help'.\r\n") << to;
        }
        const captured missing = run_captured(command_line(scan_exe, {"missing.dat"}), kind);
        EXPECT_EQ(missing.status, 2U) << to;
        EXPECT_EQ(missing.err, "skerrow-scan: cannot open missing.dat: No such file or directory\r\n") << to;
        const captured version = run_captured(command_line(scan_exe, {"--version"}), kind);
        EXPECT_EQ(version.status, 0U) << to;
        EXPECT_EQ(version.out, "skerrow-scan 1.0.0\n") << to;
        EXPECT_EQ(version.err, "") << to;
        const captured help = run_captured(command_line(scan_exe, {"--help"}), kind);
        EXPECT_EQ(help.out.find('\r'), std::string::npos) << to;
        EXPECT_EQ(help.out.rfind("Usage: skerrow-scan [OPTIONS] FILE...\n", 0), 0U) << to;
        const captured report = run_captured(command_line(scan_exe, {"site1.dat"}), kind);
        EXPECT_EQ(report.status, 0U) << to;
        EXPECT_NE(report.out.find("site1.dat"), std::string::npos) << to;
        EXPECT_EQ(report.out.find('\r'), std::string::npos) << to;
        EXPECT_EQ(report.err, "") << to;
    }
    EXPECT_EQ(files_in("."), std::vector<std::string>{"site1.dat"});
}

// How a pipe loses its reader: Windows then fails a write with
// ERROR_NO_DATA, or with ERROR_PIPE_NOT_CONNECTED where the pipe's server
// disconnected it (as Wine also says for a shell's pipe).
enum class lost_reader { closed, disconnected };

struct broken_pipe_case {
    const char* name;
    lost_reader how;
    bool scan;
};

void PrintTo(const broken_pipe_case& c, std::ostream* out)
{
    *out << c.name;
}

// A pipe whose reader has gone, as the tool's standard output: its writing
// end, inheritable; `server` is what the test closes once the run is over.
HANDLE pipe_without_reader(lost_reader how, HANDLE& server)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE writer = nullptr;
    if (how == lost_reader::closed) {
        CreatePipe(&server, &writer, &inherit, 0);
        CloseHandle(server);
        server = nullptr;
        return writer;
    }
    const std::wstring name = L"\\\\.\\pipe\\skerrow-test-" + std::to_wstring(std::random_device{}());
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    writer = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    ConnectNamedPipe(server, nullptr);
    DisconnectNamedPipe(server);
    return writer;
}

class broken_pipe_test : public in_temp_dir, public ::testing::WithParamInterface<broken_pipe_case> {};

// Both programs say "Broken pipe", as on Linux, however the reader went
// (skerrow's with the reader closed is in_use_test's).
TEST_P(broken_pipe_test, is_a_broken_pipe)
{
    const broken_pipe_case& c = GetParam();
    write_file("site1.dat", good_records);
    HANDLE server = nullptr;
    const HANDLE writer = pipe_without_reader(c.how, server);
    const std::string program = c.scan ? scan_exe : SKERROW_EXE;
    const char* const data_file = c.scan ? "site1.dat" : "site1";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path err_path = fs::temp_directory_path() / ("skerrow-err-" + std::to_string(std::random_device{}()));
    const HANDLE err =
        CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    const DWORD status = wait_for(start_process(command_line(program, {data_file}), writer, err));
    CloseHandle(writer);
    CloseHandle(err);
    if (server != nullptr) {
        CloseHandle(server);
    }
    EXPECT_EQ(status, c.scan ? 2U : 30U);
    EXPECT_EQ(read_file(err_path),
              std::string(c.scan ? "skerrow-scan" : "Skerrow") + ": cannot write standard output: Broken pipe\r\n");
    fs::remove(err_path);
    if (!c.scan) {
        EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
    }
}

INSTANTIATE_TEST_SUITE_P(pipes, broken_pipe_test,
                         ::testing::Values(broken_pipe_case{"scan_reader_closed", lost_reader::closed, true},
                                           broken_pipe_case{"scan_disconnected", lost_reader::disconnected, true},
                                           broken_pipe_case{"skerrow_disconnected", lost_reader::disconnected, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shell's pipe whose reader has gone, as `wine skerrow.exe site1 | head`
// leaves it: Wine says ERROR_PIPE_NOT_CONNECTED. The reader closes its end
// before the run starts, so that no write can come first, and tells the run
// so through a FIFO, which the shell removes at once (Windows programs
// cannot).
TEST_F(stream_test, shell_pipe_whose_reader_has_gone_is_a_broken_pipe)
{
#ifndef SKERROW_TEST_WINE
    GTEST_SKIP() << "a shell's pipe is Wine's: on Windows the pipes above are the ones a program meets";
#else
    write_file("site1.dat", good_records);
    for (const bool scan : {false, true}) {
        const std::string program = scan ? scan_exe : SKERROW_EXE;
        const std::string shell = "/bin/sh -c \"mkfifo go && (read x <go; rm go; " SKERROW_TEST_WINE " '" + program +
                                  "' " + (scan ? "site1.dat" : "site1") +
                                  " 2>err.txt; echo $? >status.part; mv status.part status) | (exec 0<&-; echo >go)\"";
        // A program of the host, started by Wine, is not waited for: the
        // status file says when the run is over.
        wait_for(start_process(shell, nullptr, nullptr));
        for (int tick = 0; tick < 600 && !fs::exists("status"); ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(read_file("status"), scan ? "2\n" : "30\n");
        EXPECT_EQ(read_file("err.txt"),
                  std::string(scan ? "skerrow-scan" : "Skerrow") + ": cannot write standard output: Broken pipe\r\n");
        for (const char* const made : {"status", "err.txt"}) {
            fs::remove(made);
        }
    }
    EXPECT_EQ(read_file("site1Skerrow.dat"), good_records);
#endif
}

// --- Names that are no file's, or that no new file can take ---

// A cut-off data file, so that a scan that ran ends with status 1 and a
// report.
const bytes cut_off_records = good_records + sized_record(7, 40).substr(0, 20);

struct device_case {
    const char* name;
    const char* device;
    // Why it is refused where the system cannot open it for writing; empty
    // where it is always there.
    const char* reason;
    bool console;  // one of the console's names
};

void PrintTo(const device_case& c, std::ostream* out)
{
    *out << c.name;
}

class device_test : public in_temp_dir, public ::testing::WithParamInterface<device_case> {};

// What the system has under a name: a device that can be opened for
// writing, a file, or nothing that opens.
enum class found_as { device, file, nothing };

found_as what_opens(const wchar_t* name)
{
    const HANDLE opened =
        CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return found_as::nothing;
    }
    const bool disk = GetFileType(opened) == FILE_TYPE_DISK;
    CloseHandle(opened);
    return disk ? found_as::file : found_as::device;
}

// A device as the salvage is written in place, as Linux writes /dev/null,
// or refused before the scan, with the reason; never is a file made beside
// it, which would be the device again. A serial port that is there (COM1
// under Wine is /dev/ttyS0) is left out: the salvage's bytes would reach it.
TEST_P(device_test, device_is_written_in_place_or_refused_at_once)
{
    const device_case& c = GetParam();
    if (c.console && what_opens(L"CONOUT$") != found_as::nothing) {
        GTEST_SKIP() << "the test runs on a console: its names are tried on one of their own below";
    }
    write_file("site.dat", cut_off_records);
    const found_as found = what_opens(fs::u8path(c.device).c_str());
    const run_result run = run_other_build(scan_exe.c_str(), {std::string("--salvage=") + c.device, "site.dat"});
    if (std::string(c.reason).empty()) {
        EXPECT_NE(found, found_as::nothing) << "NUL is always there";
    }
    if (found == found_as::file) {
        // "nul.txt" where the system no longer takes it for NUL.
        EXPECT_EQ(run.status, 1) << run.err;
        fs::remove(c.device);
    } else if (found == found_as::device) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("site.dat"), std::string::npos);
        EXPECT_EQ(run.err, "");
    } else {
        // The salvage is refused at once; the report is written all the same.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find("site.dat"), std::string::npos);
        EXPECT_EQ(run.err, std::string("skerrow-scan: cannot open ") + c.device + ": " + c.reason + "\n");
    }
    EXPECT_EQ(files_in("."), std::vector<std::string>{"site.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    devices, device_test,
    ::testing::Values(device_case{"nul", "NUL", "", false}, device_case{"nul_lower_case", "nul", "", false},
                      device_case{"nul_with_an_ending", "nul.txt", "", false},
                      device_case{"console", "CON", "No such device or address", true},
                      device_case{"console_input", "CONIN$", "No such device or address", true},
                      device_case{"console_output", "CONOUT$", "No such device or address", true},
                      device_case{"serial_port_not_there", "COM9", "No such file or directory", false},
                      device_case{"printer_port", "LPT1", "No such file or directory", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct refused_name_case {
    const char* name;
    bool scan;
    std::string argument;
    const char* folder;  // made before the run
    std::string output;  // the copy's or the salvage's name
    std::string reason;
};

void PrintTo(const refused_name_case& c, std::ostream* out)
{
    *out << c.name;
}

class refused_name_test : public in_temp_dir, public ::testing::WithParamInterface<refused_name_case> {};

// A name too long for the file system, a folder, or a folder that is not
// there, as the copy's or the salvage's name: refused before the copy or the
// scan begins, with Linux's reason and status, and nothing is made.
TEST_P(refused_name_test, refused_before_the_copy_begins)
{
    const refused_name_case& c = GetParam();
    // The copy would tell a duplicate rec17 on the console.
    const bytes records = good_records + rec17(7.0);
    std::string data_file = c.argument;
    if (c.scan) {
        data_file = "site.dat";
    } else if (c.argument.find(".dat") == std::string::npos) {
        data_file += ".dat";
    }
    write_file(data_file, records);
    fs::create_directory(c.folder);
    // A backslash before the quote that ends an argument on the command line
    // is doubled, or it would keep the quote.
    const std::string salvage = "--salvage=" + c.output + (c.output.back() == '\\' ? "\\" : "");
    const run_result run = c.scan ? run_other_build(scan_exe.c_str(), {salvage, data_file}) : run_skerrow({c.argument});
    EXPECT_EQ(run.status, c.scan ? 2 : 20);
    // A refused salvage leaves skerrow-scan's report written all the same.
    if (c.scan) {
        EXPECT_NE(run.out.find(data_file), std::string::npos);
    } else {
        EXPECT_EQ(run.out, console_header(data_file, c.output));
    }
    EXPECT_EQ(run.err,
              std::string(c.scan ? "skerrow-scan" : "Skerrow") + ": cannot open " + c.output + ": " + c.reason + "\n");
    std::vector<std::string> expected{data_file, c.folder};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in("."), expected);
    EXPECT_TRUE(fs::is_empty(c.folder));
}

const std::string long_name(246, 'n');

INSTANTIATE_TEST_SUITE_P(
    names, refused_name_test,
    ::testing::Values(
        refused_name_case{"copy_name_too_long", false, long_name, "od", long_name + "Skerrow.dat",
                          "File name too long"},
        refused_name_case{"copy_name_a_folder", false, "site1", "site1Skerrow.dat", "site1Skerrow.dat",
                          "Is a directory"},
        refused_name_case{"salvage_name_too_long", true, "", "od", std::string(511, 's'), "File name too long"},
        refused_name_case{"salvage_a_folder", true, "", "od", "od", "Is a directory"},
        refused_name_case{"salvage_a_folder_with_a_separator", true, "", "od", "od/", "Is a directory"},
        refused_name_case{"salvage_a_folder_with_a_backslash", true, "", "od", "od\\", "Is a directory"},
        refused_name_case{"salvage_in_a_folder_not_there", true, "", "od", "nd/out.dat", "No such file or directory"},
        refused_name_case{"salvage_a_folder_not_there", true, "", "od", "nd/", "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What the user may not write, and what another program holds ---

// Lets everyone list the folder, read and write its files, and remove it
// and them, but not add a file to it. `may_add` gives the right back.
bool set_folder_rights(const wchar_t* folder, bool may_add)
{
    const wchar_t* const rights = may_add ? L"D:P(A;OICI;FA;;;WD)" : L"D:P(A;;0x1700e9;;;WD)(A;OICIIO;FA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rights, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    const bool set = SetFileSecurityW(folder, DACL_SECURITY_INFORMATION, descriptor) != 0;
    LocalFree(descriptor);
    return set;
}

bool may_add_file(const wchar_t* folder)
{
    const std::wstring probe = std::wstring(folder) + L"\\probe.tmp";
    const HANDLE made = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(made);
    DeleteFileW(probe.c_str());
    return true;
}

class rights_test : public in_temp_dir {};

// An earlier copy that the user may write, in a folder where no new file may
// be made: written in place, as on Linux, and said so.
TEST_F(rights_test, writable_copy_in_a_folder_that_may_not_be_written_to_is_written_in_place)
{
    fs::create_directory("ro");
    write_file("ro/site1.dat", good_records);
    write_file("ro/site1Skerrow.dat", earlier_copy);
    write_file("ro/salvage.dat", earlier_copy);
    ASSERT_TRUE(set_folder_rights(L"ro", false));
    if (may_add_file(L"ro")) {
        set_folder_rights(L"ro", true);
        GTEST_SKIP() << "a folder that may not be written to can be written here (Wine run as root)";
    }
    const run_result run = run_skerrow({"ro/site1"});
    const run_result scan = run_other_build(scan_exe.c_str(), {"--salvage=ro/salvage.dat", "ro/site1.dat"});
    set_folder_rights(L"ro", true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, console_header("ro/site1.dat", "ro/site1Skerrow.dat"));
    EXPECT_EQ(run.err, "Skerrow: ro/site1Skerrow.dat is written in place, not all or nothing: its folder may not be "
                       "written to\n");
    EXPECT_EQ(read_file("ro/site1Skerrow.dat"), good_records);
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.err, "skerrow-scan: ro/salvage.dat is written in place, not all or nothing: its folder may not "
                        "be written to\n");
    EXPECT_EQ(read_file("ro/salvage.dat"), good_records);
    EXPECT_EQ(files_in("ro"), (std::vector<std::string>{"salvage.dat", "site1.dat", "site1Skerrow.dat"}));
}

// A data file that another program holds open without sharing it cannot be
// read: it is in use, and nothing else is touched.
TEST_F(rights_test, data_file_held_without_sharing_is_in_use_by_another_program)
{
    write_file("site1.dat", good_records);
    write_file("site1Skerrow.dat", earlier_copy);
    const HANDLE held = CreateFileW(L"site1.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const run_result run = run_skerrow({"site1"});
    const run_result scan = run_other_build(scan_exe.c_str(), {"--salvage=site1Skerrow.dat", "site1.dat"});
    CloseHandle(held);
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.out, console_header("site1.dat", "site1Skerrow.dat"));
    EXPECT_EQ(run.err, "Skerrow: cannot open site1.dat: it is in use by another program\n");
    EXPECT_EQ(scan.status, 2);
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(scan.err, "skerrow-scan: cannot open site1.dat: it is in use by another program\n");
    EXPECT_EQ(read_file("site1Skerrow.dat"), earlier_copy);
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

// --- Old Windows versions, which ignore the manifest ---

struct look_alike_case {
    const char* label;
    std::string name;  // UTF-8
    std::vector<std::string> decoys;
};

void PrintTo(const look_alike_case& c, std::ostream* out)
{
    *out << c.label;
}

class without_manifest_test : public in_temp_dir, public ::testing::WithParamInterface<look_alike_case> {};

// Without the manifest, narrow arguments and file names are in the ANSI code
// page, whose best fit for "Łódź" is "Lódz" or "Lodz": the tool must read
// the file the user named, and print its name as on Linux.
TEST_P(without_manifest_test, reads_the_named_file_and_no_look_alike)
{
    const look_alike_case& c = GetParam();
    const bytes decoy = sized_record(3, 12);
    for (const std::string& name : c.decoys) {
        write_file(fs::u8path(name + ".dat"), decoy);
    }
    write_file(fs::u8path(c.name + ".dat"), good_records);
    // As old Windows versions (before 10 1903) run it: narrow names and
    // arguments are then in the ANSI code page, not in UTF-8.
    const run_result run = run_other_build(SKERROW_WITHOUT_MANIFEST_EXE, {c.name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, console_header(c.name + ".dat", c.name + "Skerrow.dat"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(fs::u8path(c.name + "Skerrow.dat")), good_records);
    std::vector<std::string> expected{c.name + ".dat", c.name + "Skerrow.dat"};
    for (const std::string& name : c.decoys) {
        EXPECT_EQ(read_file(fs::u8path(name + ".dat")), decoy);
        expected.push_back(name + ".dat");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in("."), expected);
}

INSTANTIATE_TEST_SUITE_P(scripts, without_manifest_test,
                         ::testing::Values(look_alike_case{"polish", u8"Łódź", {u8"Lódz", "Lodz"}},
                                           look_alike_case{"greek", u8"Δεδομένα", {}},
                                           look_alike_case{"outside_the_bmp", u8"𝔘😀𠀋", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- The console ---

// What console_driver reported: its key=value lines, by key.
using report = std::map<std::string, std::vector<std::string>>;

std::string first(const report& r, const std::string& key)
{
    const auto found = r.find(key);
    return found == r.end() || found->second.empty() ? "" : found->second.front();
}

std::string screen(const report& r)
{
    std::string rows;
    const auto found = r.find("screen");
    if (found != r.end()) {
        for (const std::string& row : found->second) {
            rows += row + "\n";
        }
    }
    return rows;
}

// Runs console_driver on a console of its own with this job (see
// console_driver.cpp) and returns its report. Under Wine a console is a
// pseudo-terminal, which `script` gives; Windows opens a console window.
report run_on_console(const std::vector<std::string>& job_lines)
{
    const fs::path job = fs::temp_directory_path() / ("skerrow-console-" + std::to_string(std::random_device{}()));
    {
        std::ofstream file(job, std::ios::binary);
        for (const std::string& line : job_lines) {
            file << line << "\n";
        }
    }
    const fs::path report_path = job.u8string() + ".report";
#ifdef SKERROW_TEST_SCRIPT
    // A program of the host, started by Wine, is not waited for: the report
    // says when the driver is done.
    wait_for(start_process(SKERROW_TEST_SCRIPT " -qec \"exec " SKERROW_TEST_WINE " '" SKERROW_CONSOLE_DRIVER "' '" +
                               job.u8string() + "'\" /dev/null",
                           nullptr, nullptr));
#else
    std::wstring command = wide("\"" SKERROW_CONSOLE_DRIVER "\" \"" + job.u8string() + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        wait_for(process.hProcess);
    }
#endif
    for (int tick = 0; tick < 2400 && !fs::exists(report_path); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    report r;
    std::ifstream file(report_path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            r[line.substr(0, equals)].push_back(line.substr(equals + 1));
        }
    }
    file.close();
    fs::remove(job);
    fs::remove(report_path);
    EXPECT_FALSE(r.empty()) << "console_driver gave no report";
    EXPECT_EQ(first(r, "error"), "");
    return r;
}

struct interrupt_case {
    const char* name;
    const char* event;
    bool long_path;
    int status;
    // Held open by another program, the copy cannot be put in place: the run
    // waits for it when the event comes, and must still end at once.
    bool copy_in_use;
};

void PrintTo(const interrupt_case& c, std::ostream* out)
{
    *out << c.name;
}

class console_event_test : public in_temp_dir, public ::testing::WithParamInterface<interrupt_case> {};

// Ctrl-C or Ctrl-Break in the middle of a copy: the temporary file goes,
// whatever the length of its path, the earlier copy stays, and the console
// has the output code page it had before the run.
TEST_P(console_event_test, interrupted_copy_leaves_nothing_and_restores_the_console)
{
    const interrupt_case& c = GetParam();
    fs::path folder = fs::current_path();
    while (c.long_path && folder.u8string().size() <= 300) {
        folder /= std::string(40, 'd');
    }
    fs::create_directories(folder);
    write_large_data_file(folder / "site1.dat", c.copy_in_use ? std::size_t{1} << 20 : std::size_t{640} << 20);
    write_file(folder / "site1Skerrow.dat", earlier_copy);
    const fs::path err = fs::temp_directory_path() / ("skerrow-err-" + std::to_string(std::random_device{}()));
    const std::string argument = (folder / "site1").u8string();
    ASSERT_EQ(argument.size() > 260, c.long_path);
    const report r = run_on_console({c.event, SKERROW_EXE, folder.u8string(), argument, err.u8string()});
    const std::string err_text = read_file(err);
    fs::remove(err);
    if (!first(r, "event_error").empty()) {
        GTEST_SKIP() << "the system sends no " << c.event << " event (Wine 8 sends Ctrl-C alone)";
    }
    EXPECT_EQ(first(r, "sent_mid_copy"), "yes");
    EXPECT_EQ(first(r, "status"), std::to_string(c.status));
    EXPECT_EQ(first(r, "code_page_before"), "437");
    EXPECT_EQ(first(r, "code_page_after"), "437");
    EXPECT_LT(std::stoi("0" + first(r, "milliseconds_to_end")), 2000);
    EXPECT_EQ(err_text, "");
    EXPECT_TRUE(read_file(folder / "site1Skerrow.dat") == earlier_copy) << "the earlier copy was replaced";
    EXPECT_EQ(files_in_folder(folder), (std::vector<std::string>{"site1.dat", "site1Skerrow.dat"}));
}

INSTANTIATE_TEST_SUITE_P(events, console_event_test,
                         ::testing::Values(interrupt_case{"ctrl_c", "ctrl-c", false, 130, false},
                                           interrupt_case{"ctrl_c_on_a_long_path", "ctrl-c", true, 130, false},
                                           interrupt_case{"ctrl_c_while_the_copy_is_in_use", "ctrl-c-in-use", false,
                                                          130, true},
                                           interrupt_case{"ctrl_break", "ctrl-break", false, 131, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct console_case {
    const char* name;
    const char* mode;
    std::string data_file;  // UTF-8, without ".dat"
};

void PrintTo(const console_case& c, std::ostream* out)
{
    *out << c.name;
}

class console_text_test : public in_temp_dir, public ::testing::WithParamInterface<console_case> {};

// The console shows each name as it is, on standard output and on standard
// error, whichever of them is redirected; what goes to the file is the bytes
// that Linux writes.
TEST_P(console_text_test, console_shows_names_as_they_are)
{
    const console_case& c = GetParam();
    const bytes cut_off = good_records + sized_record(7, 40).substr(0, 20);
    write_file(fs::u8path(c.data_file + ".dat"), cut_off);
    const fs::path other = fs::temp_directory_path() / ("skerrow-other-" + std::to_string(std::random_device{}()));
    const report r =
        run_on_console({c.mode, SKERROW_EXE, fs::current_path().u8string(), c.data_file, other.u8string()});
    const std::string input = c.data_file + ".dat";
    const std::string damage = "Skerrow: " + input + ": a type 7 record at byte " +
                               std::to_string(good_records.size()) +
                               " is cut off by the end of the file; the last 20 bytes are not in the cleaned copy";
    const std::string header = console_header(input, c.data_file + "Skerrow.dat");
    EXPECT_EQ(first(r, "status"), "0");
    EXPECT_EQ(first(r, "code_page_after"), "437");
    const std::string shown = screen(r);
    if (std::string(c.mode) == "console-stdout") {
        EXPECT_NE(shown.find("Quorvex Data File...: " + input + "\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Truncated data located in file:  " + c.data_file + "Skerrow.dat\n"), std::string::npos)
            << shown;
        EXPECT_EQ(read_file(other), damage + "\r\n");
    } else {
        EXPECT_NE(shown.find(damage.substr(0, 40)), std::string::npos) << shown;
        EXPECT_EQ(read_file(other), header);
    }
    fs::remove(other);
    EXPECT_EQ(read_file(fs::u8path(c.data_file + "Skerrow.dat")), good_records);
}

INSTANTIATE_TEST_SUITE_P(streams, console_text_test,
                         ::testing::Values(console_case{"greek_on_standard_output", "console-stdout", u8"Δεδομένα"},
                                           console_case{"greek_on_standard_error", "console-stderr", u8"Δεδομένα"},
                                           console_case{"polish_on_standard_output", "console-stdout", u8"Łódź"},
                                           console_case{"polish_on_standard_error", "console-stderr", u8"Łódź"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a console, CON and CONOUT$ are its output, which takes the salvage in
// place (its bytes show there); CONIN$ is its input, which takes no write:
// refused before the scan begins.
TEST_F(stream_test, console_names_as_the_salvage_on_a_console)
{
    write_file("site.dat", cut_off_records);
    struct console_name_case {
        const char* device;
        bool written;
    };
    const console_name_case cases[] = {{"CON", true}, {"CONOUT$", true}, {"CONIN$", false}};
    for (const console_name_case& c : cases) {
        const fs::path other = fs::temp_directory_path() / ("skerrow-other-" + std::to_string(std::random_device{}()));
        const report r = run_on_console({"console-stderr", scan_exe, fs::current_path().u8string(),
                                         std::string("--salvage=") + c.device + "\tsite.dat", other.u8string()});
        const std::string shown = screen(r);
        const std::string refusal = std::string("skerrow-scan: cannot open ") + c.device + ": Bad file descriptor";
        EXPECT_EQ(first(r, "status"), c.written ? "1" : "2") << c.device;
        // The report is written whether or not the salvage is.
        EXPECT_FALSE(read_file(other).empty()) << c.device;
        EXPECT_EQ(shown.find(refusal) != std::string::npos, !c.written) << c.device << ": " << shown;
        fs::remove(other);
        EXPECT_EQ(files_in("."), std::vector<std::string>{"site.dat"}) << c.device;
    }
}

}  // namespace
