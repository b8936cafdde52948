// The signals that can end a run. SIGINT, SIGTERM and SIGHUP (on Windows
// SIGINT, SIGBREAK and SIGTERM) remove the temporary file of the cleaned copy
// and then end the process by the same signal, as if it had not been caught.
// SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe or past
// the file size limit fails like any other write instead of ending the run
// half-way. A signal ignored when the run begins (as under nohup) stays
// ignored.
#pragma once

void take_over_signals();

// The file that an ending signal removes, or nullptr; set while the signals
// are held back. The characters must stay unchanged until the next call.
void remove_on_signal(const char* path);

// Between hold_signals and release_signals an ending signal is held back, and
// signal_held tells whether one came meanwhile; release_signals then lets it
// end the run. Windows cannot hold signals back: there these do nothing.
void hold_signals();
bool signal_held();
void release_signals();
