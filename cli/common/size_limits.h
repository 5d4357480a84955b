// SPDX-License-Identifier: MIT
// How large a value and a file the front end takes, each bound decided
// here and nowhere else (a key file's is max_key_file_read, keys/key_file.h).
#pragma once

#include <cstddef>

#include "../../codec/codec.h"

// A password and a digit text are bounded by the codec: max_password_length
// and max_digit_text_length (codec/codec.h), wherever they come from (an
// argument, standard input, a record of a filter). Past them: status 1.

// The largest file rekey --in-place and scan read: far beyond any
// configuration file, and small enough that memory stays flat however big
// the tree.
constexpr std::size_t max_rotated_file_size = std::size_t(4) << 20;

// The largest baseline of known non-texts read: room for tens of
// thousands of runs.
constexpr std::size_t max_baseline_size = std::size_t(4) << 20;
