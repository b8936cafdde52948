// The salvage's file, replaced all or nothing: written under a temporary
// name beside it and put in place by one rename once complete, so that
// whatever stood under its name survives a run that fails.
#pragma once

#include <cstdio>
#include <string>

// Opens the stream the salvage is written to; nullptr, having said why on
// standard error, when it cannot be.
std::FILE* open_salvage(const std::string& path);

// Flushes, syncs and closes the stream and puts the salvage in place. False,
// having said why and removed the temporary file, when any step fails.
bool commit_salvage();

// Closes the stream and removes the temporary file.
void discard_salvage();
