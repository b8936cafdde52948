// console_driver JOB: runs skerrow.exe on this program's console, as a user at
// a console window would, and writes what it saw to JOB.report. It needs a
// console of its own: under Wine that is a pseudo-terminal (`script`), on
// Windows a new console window.
//
// JOB holds one UTF-8 line each: what to do, skerrow.exe (or another
// program), the folder to run it in, its arguments (separated by tabs), and
// the file that takes the stream not on the console.
//   ctrl-c, ctrl-break  standard output on the console (whose output code page
//                       is set to 437 first), standard error to the file; the
//                       event is sent to the whole console once the temporary
//                       file of the cleaned copy has begun to grow.
//   ctrl-c-in-use       the same, while the driver holds the cleaned copy
//                       open as a viewer would, so that the run is waiting to
//                       put its copy in place; Ctrl-C comes a second later.
//   console-stdout      standard output on the console, standard error to the
//                       file.
//   console-stderr      standard output to the file, standard error on the
//                       console.
// The report: key=value lines; `screen` lines hold the console's rows.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::string utf8(const std::wstring& text)
{
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

// A folder's name as the system takes it at any length.
std::wstring long_form(const std::wstring& folder)
{
    return folder.rfind(L"\\\\", 0) == 0 ? folder : L"\\\\?\\" + folder;
}

struct job {
    std::string mode;
    std::wstring skerrow;
    std::wstring folder;
    std::wstring argument;
    std::wstring other_stream;
};

// The console's own handles, open to be handed to the tool.
struct console {
    HANDLE in;
    HANDLE out;
};

// The driver outlives every event it sends to its console.
BOOL WINAPI stay(DWORD)
{
    return TRUE;
}

HANDLE inheritable(const wchar_t* name, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

HANDLE start_tool(const job& j, HANDLE out, HANDLE err, HANDLE in)
{
    std::wstring command = L"\"" + j.skerrow + L"\"";
    for (std::size_t start = 0; start <= j.argument.size();) {
        const std::size_t end = std::min(j.argument.find(L'\t', start), j.argument.size());
        command += L" \"" + j.argument.substr(start, end - start) + L"\"";
        start = end + 1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // A current folder takes no more than MAX_PATH - 2 characters; the tool is
    // then given a full path.
    const wchar_t* const folder = j.folder.size() < MAX_PATH - 2 ? j.folder.c_str() : nullptr;
    if (!CreateProcessW(j.skerrow.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder, &startup,
                        &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// The size of the first file in the folder whose name ends in ".tmp"; -1
// when there is none.
long long temporary_file_size(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((long_form(folder) + L"\\*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return -1;
    }
    FindClose(search);
    return static_cast<long long>((static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

// Waits until the cleaned copy's temporary file holds bytes, for at most 30 s.
bool wait_for_copy(const std::wstring& folder, HANDLE tool)
{
    for (int tick = 0; tick < 6000; ++tick) {
        if (temporary_file_size(folder) > 0) {
            return true;
        }
        if (WaitForSingleObject(tool, 5) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return false;
}

DWORD finish(HANDLE tool)
{
    DWORD status = 0;
    if (WaitForSingleObject(tool, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(tool, 999);
        WaitForSingleObject(tool, INFINITE);
    }
    GetExitCodeProcess(tool, &status);
    CloseHandle(tool);
    return status;
}

// Holds the cleaned copy open, letting others read and write it but not
// replace it; nullptr unless the job asks for it.
HANDLE hold_copy(const job& j)
{
    if (j.mode != "ctrl-c-in-use") {
        return nullptr;
    }
    // The argument is a full path in these jobs.
    const std::wstring copy = long_form(j.argument + L"Skerrow.dat");
    const HANDLE file = CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

std::string interrupt(const job& j, const console& con, HANDLE other)
{
    const DWORD event = j.mode == "ctrl-break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    SetConsoleOutputCP(437);
    std::string report = "code_page_before=" + std::to_string(GetConsoleOutputCP()) + "\n";
    const HANDLE held = hold_copy(j);
    if (held == nullptr && j.mode == "ctrl-c-in-use") {
        return report + "error=cannot hold the copy open: " + std::to_string(GetLastError()) + "\n";
    }
    const HANDLE tool = start_tool(j, con.out, other, con.in);
    if (tool == nullptr) {
        return report + "start_error=" + std::to_string(GetLastError()) + "\n";
    }
    const bool mid_copy = wait_for_copy(j.folder, tool);
    report += std::string("sent_mid_copy=") + (mid_copy ? "yes" : "no") + "\n";
    if (held != nullptr) {
        Sleep(1000);
    }
    // Wine 8 sends Ctrl-C alone.
    if (mid_copy && !GenerateConsoleCtrlEvent(event, 0)) {
        report += "event_error=" + std::to_string(GetLastError()) + "\n";
    }
    const ULONGLONG sent = GetTickCount64();
    report += "status=" + std::to_string(finish(tool)) + "\n";
    report += "milliseconds_to_end=" + std::to_string(GetTickCount64() - sent) + "\n";
    if (held != nullptr) {
        CloseHandle(held);
    }
    return report + "code_page_after=" + std::to_string(GetConsoleOutputCP()) + "\n";
}

// Every row of the console's screen buffer, without trailing blanks.
std::string screen_rows(HANDLE out)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    std::string rows;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got);
        std::wstring text = row.substr(0, got);
        text.erase(text.find_last_not_of(L' ') + 1);
        if (!text.empty()) {
            rows += "screen=" + utf8(text) + "\n";
        }
    }
    return rows;
}

void clear_screen(HANDLE out)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    DWORD written = 0;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    FillConsoleOutputCharacterW(out, L' ', cells, COORD{0, 0}, &written);
    SetConsoleCursorPosition(out, COORD{0, 0});
}

std::string show(const job& j, const console& con, HANDLE other)
{
    clear_screen(con.out);
    const bool stdout_on_console = j.mode == "console-stdout";
    const HANDLE tool =
        stdout_on_console ? start_tool(j, con.out, other, con.in) : start_tool(j, other, con.out, con.in);
    if (tool == nullptr) {
        return "start_error=" + std::to_string(GetLastError()) + "\n";
    }
    std::string report = "status=" + std::to_string(finish(tool)) + "\n";
    report += "code_page_after=" + std::to_string(GetConsoleOutputCP()) + "\n";
    return report + screen_rows(con.out);
}

job read_job(const std::wstring& path)
{
    std::ifstream file(path.c_str());
    std::vector<std::string> lines(5);
    for (std::string& line : lines) {
        std::getline(file, line);
    }
    return {lines[0], wide(lines[1]), wide(lines[2]), wide(lines[3]), wide(lines[4])};
}

// Written under another name and then renamed, so that whoever waits for the
// report never reads half of it.
void write_report(const std::wstring& path, const std::string& report)
{
    const std::wstring partial = path + L".partial";
    {
        std::ofstream file(partial.c_str(), std::ios::binary);
        file << report;
    }
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** const argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fputs("usage: console_driver JOB\n", stderr);
        return 2;
    }
    const job j = read_job(argv[1]);
    SetConsoleCtrlHandler(stay, TRUE);
    const console con{inheritable(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING),
                      inheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)};
    DWORD mode = 0;
    std::string report;
    if (!GetConsoleMode(con.out, &mode)) {
        report = "error=no console\n";
    } else {
        const HANDLE other = inheritable(j.other_stream.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
        report = j.mode.rfind("ctrl-", 0) == 0 ? interrupt(j, con, other) : show(j, con, other);
        CloseHandle(other);
    }
    write_report(std::wstring(argv[1]) + L".report", report);
    return 0;
}
