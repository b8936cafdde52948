// The metadata of a replaced file, given to the new copy that replaces it.
#pragma once

#include <string>

// Gives `copy` the owner, group, mode, access control list and extended
// attributes of `replaced`, as far as the run may; says on standard error
// what it cannot keep, naming the file `name`. Whatever is not kept, the
// copy grants no right that `replaced` did not.
void copy_metadata(int replaced, int copy, const std::string& name);

// Gives a copy that replaces nothing the permission bits of the data file,
// so that it is readable by no more users than the data file (see
// keep_metadata).
void give_new_file_mode(int copy, unsigned data_file_mode, unsigned data_file_group);
