// SPDX-License-Identifier: MIT
// Cutting records: hands out the records of bytes in memory (a segment of
// the input, see segment_reader.h) in batches, each cut by the rule of its
// kind (a line loses one carriage return at its end), and finds the zero
// bytes in lines in the same pass.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "../../codec/codec.h"

// One record of the input, without its terminator (and, for lines, without
// one carriage return at its end).
using record_view = text_span;

struct record_reader_settings {
    bool zero_terminated = false;  // records end with NUL, else with LF
    // Lines only: note which records hold a zero byte, in the same pass
    // that finds their ends.
    bool note_zero_bytes = false;
    std::size_t max_batch = 4096;  // records handed out at once
};

class record_reader {
public:
    // Cuts the records of bytes in place, as the whole of an input; nothing
    // is read or copied. reset() moves on to other bytes, keeping the
    // settings and the room for a batch.
    record_reader(std::span<const char> bytes, const record_reader_settings& settings);
    void reset(std::span<const char> bytes);
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;

    // Cuts the next batch: up to max_batch records that follow the last
    // batch, in order. An empty batch: the bytes have ended.
    void next();
    // They point into the bytes given.
    std::span<const record_view> batch() const { return {records_.data(), count_}; }

    // The last batch ends with the input's last record, which had no
    // terminator.
    bool unterminated() const { return unterminated_; }
    // The first record of the last batch that holds a zero byte, or the
    // batch's size (note_zero_bytes only).
    std::size_t first_with_zero() const { return first_zero_; }

private:
    // Finds records from scanned_ up to filled_, adding them to the batch
    // until it is full.
    void cut();

    const char* bytes_ = nullptr;
    record_reader_settings settings_;
    char terminator_;
    std::vector<record_view> records_;  // max_batch of them, count_ in use
    std::size_t count_ = 0;
    std::size_t filled_ = 0;     // bytes given
    std::size_t start_ = 0;      // first byte of the first record not handed out
    std::size_t scanned_ = 0;    // bytes before it known to end no record
    bool zero_pending_ = false;  // a zero byte seen in the record at start_
    bool unterminated_ = false;
    std::size_t first_zero_ = 0;
};
