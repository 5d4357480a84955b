// SPDX-License-Identifier: MIT
// pwcode keygen through the built program: the form of the key text, the
// new file's mode whatever the umask, refusal to replace anything, removal
// after a failed write, and that the key works. The character draw runs in
// process, where enough of it can be counted to see a bias.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../cli/keys/keygen.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

bool is_key_line(const std::string& text) {
    if (text.size() != 8 || text[7] != '\n') return false;
    for (std::size_t i = 0; i < 7; ++i)
        if (text[i] < 0x21 || text[i] > 0x7E) return false;
    return true;
}

program_result pwcode(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    program_run run;
    run.args = std::move(args);
    run.env = std::move(env);
    return run_program(run);
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct umask_set {
    mode_t old;
    explicit umask_set(mode_t mask) : old(::umask(mask)) {}
    ~umask_set() { ::umask(old); }
};

TEST(Keygen, PrintsSevenPrintableCharactersAndALineEnd) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        program_result r = pwcode({"keygen"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(is_key_line(r.out)) << "not a key line: " << r.out;
        keys.insert(r.out);
    }
    // A fixed or badly seeded draw would repeat itself.
    EXPECT_EQ(keys.size(), 20u);
    program_result r = pwcode({"keygen", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(is_key_line(r.out));
}

TEST(Keygen, DrawsEveryPrintableCharacterEquallyOften) {
    // 1000 of each of the 94 characters expected; a draw modulo 94 without
    // rejection gives about 1102 of each of the first 68 and 734 of the rest.
    constexpr std::size_t expected = 1000;
    std::vector<char> chars(94 * expected);
    ASSERT_TRUE(random_key_chars(chars));
    std::array<std::size_t, 256> counts{};
    for (char c : chars) ++counts[static_cast<unsigned char>(c)];
    for (unsigned c = 0; c < 256; ++c) {
        if (c < 0x21 || c > 0x7E) EXPECT_EQ(counts[c], 0u) << "character " << c;
        else  // 200 is over six standard deviations
            EXPECT_NEAR(static_cast<double>(counts[c]), static_cast<double>(expected), 200.0) << "character " << c;
    }
}

TEST(Keygen, CreatesTheFileForItsOwnerOnlyWhateverTheUmask) {
    scratch_dir dir;
    for (mode_t mask : {mode_t{077}, mode_t{0}, mode_t{0277}}) {
        std::string path = dir / ("key-" + std::to_string(mask));
        program_result r;
        {
            umask_set set(mask);
            r = pwcode({"keygen", "-o", path});
        }
        EXPECT_EQ(r.status, 0) << "umask " << mask << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_key_line(scratch_dir::read(path)));
        EXPECT_EQ(mode_of(path), 0600u) << "umask " << mask;
    }
}

TEST(Keygen, NeverReplacesAFileNorWritesThroughALink) {
    scratch_dir dir;
    scratch_dir::write(dir / "key", "old key\n");
    scratch_dir::write(dir / "target", "old key\n");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    for (std::string name : {"key", "link", "dangling"}) {
        for (const auto& args : {std::vector<std::string>{"keygen", "-o", dir / name},
                                 std::vector<std::string>{"keygen", "--output=" + (dir / name)}}) {
            program_result r = pwcode(args);
            EXPECT_EQ(r.status, 4) << name;
            EXPECT_EQ(r.err, "pwcode: " + (dir / name) + " already exists; it is never replaced\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(scratch_dir::read(dir / "key"), "old key\n");
    EXPECT_EQ(scratch_dir::read(dir / "target"), "old key\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(Keygen, RemovesTheFileWhenWritingFails) {
    // With a file size limit of zero the file is created but the write
    // fails; the program starts with the signal the limit raises ignored,
    // so write reports EFBIG.
    scratch_dir dir;
    std::string path = dir / "key";
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit zero = old_limit;
    zero.rlim_cur = 0;
    program_run run;
    run.args = {"keygen", "-o", path};
    run.ignored_signal = SIGXFSZ;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &zero), 0);
    program_result r = run_program(run);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("cannot write " + path), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Keygen, CannotCreateAFileInAMissingDirectory) {
    scratch_dir dir;
    program_result r = pwcode({"keygen", "-o", dir / "no/key"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "pwcode: cannot write " + (dir / "no/key") + ": No such file or directory (the directory " +
                         (dir / "no") + " does not exist)\n");
}

// A key text written into a closed standard output would be lost while
// the run reported success.
TEST(Keygen, AClosedOrFullStandardOutputIsAnError) {
    for (bool closed : {true, false}) {
        program_run run;
        run.args = {"keygen"};
        run.close_stdout = closed;
        run.stdout_path = closed ? "" : "/dev/full";
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 4) << closed;
        EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
    }
}

TEST(Keygen, TheNewKeyEncodesAndDecodes) {
    scratch_dir dir;
    std::string key_file = dir / "key";
    ASSERT_EQ(pwcode({"keygen", "-o", key_file}).status, 0);
    program_result encoded = pwcode({"encode", "-k", key_file, "hunter2"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    program_result decoded = pwcode({"decode", "-k", key_file, encoded.out});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "hunter2\n");

    // The text on standard output, less its line end, serves as PWCODE_KEY.
    std::string key = pwcode({"keygen"}).out;
    key.pop_back();
    encoded = pwcode({"encode", "hunter2"}, {{"PWCODE_KEY", key}});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    decoded = pwcode({"decode", encoded.out}, {{"PWCODE_KEY", key}});
    EXPECT_EQ(decoded.out, "hunter2\n");
}

TEST(Keygen, TakesNoValueAndOnlyItsOwnOptions) {
    for (const auto& args :
         {std::vector<std::string>{"keygen", "extra"}, std::vector<std::string>{"keygen", "-k", "file"},
          std::vector<std::string>{"keygen", "--lines"}, std::vector<std::string>{"keygen", "-o"}}) {
        program_result r = pwcode(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.out, "");
    }
    program_result r = pwcode({"keygen", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: pwcode keygen [--sealed [--with-key KIND]] [-o FILE]\n")) << r.out;
}

}  // namespace
