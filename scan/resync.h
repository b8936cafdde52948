// Where whole records resume after a damage: the rules, read from chains of
// records (chain.h).
//
// The earliest chain past a damage is the scan's first guess, but bytes of
// the damage can pass as records that fall in step with it, so two rules
// decide where records resume:
//
// 1. A record that spans a chain of its own is no record. A header read from
//    damaged bytes can announce a long record that steps over dozens of whole
//    records, and lands on one; a chain beginning inside it that does not
//    fall in step with it shows the whole records it hides.
// 2. A start is taken only where two readings agree on it: the damaged
//    header announces it (its type byte was damaged, so the records before it
//    are whole), or it is a record's end that the header announces, where a
//    chain begins that the earliest one steps over (that one was read from
//    the body of the record whose type byte was damaged). Otherwise bytes
//    just before where records resume can form a record that ends exactly
//    there, as likely as not: the chain's first record is not taken.
#pragma once

#include "chain.h"

#include <cstdint>

// Forgets what the search learnt of the last file: called as a file's scan
// begins.
void begin_resync();

// What is known of the damage where the scan stopped.
struct damage_seen {
    // The start of the earliest record before the damage whose length may
    // have been damaged (has_record_before is false at the file's first
    // byte), and the damage's offset.
    bool has_record_before;
    std::uint64_t record_before;
    std::uint64_t damage;
    // Whether the damaged header's record is cut off by the end of the file:
    // then only whole chains are taken (chain_ends::whole_only).
    bool cut_off;
    // Where the damaged header would end its record under each reading the
    // format allows (a length in byte 1, in bytes 1 and 2, the fixed sizes, a
    // rec17's blocks): a type byte changed by the damage leaves the record's
    // true end among these. 0 where there is none.
    std::uint64_t announced_ends[5];
};

// Reads what the damaged header announces: to be called while the window
// holds the damage.
damage_seen see_damage(bool has_record_before, std::uint64_t record_before, std::uint64_t damage, bool cut_off);

struct resume_point {
    bool found;
    // Where whole records resume, when found.
    std::uint64_t offset;
    // Whether the chain begins before the damage, inside the records before
    // it, and where: a length was damaged and those records from the one it
    // begins in on were read across whole records, so they are none.
    bool swallowed;
    std::uint64_t swallowed_from;
    // Whether the damaged header announces where records resume: its type
    // byte was damaged, so the records before it are whole.
    bool announced;
};

// Searches from inside the records before the damage, by the rules above.
resume_point find_resume(const damage_seen& damage);
