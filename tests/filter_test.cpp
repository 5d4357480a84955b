// SPDX-License-Identifier: MIT
// The record loop and the streaming writer, in process, with block sizes
// small enough that records cross every possible block boundary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../cli/common/status.h"
#include "../cli/filter/filter.h"
#include "../platform/stream_output.h"
#include "failing_ops.h"
#include "gcrypt_oracle.h"
#include "random.h"
#include "scratch_dir.h"

namespace {

key_text make_key(const std::string& text) {
    key_text k;
    for (std::size_t i = 0; i < 7; ++i) k.bytes[i] = text[i];
    return k;
}

const std::string old_text = "0ld-K3y";
const std::string new_text = "n3W_key";

// Standard error of the filter, which reports through fd 2.
struct stderr_capture {
    std::string path;
    int saved;
    explicit stderr_capture(std::string file) : path(std::move(file)) {
        (void)std::fflush(stderr);
        saved = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    std::string finish() {
        if (saved >= 0) {
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
        return scratch_dir::read(path);
    }
    ~stderr_capture() { finish(); }
};

struct filter_run {
    int status;
    std::string output;
    std::string err;
};

struct Filter : ::testing::Test {
    scratch_dir dir;
    scratch_dir logs;  // outside dir, so that dir holds only what the filter leaves

    // to_stdout: the results go to standard output (fd 1, captured in a
    // file), which cannot be replaced, instead of the file dir/out.
    filter_run run(filter_kind kind, bool zero, std::size_t block, const std::string& input, std::size_t threads = 0,
                   bool to_stdout = false) const {
        scratch_dir::write(logs / "input", input);
        int fd = ::open((logs / "input").c_str(), O_RDONLY);
        filter_settings settings;
        settings.kind = kind;
        settings.zero_terminated = zero;
        settings.block_size = block;
        settings.threads = threads;
        key_ring key(old_text.c_str());
        key_text fresh = make_key(new_text);
        if (to_stdout) {
            int saved = ::dup(1), file = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, 1);
            ::close(file);
            stream_output out;
            stderr_capture capture(logs / "err");
            filter_run result{};
            result.status = out.open("-") ? run_filter(settings, key, &fresh, fd, out) : -1;
            ::dup2(saved, 1);
            ::close(saved);
            ::close(fd);
            result.err = capture.finish();
            result.output = scratch_dir::read(dir / "out");
            return result;
        }
        stream_output out;
        stderr_capture capture(logs / "err");
        filter_run result{};
        if (!out.open(dir / "out")) {
            result.status = -1;
        } else {
            result.status = run_filter(settings, key, &fresh, fd, out);
        }
        ::close(fd);
        result.err = capture.finish();
        if (std::filesystem::exists(dir / "out")) result.output = scratch_dir::read(dir / "out");
        return result;
    }
};

std::vector<std::string> some_passwords(test_random& rng, std::size_t count, bool for_lines) {
    std::vector<std::string> passwords;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = i % 50 == 7 ? 300 : static_cast<std::size_t>(rng.between(0, 12));
        std::string p = rng.password(length);
        if (for_lines) {
            for (char& c : p)
                if (c == '\n') c = '?';
            if (!p.empty() && p.back() == '\r') p.back() = '?';
        }
        passwords.push_back(p);
    }
    return passwords;
}

constexpr std::size_t block_sizes[] = {1, 2, 3, 7, 20, 21, 64, 1000, std::size_t(1) << 20};

TEST_F(Filter, LinesAtEveryBlockSize) {
    test_random rng(11);
    std::vector<std::string> passwords = some_passwords(rng, 200, true);
    std::string input, expected;
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        bool last = i + 1 == passwords.size();
        input += passwords[i] + (last ? "" : i % 2 ? "\r\n" : "\n");
        // The last line has no line end, nor has its result.
        expected += oracle_encode(passwords[i], old_text.c_str()) + (last ? "" : "\n");
    }
    for (std::size_t block : block_sizes) {
        filter_run r = run(filter_kind::encode, false, block, input);
        ASSERT_EQ(r.status, 0) << block << r.err;
        ASSERT_EQ(r.output, expected) << "block size " << block;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Filter, DecodeAndRekeyAtEveryBlockSize) {
    test_random rng(12);
    std::vector<std::string> passwords = some_passwords(rng, 150, false);
    std::string digits, plain, rekeyed;
    for (const auto& p : passwords) {
        digits += oracle_encode(p, old_text.c_str()) + '\0';
        plain += p + '\0';
        rekeyed += oracle_encode(p, new_text.c_str()) + '\0';
    }
    for (std::size_t block : block_sizes) {
        filter_run r = run(filter_kind::decode, true, block, digits);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.output, plain) << "block size " << block;
        r = run(filter_kind::rekey, true, block, digits);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.output, rekeyed) << "block size " << block;
        r = run(filter_kind::encode, true, block, plain);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.output, digits) << "block size " << block;
    }
}

// One rule for lines, read the same way by encode and decode: one carriage
// return at the end of a line is dropped, whether a line feed follows or
// the input ends; a last line without a line end gives a result without
// one. What encode --lines reads, decode --lines gives back, or refuses
// when the password would not read back as the same line.
TEST_F(Filter, LineRuleIsOneForBothDirections) {
    struct {
        const char* what;
        std::string input;
        std::vector<std::string> passwords;  // the lines' passwords, in order
        bool terminated;                     // the last line has a line end
        bool carried;                        // encode --lines takes them, and decode --lines writes them back
    } cases[] = {
        {"LF", "abc\n", {"abc"}, true, true},
        {"CR LF", "abc\r\n", {"abc"}, true, true},
        {"no line end", "abc", {"abc"}, false, true},
        {"a lone CR at the end of the input", "abc\r", {"abc"}, true, true},
        {"a lone CR inside", "a\rb\n", {"a\rb"}, true, true},
        {"only a lone CR", "\r", {""}, true, true},
        {"empty lines", "\n\r\n\r", {"", "", ""}, true, true},
        {"a last line without a line end", "a\r\nb", {"a", "b"}, false, true},
        {"nothing", "", {}, true, true},
        // One CR is the line end's; the other is the password's, which a
        // line cannot give back.
        {"two CRs", "x\na\r\r\n", {"x", "a\r"}, true, false},
        {"two CRs at the end of the input", "x\na\r\r", {"x", "a\r"}, true, false},
    };
    auto enc = [](const std::string& p) { return oracle_encode(p, old_text.c_str()); };
    for (const auto& c : cases) {
        std::string digits, plain;
        for (std::size_t i = 0; i < c.passwords.size(); ++i) {
            bool last = i + 1 == c.passwords.size();
            std::string end = last && !c.terminated ? "" : "\n";
            digits += enc(c.passwords[i]) + end;
            plain += c.passwords[i] + end;
        }
        // Both ways: the whole result, or line 2 refused.
        auto expect = [&](const filter_run& r, const std::string& result, std::size_t block) {
            if (c.carried) {
                EXPECT_EQ(r.status, 0) << c.what << r.err;
                EXPECT_EQ(r.output, result) << c.what << ", block " << block;
            } else {
                EXPECT_EQ(r.status, exit_undecodable) << c.what;
                EXPECT_EQ(r.err, "pwcode: line 2: the password holds a line end, which --lines cannot write; use -z\n")
                    << c.what;
            }
        };
        for (std::size_t block : {std::size_t(1), std::size_t(2), std::size_t(1) << 20}) {
            expect(run(filter_kind::encode, false, block, c.input), digits, block);

            // The digit texts with the same line ends as the input.
            std::string digit_lines = c.input;
            for (std::size_t i = 0, at = 0; i < c.passwords.size(); ++i) {
                std::size_t end = digit_lines.find('\n', at);
                std::size_t line_end = end == std::string::npos ? digit_lines.size() : end;
                std::size_t cr = line_end > at && digit_lines[line_end - 1] == '\r' ? 1 : 0;
                std::string d = enc(c.passwords[i]);
                digit_lines.replace(at, line_end - cr - at, d);
                at += d.size() + cr + 1;
            }
            expect(run(filter_kind::decode, false, block, digit_lines), plain, block);
        }
    }
    // With -z a carriage return is part of the password.
    filter_run r = run(filter_kind::encode, true, 3, std::string("a\r\n\0", 4));
    EXPECT_EQ(r.output, oracle_encode("a\r\n", old_text.c_str()) + std::string(1, '\0'));
    r = run(filter_kind::encode, true, 3, "a\r");
    EXPECT_EQ(r.output, oracle_encode("a\r", old_text.c_str()));
}

// The passwords of the lines of input, as the filters cut them.
std::vector<std::string> passwords_of_lines(const std::string& input) {
    record_reader_settings settings;
    record_reader reader(std::span<const char>(input.data(), input.size()), settings);
    std::vector<std::string> passwords;
    for (reader.next(); !reader.batch().empty(); reader.next())
        for (const record_view& r : reader.batch()) passwords.emplace_back(r.data, r.size);
    return passwords;
}

// Every input of up to seven bytes of a, CR and LF: encode --lines stops
// at the line where decode --lines stops for the digit texts of the same
// passwords, and the passwords decode --lines writes read back as the same
// lines.
TEST_F(Filter, LinesTakeExactlyThePasswordsTheyGiveBack) {
    std::vector<std::string> inputs = {""};
    for (std::size_t from = 0; inputs.back().size() < 7;) {
        std::size_t to = inputs.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : {'a', '\r', '\n'}) inputs.push_back(inputs[i] + c);
        from = to;
    }
    for (const std::string& input : inputs) {
        std::vector<std::string> passwords = passwords_of_lines(input);
        std::string digit_lines;
        for (const std::string& p : passwords) digit_lines += oracle_encode(p, old_text.c_str()) + "\n";
        // On standard output, which keeps the results before a refused line.
        filter_run encoding = run(filter_kind::encode, false, 64, input, 1, true);
        filter_run decoding = run(filter_kind::decode, false, 64, digit_lines, 1, true);
        ASSERT_EQ(encoding.status, decoding.status) << testing::PrintToString(input);
        if (encoding.status != 0) {
            // The same line, for the same reason.
            EXPECT_EQ(encoding.err, decoding.err) << testing::PrintToString(input);
            EXPECT_EQ(passwords_of_lines(encoding.output).size(), passwords_of_lines(decoding.output).size());
            continue;
        }
        EXPECT_EQ(passwords_of_lines(decoding.output), passwords) << testing::PrintToString(input);
    }
}

// Whatever the filter, a last record without a terminator gives a result
// without one, and one with a terminator a result with one.
TEST_F(Filter, LastRecordKeepsItsTerminatorOrLackOfIt) {
    std::string digits = oracle_encode("hunter2", old_text.c_str());
    std::string rekeyed = oracle_encode("hunter2", new_text.c_str());
    struct {
        filter_kind kind;
        std::string in, out;
    } cases[] = {
        {filter_kind::encode, "hunter2", digits},
        {filter_kind::decode, digits, "hunter2"},
        {filter_kind::rekey, digits, rekeyed},
    };
    for (const auto& c : cases) {
        for (bool zero : {false, true}) {
            std::string end(1, zero ? '\0' : '\n');
            for (std::size_t block : {std::size_t(1), std::size_t(64)}) {
                EXPECT_EQ(run(c.kind, zero, block, c.in).output, c.out) << int(c.kind) << zero;
                EXPECT_EQ(run(c.kind, zero, block, c.in + end).output, c.out + end) << int(c.kind) << zero;
                EXPECT_EQ(run(c.kind, zero, block, c.in + end + c.in).output, c.out + end + c.out);
            }
        }
    }
}

// A record still unfinished past its limit is refused there, whatever the
// block size, and one at the limit is converted.
TEST_F(Filter, RecordLimitsAreExact) {
    std::string longest(max_password_length, 'p');
    filter_run r = run(filter_kind::encode, false, std::size_t(1) << 18, longest + "\r\n" + longest);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.output.size(), 2 * digit_text_length(max_password_length) + 1);
    for (const std::string& input : {longest + "p", longest + "p\n", longest + "pp\n", "a\n" + longest + "pp"}) {
        r = run(filter_kind::encode, false, std::size_t(1) << 18, input);
        EXPECT_EQ(r.status, exit_undecodable) << input.size();
        std::string line = input[0] == 'a' ? "2" : "1";
        EXPECT_EQ(r.err, "pwcode: line " + line + ": the password is longer than 1048576 bytes\n");
    }
    std::string spaced =
        std::string(max_digit_text_length - digit_text_length(4), ' ') + oracle_encode("abcd", old_text.c_str());
    r = run(filter_kind::decode, true, std::size_t(1) << 18, spaced);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.output, "abcd");
    r = run(filter_kind::decode, true, std::size_t(1) << 18, " " + spaced);
    EXPECT_EQ(r.status, exit_undecodable);
    EXPECT_EQ(r.err, "pwcode: record 1: the digit text is longer than 5246976 bytes\n");
}

TEST_F(Filter, ARefusedRecordLeavesTheFileAsItWas) {
    std::string good = oracle_encode("fine", old_text.c_str());
    std::string input;
    for (int i = 0; i < 40; ++i) input += (i == 33 ? good.substr(0, 19) + "7" + good.substr(20) : good) + "\n";
    for (std::size_t block : {std::size_t(5), std::size_t(64), std::size_t(1) << 20}) {
        scratch_dir::write(dir / "out", "old");
        ::chmod((dir / "out").c_str(), 0640);
        filter_run r = run(filter_kind::decode, false, block, input);
        EXPECT_EQ(r.status, exit_undecodable);
        EXPECT_EQ(r.err.substr(0, 17), "pwcode: line 34: ") << r.err;
        EXPECT_EQ(r.output, "old");
        EXPECT_EQ(dir.entries(), 1u) << "a temporary file was left";
        struct stat st;
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(r.err.find(good.substr(0, 10)), std::string::npos) << r.err;
    }
}

TEST_F(Filter, NewFileIsOwnerOnlyAndExistingKeepsItsMode) {
    filter_run r = run(filter_kind::encode, false, 64, "a\n");
    ASSERT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::chmod((dir / "out").c_str(), 0604);
    r = run(filter_kind::encode, false, 64, "b\n");
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(r.output, oracle_encode("b", old_text.c_str()) + "\n");
    EXPECT_EQ(dir.entries(), 1u);
}

// The line with a zero byte is named, wherever it falls in a block, a
// batch or the pieces of a batch the output takes at once; the lines
// before it are written.
TEST_F(Filter, ALineWithAZeroByteIsNamed) {
    for (std::size_t bad : {std::size_t(1), std::size_t(2), std::size_t(700), std::size_t(4097), std::size_t(5000)}) {
        std::string input, before;
        for (std::size_t i = 1; i <= 5001; ++i) {
            std::string p = "pw" + std::to_string(i);
            if (i == bad) p.insert(1, 1, '\0');
            if (i < bad) before += oracle_encode(p, old_text.c_str()) + "\n";
            input += p + "\n";
        }
        for (std::size_t block : {std::size_t(64), std::size_t(1000), std::size_t(1) << 18}) {
            filter_run r = run(filter_kind::encode, false, block, input);
            EXPECT_EQ(r.status, exit_undecodable);
            EXPECT_EQ(r.err, "pwcode: line " + std::to_string(bad) +
                                 ": the password holds a zero byte, which cannot be encoded\n")
                << "block " << block;
        }
    }
}

// However many threads convert, the results come out in input order, and a
// refused record stops the run there: standard output holds the results of
// the records before it and nothing after, and the message names it.
TEST_F(Filter, AnyNumberOfThreadsGivesTheSameResults) {
    test_random rng(13);
    std::vector<std::string> passwords = some_passwords(rng, 6000, true);
    std::string lines, digits, plain, rekeyed;
    std::vector<std::string> encoded, moved;
    for (const std::string& p : passwords) {
        encoded.push_back(oracle_encode(p, old_text.c_str()));
        moved.push_back(oracle_encode(p, new_text.c_str()));
        lines += p + "\n";
        digits += encoded.back() + "\n";
        plain += p + "\n";
        rekeyed += moved.back() + "\n";
    }
    for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(4)}) {
        for (std::size_t block : {std::size_t(64), std::size_t(4096), std::size_t(1) << 18}) {
            std::string where = std::to_string(threads) + " threads, block " + std::to_string(block);
            filter_run r = run(filter_kind::encode, false, block, lines, threads, true);
            EXPECT_EQ(r.status, 0) << where << r.err;
            EXPECT_TRUE(r.output == digits) << where;
            r = run(filter_kind::decode, false, block, digits, threads, true);
            EXPECT_EQ(r.status, 0) << where << r.err;
            EXPECT_TRUE(r.output == plain) << where;
            r = run(filter_kind::rekey, false, block, digits, threads, true);
            EXPECT_EQ(r.status, 0) << where << r.err;
            EXPECT_TRUE(r.output == rekeyed) << where;
        }
    }
    for (std::size_t bad : {std::size_t(1), std::size_t(2500), std::size_t(6000)}) {
        // A digit text with a group above 65535, and a password with a zero byte.
        std::string broken_digits, broken_lines, digits_before, rekeyed_before, plain_before;
        for (std::size_t i = 1; i <= passwords.size(); ++i) {
            std::string text = encoded[i - 1], p = passwords[i - 1];
            if (i == bad) {
                text = "99999" + text.substr(5);
                p.insert(0, 1, '\0');
            }
            if (i < bad) {
                digits_before += text + "\n";
                plain_before += p + "\n";
                rekeyed_before += moved[i - 1] + "\n";
            }
            broken_digits += text + "\n";
            broken_lines += p + "\n";
        }
        std::string line = "pwcode: line " + std::to_string(bad) + ": ";
        for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(4)}) {
            for (std::size_t block : {std::size_t(64), std::size_t(4096), std::size_t(1) << 18}) {
                std::string where = std::to_string(threads) + " threads, block " + std::to_string(block);
                filter_run r = run(filter_kind::encode, false, block, broken_lines, threads, true);
                EXPECT_EQ(r.status, exit_undecodable) << where;
                EXPECT_EQ(r.err, line + "the password holds a zero byte, which cannot be encoded\n") << where;
                EXPECT_TRUE(r.output == digits_before) << where << ": " << r.output.size();
                r = run(filter_kind::decode, false, block, broken_digits, threads, true);
                EXPECT_EQ(r.status, exit_undecodable) << where;
                EXPECT_EQ(r.err.substr(0, line.size()), line) << where;
                EXPECT_TRUE(r.output == plain_before) << where << ": " << r.output.size();
                r = run(filter_kind::rekey, false, block, broken_digits, threads, true);
                EXPECT_EQ(r.status, exit_undecodable) << where;
                EXPECT_EQ(r.err.substr(0, line.size()), line) << where;
                EXPECT_TRUE(r.output == rekeyed_before) << where << ": " << r.output.size();
            }
        }
    }
}

TEST_F(Filter, TheFirstRefusalStopsTheRun) {
    filter_run r = run(filter_kind::encode, false, 64, std::string("one\nt\0o\nthree\n", 14), 1, true);
    EXPECT_EQ(r.status, exit_undecodable);
    EXPECT_EQ(r.err, "pwcode: line 2: the password holds a zero byte, which cannot be encoded\n");
    EXPECT_EQ(r.output, oracle_encode("one", old_text.c_str()) + "\n");
}

TEST_F(Filter, UnreadableInputIsStatusFour) {
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    filter_settings settings;
    key_ring key(old_text.c_str());
    stream_output out;
    ASSERT_TRUE(out.open(logs / "out"));
    stderr_capture capture(logs / "err");
    EXPECT_EQ(run_filter(settings, key, nullptr, fd, out), exit_io);
    ::close(fd);
    EXPECT_NE(capture.finish().find("cannot read standard input"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(logs / "out"));
}

// The permission bits of every file the writer wrote to, or'ed together,
// and how many writes there were.
mode_t modes_written;
std::size_t writes_seen;

file_ops observing_ops() {
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.write = [](int fd, const void* data, size_t size) -> ssize_t {
        struct stat st;
        if (::fstat(fd, &st) == 0) modes_written |= st.st_mode & 07777;
        ++writes_seen;
        return real.write(fd, data, size);
    };
    return ops;
}

// Sets the process's umask for the life of the guard.
struct umask_guard {
    mode_t saved;
    explicit umask_guard(mode_t mask) : saved(::umask(mask)) {}
    ~umask_guard() { ::umask(saved); }
};

// The temporary file receives every password (decode) or digit text
// (encode) before it becomes the new file: no one else may read it while it
// is written, whatever the umask lets a new file have.
TEST_F(Filter, TheTemporaryFileIsOwnerOnlyWhileItIsWritten) {
    static const file_ops ops = observing_ops();
    key_ring key(old_text.c_str());
    std::string passwords = "hunter2\nswordfish\n";
    std::string digits =
        oracle_encode("hunter2", old_text.c_str()) + "\n" + oracle_encode("swordfish", old_text.c_str()) + "\n";
    for (filter_kind kind : {filter_kind::encode, filter_kind::decode}) {
        bool encoding = kind == filter_kind::encode;
        scratch_dir::write(logs / "input", encoding ? passwords : digits);
        int fd = ::open((logs / "input").c_str(), O_RDONLY);
        filter_settings settings;
        settings.kind = kind;
        settings.threads = 1;
        modes_written = 0;
        writes_seen = 0;
        {
            umask_guard open_umask(0);
            stream_output out(ops);
            ASSERT_TRUE(out.open(dir / "out")) << out.error();
            EXPECT_EQ(run_filter(settings, key, nullptr, fd, out), exit_ok);
        }
        ::close(fd);
        EXPECT_GT(writes_seen, 0u);
        EXPECT_EQ(modes_written, 0600u) << std::oct << modes_written;
        struct stat st;
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(scratch_dir::read(dir / "out"), encoding ? digits : passwords);
        EXPECT_EQ(dir.entries(), 1u);
        std::filesystem::remove(dir / "out");
    }
}

// --- the streaming writer -----------------------------------------------------

TEST(StreamOutput, AFailureAtAnyStepLosesNothing) {
    for (step s : {step::make_temp, step::write, step::fchmod, step::fsync, step::close, step::rename}) {
        scratch_dir dir;
        failing = s;
        scratch_dir::write(dir / "target", "the old content");
        file_ops ops = failing_ops();
        bool ok;
        {
            stream_output out(ops);
            ok = out.open(dir / "target") && out.write({"new ", 4}) && out.write({"content", 7}) && out.commit();
            if (!ok) {
                EXPECT_NE(out.error().find(dir / "target"), std::string::npos) << out.error();
            }
        }
        EXPECT_FALSE(ok) << static_cast<int>(s);
        EXPECT_EQ(scratch_dir::read(dir / "target"), "the old content") << static_cast<int>(s);
        EXPECT_EQ(dir.entries(), 1u) << "temporary file left behind at step " << static_cast<int>(s);
    }
}

TEST(StreamOutput, NothingIsReplacedBeforeCommit) {
    scratch_dir dir;
    scratch_dir::write(dir / "target", "old");
    {
        stream_output out;
        ASSERT_TRUE(out.open(dir / "target"));
        ASSERT_TRUE(out.write({"new", 3}));
        EXPECT_EQ(scratch_dir::read(dir / "target"), "old");
        EXPECT_EQ(dir.entries(), 2u);  // the temporary file beside it
    }
    EXPECT_EQ(scratch_dir::read(dir / "target"), "old");
    EXPECT_EQ(dir.entries(), 1u);

    stream_output out;
    ASSERT_TRUE(out.open(dir / "target"));
    ASSERT_TRUE(out.write({"new", 3}));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(scratch_dir::read(dir / "target"), "new");
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(StreamOutput, RefusesWhatWriteOutputRefuses) {
    scratch_dir dir;
    std::filesystem::create_directory(dir / "adir");
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    for (const std::string& path : {dir / "missing/out", dir / "adir", dir / "dangling"}) {
        stream_output out;
        EXPECT_FALSE(out.open(path)) << path;
        EXPECT_NE(out.error().find("cannot write " + path), std::string::npos) << out.error();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    EXPECT_EQ(dir.entries(), 2u);
}

}  // namespace
