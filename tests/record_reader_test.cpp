// The record reader on its own: whatever the block size and the size of a
// batch, it hands out the records of its input, in order, each once, cut
// by the rule of its kind, and finds the zero bytes in lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../cli/record_reader.h"
#include "random.h"
#include "scratch_dir.h"

namespace {

struct reading {
    std::vector<std::string> records;
    std::vector<std::size_t> with_zero;  // numbers of the records that hold a zero byte, from 0
    bool unterminated = false;           // the last record had no terminator
    read_status status = read_status::records;
};

reading read_all(const std::string& input, const record_reader_settings& settings) {
    scratch_dir dir;
    scratch_dir::write(dir / "in", input);
    int fd = ::open((dir / "in").c_str(), O_RDONLY);
    reading r;
    {
        record_reader reader(fd, settings);
        for (;;) {
            r.status = reader.next();
            if (r.status != read_status::records) break;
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
    }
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
        if (i % 11 == 3 && !line.empty()) line[static_cast<std::size_t>(rnd.between(0, static_cast<int>(line.size()) - 1))] = '\0';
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
            s.limit = 1000;
            s.note_zero_bytes = true;
            s.block_size = block;
            s.max_batch = batch;
            reading r = read_all(input, s);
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
        s.limit = 100;
        s.block_size = block;
        s.max_batch = 2;
        reading r = read_all(input, s);
        ASSERT_EQ(r.records, expected) << block;
        EXPECT_TRUE(r.unterminated);
    }
}

// A record still unfinished past the limit is refused before the rest of it
// is read; one at the limit is handed out. (A longer one that a block holds
// whole is handed out, for the filter to refuse by its size.)
TEST(RecordReader, LimitIsExact) {
    // A block of 10: the first read holds the whole first record and not
    // its terminator.
    for (std::size_t block : {1, 7, 10, 64, 1000}) {
        record_reader_settings s;
        s.limit = 10;
        s.block_size = block;
        reading r = read_all(std::string(10, 'x') + "\nok\n" + std::string(5000, 'y') + "\nlater\n", s);
        EXPECT_EQ(r.status, read_status::too_long) << block;
        ASSERT_EQ(r.records.size(), 2u) << block;
        EXPECT_EQ(r.records[0], std::string(10, 'x'));
    }
}

TEST(RecordReader, UnreadableInputFails) {
    scratch_dir dir;
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    record_reader_settings s;
    s.limit = 10;
    record_reader reader(fd, s);
    EXPECT_EQ(reader.next(), read_status::failed);
    EXPECT_EQ(reader.error(), EISDIR);
    ::close(fd);
}

}  // namespace
