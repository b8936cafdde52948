// Where a name leads, found one entry at a time from open folders, so that
// every link on the way is looked at before it is followed: the kernel's
// protection of sticky folders is applied here whatever
// fs.protected_symlinks, fs.protected_regular and fs.protected_fifos say,
// another user's link leads only to what that user owns, and a link of /proc
// that stands for an open file is never followed by its text, which names
// only where that file was.
#pragma once

#include <string>

struct walk_end {
    int error;            // why the name cannot be written, or 0
    const char* refusal;  // why it may not be, in words, or nullptr
    int folder;           // the folder that holds the last entry (O_PATH), or -1
    std::string name;     // the last entry's name in `folder`
    int entry;            // the last entry (O_PATH), never a link; -1 when nothing stands there
    int descriptor;       // a duplicate of the run's own descriptor that the name leads to, or -1
};

// What the name is walked for: the copy's name, to be written (the sticky
// folder rule holds for what stands at its end too, and a name that leads
// nowhere may be made), or the data file's, to be read (the rules hold for
// the links on the way and for a FIFO at its end; its last entry must be
// there, and may be a folder, to be told as one).
enum class walk_for { writing, reading };

// Walks `path` from the current folder or the root. The caller closes
// `folder`, `entry` and `descriptor`; after an error or a refusal all three
// are -1.
walk_end walk_name(const std::string& path, walk_for purpose);
