// The command-line driver: everything a run of skerrow does, from the
// arguments to the exit status.
#pragma once

// Runs skerrow with these arguments (argv[0] is the tool's own name) and
// returns the exit status. Called once per process: the record stream filter
// keeps its state for one pass.
int run_skerrow(int argc, char** argv);
