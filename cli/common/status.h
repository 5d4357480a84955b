// How a run of pwcode ends, and how large a value it takes: the exit
// statuses the manual documents and the bounds the front end applies, so
// that each is decided here and nowhere else.
#pragma once

#include <cstddef>

#include "../../codec/codec.h"

enum exit_status : int {
    exit_ok = 0,
    exit_undecodable = 1,  // the input cannot be converted
    exit_usage = 2,        // wrong arguments
    exit_key = 3,          // the key setting is missing or invalid
    exit_io = 4,           // an input or output file cannot be read or written
};

// A password and a digit text are bounded by the codec: max_password_length
// and max_digit_text_length (codec/codec.h), wherever they come from (an
// argument, standard input, a record of a filter). Past them: status 1.

// Bytes of a key file read at most: far more than a key text and its line
// end, so that a file of a few extra bytes can be told apart from a long one.
constexpr std::size_t max_key_file_read = 4096;

// The largest file rekey --in-place and scan read: far beyond any
// configuration file, and small enough that memory stays flat however big
// the tree.
constexpr std::size_t max_rotated_file_size = std::size_t(4) << 20;

// The largest baseline of known non-texts read: room for tens of
// thousands of runs.
constexpr std::size_t max_baseline_size = std::size_t(4) << 20;
