// What an ending signal removes: the new copy's file, by its full name.
#pragma once

// `path` must stay unchanged until the next call; nullptr clears it.
void remove_on_signal(const wchar_t* path);
