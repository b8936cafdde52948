// skerrow-scan's run: the command line, each data file's scan and report, the
// salvage, and the exit status.
#pragma once

int run_skerrow_scan(int argc, char** argv);
