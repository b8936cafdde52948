// What differs between systems, in one place for each: files/posix/ and
// files/windows/ each implement these calls, and CMake builds one of the two.
// The files above them (the cleaned copy's life, the data file, the
// messages) are the same everywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A file as the system knows it, whatever names lead to it.
struct file_identity {
    std::uint64_t device;
    std::uint64_t inode;
};

// Whether the system told the file's identity: it gives a pipe or a
// console none on Windows, nor, under Wine, a handle that a shell outside it
// redirected.
inline bool identity_known(const file_identity& a)
{
    return a.device != 0 || a.inode != 0;
}

// Two files the system could not tell are never taken for one.
inline bool same_file(const file_identity& a, const file_identity& b)
{
    return identity_known(a) && a.device == b.device && a.inode == b.inode;
}

enum class file_kind { regular, fifo, directory, device, socket, other };

// The separators that may end a folder's name in a path.
extern const char* const path_separators;

// The system's text for an error number.
std::string error_text(int error);

// ---- The command line

// The arguments, argv[0] included, as UTF-8, whatever the system's code page
// for narrow text.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Whether an argument that names no data file that can be opened was meant
// as an option; and where the tool's usage is told.
bool looks_like_option(const std::string& argument);
extern const char* const usage_reference;

// ---- Standard streams

// Writes one whole line to standard error in one piece, adding the system's
// line end. On a console, as on standard output, the text goes as the
// characters it spells, whatever the console's code page.
void write_error_line(const std::string& text);

// The line end of the lines on standard error, for a line written where
// there is no memory left to build one.
extern const char* const error_line_end;

// Writes `text` to standard output as it is. Returns 0 or the reason for a
// failure.
int write_standard_output(const std::string& text);

// The same, to standard error: the report, where standard output takes
// what skerrow-scan salvages.
int write_standard_error(const std::string& text);

// The reason for a failure of standard output as the system tells it: a
// pipe whose reader has gone is a broken pipe, as on Linux.
int standard_output_failure(int error);

bool is_terminal(std::FILE* stream);

// ---- Standard descriptors

// The null device, which fills a closed standard descriptor.
extern const char* const null_device;

bool descriptor_is_closed(int descriptor);

// Opens the null device for reading (descriptor 0) or writing; returns the
// new descriptor, or -1 with errno set.
int open_null_device(int descriptor);

// Moves descriptor `from` to number `to`. Returns 0 or the system's reason.
int move_descriptor(int from, int to);

// ---- The console

// Readies standard output and error for the console texts, which carry
// their own line ends and UTF-8 names.
void begin_console_streams();

// ---- The data file

struct opened_input {
    std::FILE* stream;  // for binary reading; nullptr unless regular or fifo
    file_kind kind;
    file_identity identity;
    std::uint64_t size;  // of a regular file, when it was opened
    int error;           // why it could not be opened, or 0
    unsigned mode;       // its permission bits, where the system has them
    unsigned group;      // its group, where the system has one
    const char* reason;  // why it could not be opened, where no error number says it; or nullptr
};

// Looks at what `path` leads to before anything acts on it, and opens only a
// regular file or a FIFO for reading, as it was found: opening a device, even
// to look at it, can rewind a tape or hang up a line. A FIFO is opened as cat
// opens it, waiting for a writer unless one waits already.
opened_input open_input(const std::string& path);

// The same for standard input, read from where it stands: it is open
// already, so nothing more acts on what it is.
opened_input open_standard_input();

// ---- The cleaned copy's file, step by step; files/cleaned_copy.cpp tells
// the story. Each call returns the system's reason for a failure, or 0.

// What becomes of the copy's name, decided before the copy begins.
enum class output_plan {
    refuse,    // nothing is written
    in_place,  // the file found is written as it stands: not all or nothing
    replace,   // a new copy replaces the regular file found, by a rename
    create,    // nothing stands under the name: a new copy is put there
};

struct output_name {
    output_plan plan;
    int error;  // refuse: the system's reason, unless `reason` gives it
    // refuse: why, in words; in_place: why a regular file is not replaced
    // whole, to be said; else nullptr.
    const char* reason;
    file_identity identity;  // in_place, replace: the file found
};

// Finds what `path` leads to, links and rights included, and decides what
// becomes of it, creating, emptying and opening nothing that could act (a
// FIFO, a device) on the way.
output_name open_output_name(const std::string& path);

// The same for a copy written on standard output, where it stands.
output_name open_standard_output();

// Opens the file found for writing, as it stands: a regular file named by a
// name is emptied first, a file open on a descriptor is written on from
// where that descriptor stands, and a FIFO waits for its reader.
int open_in_place(std::FILE*& stream);

// Creates the new copy beside the file it replaces, where no other user can
// open it before it is complete.
int create_new_copy(std::FILE*& stream);

// Gives the new copy the owner, group, mode, access control list and
// extended attributes of the file it replaces, as far as the run may. Says on
// standard error what it cannot keep, and never grants a right that the
// replaced file did not. A copy that replaces no file is readable by no
// more users than the data file: it gets the permission bits
// `data_file_mode` less the umask, as a new file made by cp from the data
// file would, its group's bits only where its group is the data file's
// `data_file_group`, and no access control list of its folder's.
void keep_metadata(unsigned data_file_mode, unsigned data_file_group);

// Makes the copy, flushed through `stream`, durable.
int sync_copy(std::FILE* stream);

// Closes the copy's stream; the copy itself stays reachable to put in place.
int close_copy(std::FILE* stream);

// Puts the new copy under its name, replacing the file there in one step.
int put_copy_in_place();

// Makes the name's change durable. Returns 0 or the reason.
int sync_folder();

// Removes whatever the run has created and not put in place. Returns the
// reason a removal failed, or 0; `what` then names what is left.
int remove_new_copy(std::string& what);

// Closes everything the steps opened.
void close_output_name();

// ---- Files behind names and descriptors

struct file_found {
    bool exists;  // false too where the system cannot tell
    file_kind kind;
    file_identity identity;
    bool terminal;  // a descriptor open on a terminal (a console, on Windows)
};

// What `path` leads to, links followed, and what `descriptor` is open on;
// nothing is opened that could act.
file_found file_at(const std::string& path);
file_found file_on(int descriptor);
