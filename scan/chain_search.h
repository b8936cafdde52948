// The search for the earliest chain past a damage, which looks at every
// offset: on random bytes, at nearly every byte of a file.
#pragma once

#include "chain.h"

#include <cstddef>
#include <cstdint>

// The earliest offset from `offset` on, below `before`, where a chain begins:
// `offset` is moved there, or to where the search ended (the end of the file,
// or `before`), and the chain is returned (not accepted where none begins).
// The answer is chain_from's at every offset in turn; see chain_search.cpp
// for how most offsets are passed over without it. The window stays where it
// is: the caller keeps the bytes the search reads (keep_from), up to `before`
// and a chain past it.
chain_test earliest_chain(std::uint64_t& offset, std::uint64_t before, chain_ends ends);

// Forgets what the search learnt of the last file: called as a file's scan
// begins.
void begin_chain_search();
