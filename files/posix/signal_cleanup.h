// What an ending signal removes: up to two names, each relative to an open
// folder. Set and cleared only while the signals are held, so that the
// handler never sees a name that is half set.
#pragma once

enum class removal_slot { new_copy, placeholder };

// `name` must stay unchanged until the slot is cleared; folder -1 clears it.
void remove_on_signal(removal_slot slot, int folder, const char* name);
