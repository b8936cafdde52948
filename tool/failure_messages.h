// The tool's own explanations of a failure: one line each on standard error,
// starting with "Skerrow: ", apart from the console texts on standard output.
#pragma once

#include <string>

// "Skerrow: cannot WHAT NAME: REASON", the reason being the system's text for
// the error number.
void say_failure(const char* what, const std::string& name, int error);

// "Skerrow: " followed by `text`.
void say(const std::string& text);

// `name` as it may stand in such a line: control characters, which could end
// the line early or drive the terminal, are written as \n, \t, \x1b and the
// like.
std::string printable_name(const std::string& name);
