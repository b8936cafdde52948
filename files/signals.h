// The signals that can end a run. Every signal whose default action ends the
// process (on Windows the console's events: Ctrl-C, Ctrl-Break, closing its
// window, logoff and shutdown) first removes what the run has created and not
// put in place, then ends the process by the same signal, as if it had not
// been caught (on Windows with the status a shell on Linux reports for the
// nearest signal). Once the cleaned copy is in place, such a signal waits for
// the run to end and is dropped then: the run's status, and its last lines,
// say what it did. SIGPIPE and SIGXFSZ are ignored, so that a write to a
// closed pipe or past the file size limit fails like any other write instead
// of ending the run half-way. A signal ignored when the run begins (as under
// nohup) stays ignored.
#pragma once

void take_over_signals();

// Between hold_signals and release_signals an ending signal is held back, and
// signal_held tells whether one came meanwhile; release_signals then lets it
// end the run.
void hold_signals();
bool signal_held();
void release_signals();

// Called while the signals are held, once the copy is in place: they stay
// held until the process ends, and are then dropped.
void hold_signals_to_the_end();
