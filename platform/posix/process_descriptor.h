// SPDX-License-Identifier: MIT
// Output named by a descriptor pwcode was started with: "-" (standard
// output), /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N. Opening such a name opens the file behind the descriptor
// afresh, and a regular file would then be replaced by a new one while the
// shell's descriptor (one appending to a log, say) still leads to the old:
// what was in the file is lost. They are written through the descriptor
// itself instead, at its offset or appending, as the shell opened it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The descriptor that path names (-1 for a number no descriptor can have),
// or nothing when it names none.
std::optional<int> named_descriptor(std::string_view path);

// Why output may not go through fd: it was not open when pwcode started,
// or is open for reading only. Empty when it may.
std::string descriptor_refusal(int fd);
