// The format's table (record_format.h) as numbers by type, for the loops that
// walk records without branching on their type.
#pragma once

#include "record_format.h"

#include <cstddef>

// What the loops that walk records need of a row of the format's table
// (format_row), derived from the row here and nowhere else.
struct record_rule {
    // The record's size: size_base plus record_length masked by length_mask.
    std::size_t size_base;
    unsigned length_mask;
    // A smaller size makes the record malformed; no size is enough for a type
    // outside the format.
    std::size_t shortest_size;
    // For the short record paths, which must not branch on the type either:
    // kept_mask keeps all of a size or none of it, block_count_mask keeps a
    // rec17's block count and nothing of another record's byte in its place.
    std::size_t kept_mask;
    unsigned block_count_mask;
    record_fate fate;
};

constexpr record_rule rule_for(body_length body, record_fate fate)
{
    const bool sized_by_length = body.length_mask != 0;
    return {
        sized_by_length ? 0 : record_header_size + body.fixed_size,
        body.length_mask,
        fate == record_fate::stop ? max_record_size + 1 : record_header_size + (body.may_be_empty ? 0 : 1),
        fate == record_fate::drop ? 0 : ~std::size_t{0},
        fate == record_fate::rec17 ? 0xFFU : 0U,
        fate,
    };
}

// The rule of every type number, worked out from format_row at compile time
// and held field by field, as the compiler would lay out a switch that sets
// nothing but constants: skerrow's copy loop and skerrow-scan's short record
// path look each field up by the type instead of branching on it.
struct rule_table {
    std::size_t size_base[256];
    unsigned length_mask[256];
    std::size_t shortest_size[256];
    std::size_t kept_mask[256];
    unsigned block_count_mask[256];
    record_fate fate[256];
};

constexpr rule_table make_rule_table()
{
    rule_table table{};
    for (unsigned type = 0; type < 256; ++type) {
        const format_row_of_type row = format_row(type);
        const record_rule rule = rule_for(row.body, row.fate);
        table.size_base[type] = rule.size_base;
        table.length_mask[type] = rule.length_mask;
        table.shortest_size[type] = rule.shortest_size;
        table.kept_mask[type] = rule.kept_mask;
        table.block_count_mask[type] = rule.block_count_mask;
        table.fate[type] = rule.fate;
    }
    return table;
}

inline constexpr rule_table format_rules = make_rule_table();
