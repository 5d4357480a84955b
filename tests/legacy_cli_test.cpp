// SPDX-License-Identifier: MIT
// The legacy form, pwcode v PASSWORD OUTFILE and pwcode e DIGITS OUTFILE,
// run as the built program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

const std::string key = "K3y-7ch";

struct Cli : ::testing::Test {
    scratch_dir dir;
    // Runs the built program with args and puts key_text in PWCODE_KEY. An empty key_text leaves
    // the variable out of the run's environment instead of setting it to an empty value.
    program_result pwcode(std::vector<std::string> args, const std::string& key_text = key) {
        program_run run;
        run.args = std::move(args);
        if (!key_text.empty()) run.env.push_back({"PWCODE_KEY", key_text});
        return run_program(run);
    }
};

// With v, a successful run prints nothing on either stream. The file holds exactly what the test
// oracle makes from the same password and key.
TEST_F(Cli, EncodeWritesTheDigitTextAlone) {
    program_result r = pwcode({"v", "hunter2", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(scratch_dir::read(dir / "out"), oracle_encode("hunter2", key.c_str()));
}

TEST_F(Cli, DecodeGivesThePasswordBack) {
    // The passwords include the empty one, ones shaped like options ("-", "--help", "-x"),
    // whitespace and bytes that are not valid UTF-8. Each is a single argv element in the password
    // position and must come back byte for byte.
    for (std::string password : {"", "x", "hunter2", "-", "--help", "-x", "a b\tc", "\xE4\xF6\xFC long one"}) {
        ASSERT_EQ(pwcode({"v", password, dir / "digits"}).status, 0);
        std::string digits = scratch_dir::read(dir / "digits");
        // The digit text read back from the file goes in as an argument, so any file-only framing
        // would break this round trip.
        program_result r = pwcode({"e", digits, dir / "back"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(scratch_dir::read(dir / "back"), password);
    }
}

// A path of "-" writes to standard output for both modes, so the encoder's output can be fed
// straight back to e.
TEST_F(Cli, DashIsStandardOutput) {
    program_result r = pwcode({"v", "hunter2", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, oracle_encode("hunter2", key.c_str()));
    r = pwcode({"e", r.out, "-"});
    EXPECT_EQ(r.out, "hunter2");
}

// Each row must be refused with status 2 and the usage text. The mode word must be exactly "v" or
// "e", so case changes, extra letters, an empty word and a trailing space are all rejected. Rows
// with the wrong number of arguments are rejected too.
TEST_F(Cli, WrongArgumentsTouchNoFile) {
    scratch_dir::write(dir / "keep", "kept");
    std::string keep = dir / "keep";
    struct {
        std::vector<std::string> args;
    } cases[] = {
        {{}},
        {{"v"}},
        {{"v", keep}},
        {{"v", "pw", keep, keep}},
        {{"V", "pw", keep}},
        {{"E", "pw", keep}},
        {{"ve", "pw", keep}},
        {{"", "pw", keep}},
        {{"v ", "pw", keep}},
    };
    for (const auto& c : cases) {
        program_result r = pwcode(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: pwcode"), std::string::npos) << r.err;
        // The refusal must not echo the password "pw" as a line of its own.
        EXPECT_EQ(r.err.find("pw\n"), std::string::npos);
    }
    // No case may write to the existing file or create another, so the directory still holds only
    // "keep".
    EXPECT_EQ(scratch_dir::read(keep), "kept");
    EXPECT_EQ(dir.entries(), 1u);
}

// Each of these PWCODE_KEY values gives status 3 and names the variable, but neither the key text
// nor the password may appear in the error.
TEST_F(Cli, KeyProblemsAreStatusThree) {
    scratch_dir::write(dir / "keep", "kept");
    for (std::string bad : {"short", "far too long", "Secr\xE4t7"}) {
        program_result r = pwcode({"v", "hunter2", dir / "keep"}, bad);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("PWCODE_KEY"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(bad), std::string::npos) << "the key is shown: " << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "the password is shown: " << r.err;
    }
    EXPECT_EQ(scratch_dir::read(dir / "keep"), "kept");
}

// Each refused digit text gives status 1 with a message naming the reason. The cases are text cut
// to 19 characters, text with a stray character appended, a first group of five replaced by 65536,
// and a text made under another key.
TEST_F(Cli, RefusedDigitTextsWriteNothing) {
    ASSERT_EQ(pwcode({"v", "hunter2", dir / "digits"}).status, 0);
    std::string digits = scratch_dir::read(dir / "digits");
    scratch_dir::write(dir / "keep", "kept");
    struct {
        std::string text;
        std::string key_text;
        const char* message;
    } cases[] = {
        {digits.substr(0, 19), key, "19 digits"},
        {digits + "x", key, "position 41"},
        {"65536" + digits.substr(5), key, "group 1"},
        {digits, "0therK3", "does not decode under the key from PWCODE_KEY"},
    };
    for (const auto& c : cases) {
        program_result r = pwcode({"e", c.text, dir / "keep"}, c.key_text);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The same refusal aimed at a path that does not exist yet must not create it.
        r = pwcode({"e", c.text, dir / "new"}, c.key_text);
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    }
    EXPECT_EQ(scratch_dir::read(dir / "keep"), "kept");
}

// A single line end after the digits, as a file or echo gives it, is accepted and does not reach
// the decoder.
TEST_F(Cli, DecodeAcceptsATrailingLineEnd) {
    ASSERT_EQ(pwcode({"v", "hunter2", dir / "digits"}).status, 0);
    program_result r = pwcode({"e", scratch_dir::read(dir / "digits") + "\n", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hunter2");
}

// Status 4, with the path in the message, covers a missing parent directory, a path that is a
// directory, and /dev/full, where writes fail for lack of space.
TEST_F(Cli, UnwritableOutputIsStatusFour) {
    for (const std::string& path : {dir / "missing/out", dir.path.string(), std::string("/dev/full")}) {
        program_result r = pwcode({"v", "hunter2", path});
        EXPECT_EQ(r.status, 4) << path;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    }
}

// The run's boolean field is set here, which this test expects to make writing to "-" fail with
// the same status 4 as an unwritable file.
TEST_F(Cli, ClosedStandardOutputIsStatusFour) {
    program_run run{{"v", "hunter2", "-"}, {{"PWCODE_KEY", key}}, "", true, ""};
    EXPECT_EQ(run_program(run).status, 4);
}

// Only the permission bits are compared, so a new output file must be readable and writable by its
// owner alone.
TEST_F(Cli, NewOutputFileIsOwnerOnly) {
    ASSERT_EQ(pwcode({"v", "hunter2", dir / "digits"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "digits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The environment names only PWCODE_KEY_FILE. The file ends in a line end, and the output must
// still equal encoding under the bare seven-character key, so that line end is dropped.
TEST_F(Cli, KeyFileFromTheEnvironment) {
    scratch_dir::write_key(dir / "key", key + "\n");
    program_run run{{"v", "hunter2", "-"}, {{"PWCODE_KEY_FILE", dir / "key"}}, "", false, ""};
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, oracle_encode("hunter2", key.c_str()));
}

}  // namespace
