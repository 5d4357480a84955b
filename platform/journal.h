// SPDX-License-Identifier: MIT
// One entry for the system's journal, sent over its native protocol (the
// documented datagram socket; no library of the service manager's, so that
// a static program can use it). The caller chooses the fields and their
// words; this only delivers them.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct journal_field {
    std::string_view name;  // upper case letters, digits and '_', not first '_'
    std::string_view value;
};

// The entry as the journal's native protocol has it: NAME=VALUE lines, and
// a value with a line end in it as NAME, a line end, its length (64 bits,
// little-endian) and the bytes.
std::string journal_entry(std::span<const journal_field> fields);

// Sends the entry to the journal; false where there is none or it did not
// take the entry (the caller then says it elsewhere).
bool send_to_journal(std::span<const journal_field> fields);
