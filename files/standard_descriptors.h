// Descriptors 0, 1 and 2 at the start of a run. A file opened while one of
// them is closed would take its number: the cleaned copy would then receive
// the console texts, or the data file be read as standard input.
#pragma once

// Opens the null device on each of descriptors 0, 1 and 2 that is closed.
// Returns 0, or the system's reason why the null device could not be opened.
int fill_closed_standard_descriptors();

// Whether standard output was closed when the run began.
bool standard_output_was_closed();

// Whether descriptor 0, 1 or 2 was closed when the run began: what is written
// there now goes nowhere.
bool standard_descriptor_was_closed(int descriptor);
