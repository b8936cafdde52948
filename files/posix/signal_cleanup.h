// What an ending signal removes: the new copy's name in an open folder, while
// it has one. Set and cleared only while the signals are held, so that the
// handler never sees a name that is half set.
#pragma once

// `name` must stay unchanged until it is cleared; folder -1 clears it.
void remove_on_signal(int folder, const char* name);
