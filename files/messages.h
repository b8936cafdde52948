// The tools' own explanations: one line each on standard error, starting
// with the program's name, apart from the console texts on standard output.
#pragma once

#include <string>

// The name that starts each line ("Skerrow" unless set otherwise).
void set_program_name(const char* name);

// "NAME: cannot WHAT FILE: REASON", the reason being the system's text for
// the error number.
void say_failure(const char* what, const std::string& file, int error);

// "NAME: " followed by `text`.
void say(const std::string& text);

// `name` as it may stand in such a line: control characters, which could end
// the line early or drive the terminal, are written as \n, \t, \x1b and the
// like.
std::string printable_name(const std::string& name);
