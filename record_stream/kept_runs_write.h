// Handing the runs of kept bytes to the system, one way per system:
// posix/kept_runs_write.cpp or windows/kept_runs_write.cpp, chosen in CMake.
// POSIX systems take all the runs of a block in one gathered write (writev).
// Windows has none: there the runs are copied into a buffer that goes to the
// system by WriteFile whenever it fills, whose failures name their reason
// (the C runtime's writes say "Invalid argument" for a full disk under
// Wine).
#pragma once

#include <cstddef>
#include <cstdio>

// A run of kept bytes.
struct kept_run {
    void* iov_base;
    std::size_t iov_len;
};

// How many runs one write takes: Linux's IOV_MAX.
constexpr std::size_t max_kept_runs = 1024;

// Writes the runs to `file`, in order, its stream holding nothing unwritten.
// Returns 0 or the system's reason for a failure.
int write_runs(std::FILE* file, kept_run* runs, std::size_t count);

// Hands to the system whatever write_runs still holds. Returns 0 or the
// system's reason for a failure.
int write_held_runs(std::FILE* file);
