// SPDX-License-Identifier: MIT
// Windows has no such journal: the caller writes to standard error.
#include "../journal.h"

std::string journal_entry(std::span<const journal_field>) { return {}; }

bool send_to_journal(std::span<const journal_field>) { return false; }
