// SPDX-License-Identifier: MIT
// Reading and cutting records on their own: whatever the size of a segment
// and of a batch, the segments read from a file and the record reader over
// each hand out the records of the input, in order, each once, cut by the
// rule of its kind, and find the zero bytes in lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../cli/filter/record_reader.h"
#include "../cli/filter/segment_reader.h"
#include "random.h"
#include "scratch_dir.h"

namespace {

enum class read_status { records, too_long, failed };

struct reading {
    std::vector<std::string> records;
    std::vector<std::size_t> with_zero;  // numbers of the records that hold a zero byte, from 0
    bool unterminated = false;           // the last record had no terminator
    read_status status = read_status::records;
    int error = 0;  // failed: errno
};

// The input read from a file in segments of block bytes (limit: the longest
// record), each cut into batches.
reading read_all(int fd, const record_reader_settings& settings, std::size_t block, std::size_t limit) {
    reading r;
    segment_settings reading_settings;
    reading_settings.zero_terminated = settings.zero_terminated;
    reading_settings.limit = limit;
    reading_settings.size = block;
    segment segments[2];
    record_reader reader(std::span<const char>(), settings);
    for (std::size_t n = 0;; ++n) {
        segment& now = segments[n % 2];
        fill_segment(fd, reading_settings, n == 0 ? nullptr : &segments[(n + 1) % 2], now);
        reader.reset(now.records());
        for (;;) {
            reader.next();
            auto batch = reader.batch();
            if (batch.empty()) break;
            EXPECT_FALSE(r.unterminated) << "records after the unterminated last one";
            EXPECT_LE(batch.size(), settings.max_batch);
            std::size_t first_zero = reader.first_with_zero();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                std::string record(batch[i].data, batch[i].size);
                if (settings.note_zero_bytes) {
                    bool zero = record.find('\0') != std::string::npos;
                    if (zero) r.with_zero.push_back(r.records.size());
                    // Only the first is promised; it must be the first.
                    if (i < first_zero) {
                        EXPECT_FALSE(zero) << "record " << r.records.size();
                    } else if (i == first_zero) {
                        EXPECT_TRUE(zero) << "record " << r.records.size();
                    }
                }
                r.records.push_back(record);
            }
            r.unterminated = reader.unterminated();
        }
        if (now.last) {
            r.status = now.too_long          ? read_status::too_long
                       : now.read_error != 0 ? read_status::failed
                                             : read_status::records;
            r.error = now.read_error;
            return r;
        }
        // A segment that is not the last ends with a terminator.
        EXPECT_FALSE(r.unterminated);
    }
}

reading read_all(const std::string& input, const record_reader_settings& settings, std::size_t block,
                 std::size_t limit) {
    scratch_dir dir;
    scratch_dir::write(dir / "in", input);
    int fd = ::open((dir / "in").c_str(), O_RDONLY);
    reading r = read_all(fd, settings, block, limit);
    ::close(fd);
    return r;
}

// Lines of every length around the scan's 64-byte windows, some with zero
// bytes and carriage returns at their ends and inside.
std::string some_lines(test_random& rnd, std::vector<std::string>& records, std::vector<std::size_t>& with_zero) {
    std::string input;
    for (std::size_t i = 0; i < 300; ++i) {
        std::size_t length = i % 37 == 5 ? static_cast<std::size_t>(rnd.between(100, 300))
                                         : static_cast<std::size_t>(rnd.between(0, 70));
        std::string line;
        for (std::size_t k = 0; k < length; ++k) {
            char c = static_cast<char>(rnd.between(32, 126));
            if (rnd.between(0, 40) == 0) c = '\r';
            line += c;
        }
        if (i % 11 == 3 && !line.empty())
            line[static_cast<std::size_t>(rnd.between(0, static_cast<int>(line.size()) - 1))] = '\0';
        if (i % 13 == 4) line += '\0';
        if (line.find('\0') != std::string::npos) with_zero.push_back(i);
        records.push_back(line);
        input += line + (i % 3 == 0 ? "\r\n" : "\n");
        // A line that already ends in CR keeps it: the rule drops only the
        // CR of its line end.
        if (i % 3 != 0 && !line.empty() && line.back() == '\r') records.back().pop_back();
    }
    return input;
}

TEST(RecordReader, EveryRecordOnceAtEveryBlockAndBatchSize) {
    test_random rnd(70);
    std::vector<std::string> expected;
    std::vector<std::size_t> with_zero;
    std::string input = some_lines(rnd, expected, with_zero);
    for (std::size_t block : {1, 2, 63, 64, 65, 100, 1000, 1 << 18})
        for (std::size_t batch : {1, 2, 3, 64, 4096}) {
            record_reader_settings s;
            s.note_zero_bytes = true;
            s.max_batch = batch;
            reading r = read_all(input, s, block, 1000);
            ASSERT_EQ(r.status, read_status::records);
            ASSERT_EQ(r.records, expected) << "block " << block << ", batch " << batch;
            EXPECT_EQ(r.with_zero, with_zero) << "block " << block << ", batch " << batch;
            EXPECT_FALSE(r.unterminated);
        }
}

TEST(RecordReader, NulTerminatedRecordsKeepEveryByte) {
    std::string input("a\r\0\r\n\0\0b\nc", 10);
    std::vector<std::string> expected = {"a\r", "\r\n", "", "b\nc"};
    for (std::size_t block : {1, 3, 64, 1 << 18}) {
        record_reader_settings s;
        s.zero_terminated = true;
        s.max_batch = 2;
        reading r = read_all(input, s, block, 100);
        ASSERT_EQ(r.records, expected) << block;
        EXPECT_TRUE(r.unterminated);
    }
}

// A record still unfinished past the limit is refused before the rest of it
// is read; one at the limit is handed out. (A longer one that a segment
// holds whole is handed out, for the filter to refuse by its size.)
TEST(RecordReader, LimitIsExact) {
    // A segment of 10: the first read holds the whole first record and not
    // its terminator.
    for (std::size_t block : {1, 7, 10, 64, 1000}) {
        record_reader_settings s;
        reading r = read_all(std::string(10, 'x') + "\nok\n" + std::string(5000, 'y') + "\nlater\n", s, block, 10);
        EXPECT_EQ(r.status, read_status::too_long) << block;
        ASSERT_EQ(r.records.size(), 2u) << block;
        EXPECT_EQ(r.records[0], std::string(10, 'x'));
    }
}

TEST(RecordReader, UnreadableInputFails) {
    scratch_dir dir;
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    reading r = read_all(fd, record_reader_settings(), 64, 10);
    EXPECT_EQ(r.status, read_status::failed);
    EXPECT_EQ(r.error, EISDIR);
    ::close(fd);
}

}  // namespace
