// SPDX-License-Identifier: MIT
// The input side of the threaded filters: reads a descriptor into segments
// of whole records, each in its own buffer, so that several can be
// converted at once while the next is read. A record never spans two
// segments: the unfinished one at the end of a segment's buffer is carried
// to the next. Only a record longer than a segment makes a buffer grow, for
// that record alone and to at most one byte past the longest record
// allowed; a record still unfinished at that size is refused unread.
#pragma once

#include <cstddef>
#include <span>

#include "block_buffer.h"

// The size a filter asks for its pipes: the most an unprivileged process
// may set on Linux by default. With the usual 64 KiB, the processes on
// either end switch several times for every block of records.
constexpr std::size_t filter_pipe_size = std::size_t(1) << 20;

struct segment {
    block_buffer bytes;
    std::size_t filled = 0;  // bytes read into it, the carried ones included
    std::size_t size = 0;    // of them, the whole records (all, in the last)
    bool last = false;       // nothing follows: the end, a failure or a refusal
    bool too_long = false;   // the record after these is longer than the limit
    int read_error = 0;      // reading after these failed with this errno

    std::span<const char> records() const { return {bytes.data(), size}; }
};

struct segment_settings {
    bool zero_terminated = false;
    std::size_t limit = 0;  // the longest record, without its terminator
    std::size_t size = std::size_t(1) << 17;
    // After a read that brought a record end, hand out what there is rather
    // than wait for a full segment (input typed at a terminal).
    bool eager = false;
};

// Fills to with the record carried over from the segment before (or
// nothing), then reads until it is full or the input ends; a record as
// long as the buffer makes it grow. Once a segment is last, fill is not
// called again.
void fill_segment(int fd, const segment_settings& settings, const segment* before, segment& to);
