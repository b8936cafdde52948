// A file's name as skerrow-scan's reports for people show it.
#pragma once

#include <cstddef>
#include <string>

// At most this many bytes of a name are shown, so that no line of a report
// grows with the name a user chose.
constexpr std::size_t longest_shown_name = 200;

// `name` escaped as the tools' messages escape it (printable_name), and, when
// that is longer than longest_shown_name, its start and its end (where the
// file's own name is) around a "…".
std::string shown_name(const std::string& name);
