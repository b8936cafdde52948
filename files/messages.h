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

// `name` as it may be shown on a terminal or in a line of text: every byte of
// a character that acts rather than shows (a control character of C0 or C1,
// DEL, a line or paragraph separator, a bidirectional mark, embedding,
// override or isolate), and every byte that starts no well-formed UTF-8
// character, is written as \n, \r, \t or \xHH. Both programs show every
// name so in their lines on standard error; skerrow-scan in its reports, and
// skerrow in its console lines on a terminal, too.
std::string printable_name(const std::string& name);
