// The input side of the filters: reads a descriptor in large blocks and
// hands out batches of whole records, each cut by the rule of its kind (a
// line loses one carriage return at its end). Memory stays flat however
// long the input: only a record longer than a block makes the buffer grow,
// for that record alone, and never past one byte beyond the longest record
// allowed, so a record too long is refused before the rest of it is read.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "../codec/records.h"
#include "block_buffer.h"

// One record of the input, without its terminator (and, for lines, without
// one carriage return at its end).
using record_view = text_span;

// The size a filter asks for its pipes: the most an unprivileged process
// may set on Linux by default. With the usual 64 KiB, the processes on
// either end switch several times for every block of records.
constexpr std::size_t filter_pipe_size = std::size_t(1) << 20;

// Asks for a pipe of at least filter_pipe_size, where the platform allows
// it. Anything but a pipe is left as it is.
void enlarge_pipe(int fd);

struct record_reader_settings {
    bool zero_terminated = false;  // records end with NUL, else with LF
    // The longest record allowed, without its terminator: a longer one is
    // refused as soon as the buffer holds more than this of it.
    std::size_t limit = 0;
    // Lines only: note which records hold a zero byte, in the same pass
    // that finds their ends.
    bool note_zero_bytes = false;
    std::size_t block_size = std::size_t(1) << 18;
    std::size_t max_batch = 4096;  // records handed out at once
};

enum class read_status {
    records,   // batch holds records (or is empty at the end of the input)
    too_long,  // the next record is longer than the limit; nothing was handed out
    failed,    // reading failed; error holds errno
};

class record_reader {
public:
    record_reader(int fd, const record_reader_settings& settings);
    // Cuts the records of bytes in place, as the whole of an input; nothing
    // is read or copied. reset() moves on to other bytes, keeping the
    // settings and the room for a batch.
    record_reader(std::span<const char> bytes, const record_reader_settings& settings);
    void reset(std::span<const char> bytes);
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;

    // Reads the next batch: up to max_batch records that follow the last
    // batch, in order. An empty batch with read_status::records: the input
    // has ended.
    read_status next();
    // They point into the reader's buffer and stay valid until the next
    // call of next().
    std::span<const record_view> batch() const { return {records_.data(), count_}; }

    // The last batch ends with the input's last record, which had no
    // terminator.
    bool unterminated() const { return unterminated_; }
    // The first record of the last batch that holds a zero byte, or the
    // batch's size (note_zero_bytes only).
    std::size_t first_with_zero() const { return first_zero_; }
    int error() const { return error_; }

private:
    // The one place the descriptor is read: at most size bytes into to.
    // Bytes read, 0 at the end, -1 with error_ set on failure.
    long long read_some(char* to, std::size_t size);
    // Finds records from scanned_ up to filled_, adding them to the batch
    // until it is full.
    void cut();
    // Makes room after the unfinished record for more input.
    void make_room();

    // Where the input is: the buffer, or the bytes given.
    const char* data() const { return bytes_ != nullptr ? bytes_ : buffer_.data(); }

    int fd_;
    const char* bytes_ = nullptr;
    record_reader_settings settings_;
    char terminator_;
    block_buffer buffer_;
    std::vector<record_view> records_;  // max_batch of them, count_ in use
    std::size_t count_ = 0;
    std::size_t filled_ = 0;   // bytes that hold input
    std::size_t start_ = 0;    // first byte of the first record not handed out
    std::size_t scanned_ = 0;  // bytes before it known to end no record
    bool zero_pending_ = false;  // a zero byte seen in the record at start_
    bool eof_ = false;
    bool unterminated_ = false;
    std::size_t first_zero_ = 0;
    int error_ = 0;
};
