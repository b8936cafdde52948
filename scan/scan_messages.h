// skerrow-scan's own lines on standard error, each starting with
// "skerrow-scan: ".
#pragma once

#include <string>

// "skerrow-scan: " followed by `text`.
void say(const std::string& text);

// "skerrow-scan: cannot WHAT NAME: REASON", the reason being the system's
// text for the error number.
void say_failure(const char* what, const std::string& name, int error);

// `name` with its control characters escaped (\n, \t, \x1b), so that no name
// can break a line or drive the terminal.
std::string printable_name(const std::string& name);
