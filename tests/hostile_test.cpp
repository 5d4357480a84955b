// Hostile settings, paths and sizes, through the real program: each is
// refused with one plain line and its own status, leaves every file as it
// was, and never shows a password, a key text or a decoded text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

const std::string key = "K3y-7ch";
const std::string password = "hunter2";

// The longest single argument the kernel passes (MAX_ARG_STRLEN, 32 pages),
// terminator included.
constexpr std::size_t max_argument = 32 * 4096 - 1;

// A refusal is one line, "pwcode: ...", of plain printable text: nothing of
// a password, a key or a decoded text can hide in it as raw bytes.
void expect_one_plain_line(const std::string& err, const std::string& what) {
    ASSERT_FALSE(err.empty()) << what;
    EXPECT_EQ(err.rfind("pwcode: ", 0), 0u) << what << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << what << ": " << err;
    for (char c : err.substr(0, err.size() - 1))
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << what << ": byte " << int(static_cast<unsigned char>(c));
    EXPECT_LT(err.size(), 400u) << what;
}

void expect_no_secret(const std::string& err, const std::vector<std::string>& secrets, const std::string& what) {
    for (const std::string& s : secrets)
        EXPECT_EQ(err.find(s), std::string::npos) << what << " shows a secret: " << err;
}

struct Hostile : ::testing::Test {
    scratch_dir dir;
    std::string digits = oracle_encode(password, key.c_str());

    program_result pwcode(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
        program_run run;
        run.args = std::move(args);
        run.env = std::move(env);
        return run_program(run);
    }
};

TEST_F(Hostile, KeyFiles) {
    std::filesystem::create_directory(dir / "a-directory");
    scratch_dir::write(dir / "empty", "");
    scratch_dir::write(dir / "eight-bytes", "Zq9#vW2x");
    scratch_dir::write(dir / "seven-with-nul", std::string("Zq9\0vW2", 7));
    std::filesystem::create_symlink("loop", dir / "loop");
    scratch_dir::write(dir / "kept", "kept");
    struct { std::string path; std::vector<std::string> secrets; } cases[] = {
        {dir / "missing", {}},
        {dir / "a-directory", {}},
        {dir / "empty", {}},
        {dir / "eight-bytes", {"Zq9#", "vW2x"}},
        {dir / "seven-with-nul", {"Zq9", "vW2"}},
        {dir / "loop", {}},
        {"/dev/zero", {}},  // endless: must not be read to the end
    };
    for (const auto& c : cases) {
        for (std::vector<std::string> args : {std::vector<std::string>{"v", password, dir / "kept"},
                                              std::vector<std::string>{"e", digits, dir / "new"}}) {
            std::string what = args[0] + " with key file " + c.path;
            program_result r = pwcode(args, {{"PWCODE_KEY_FILE", c.path}});
            EXPECT_EQ(r.status, 3) << what << ": " << r.err;
            expect_one_plain_line(r.err, what);
            EXPECT_NE(r.err.find(c.path), std::string::npos) << what << ": " << r.err;
            std::vector<std::string> secrets = c.secrets;
            secrets.push_back(password);
            expect_no_secret(r.err, secrets, what);
        }
    }
    EXPECT_EQ(scratch_dir::read(dir / "kept"), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST_F(Hostile, OutputPaths) {
    std::filesystem::create_directory(dir / "a-directory");
    std::filesystem::create_symlink("absent", dir / "dangling");
    std::filesystem::create_symlink("loop", dir / "loop");
    std::size_t entries = dir.entries();
    for (const std::string& path : {dir / "a-directory", dir / "dangling", dir / "missing/out", dir / "loop",
                             dir / "a-directory/", std::string()}) {
        // Encoding must not show the password, decoding not the decoded one.
        for (std::vector<std::string> args : {std::vector<std::string>{"v", password, path},
                                              std::vector<std::string>{"e", digits, path}}) {
            std::string what = args[0] + " to '" + path + "'";
            program_result r = pwcode(args, {{"PWCODE_KEY", key}});
            EXPECT_EQ(r.status, 4) << what << ": " << r.err;
            expect_one_plain_line(r.err, what);
            EXPECT_NE(r.err.find("cannot write " + path), std::string::npos) << what << ": " << r.err;
            expect_no_secret(r.err, {password, key}, what);
        }
    }
    // Nothing was created: not the link's target, not a temporary file.
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a-directory"));
}

TEST_F(Hostile, FullOrClosedStandardOutput) {
    for (std::vector<std::string> args : {std::vector<std::string>{"v", password, "-"},
                                          std::vector<std::string>{"e", digits, "-"}}) {
        for (bool closed : {true, false}) {
            program_run run{args, {{"PWCODE_KEY", key}}, "", closed, closed ? "" : "/dev/full"};
            std::string what = args[0] + (closed ? " to a closed standard output" : " to /dev/full");
            program_result r = run_program(run);
            EXPECT_EQ(r.status, 4) << what << ": " << r.err;
            expect_one_plain_line(r.err, what);
            EXPECT_NE(r.err.find("standard output"), std::string::npos) << what << ": " << r.err;
            expect_no_secret(r.err, {password, key}, what);
        }
    }
}

TEST_F(Hostile, RefusalsShowNoSecret) {
    std::string other_key = "0therK3";
    // What the digits decipher to under the other key, were it shown.
    std::vector<std::int32_t> words;
    for (std::size_t i = 0; i < digits.size(); i += 5) words.push_back(std::stoi(digits.substr(i, 5)));
    std::string garbage;
    for (std::int32_t w : oracle_crypt(other_key.c_str(), words, true)) garbage += static_cast<char>(w & 0xFF);

    struct { std::vector<std::string> args; std::string env_key; int status; } cases[] = {
        {{"v", password}, key, 2},
        {{"v", password, dir / "out", "extra"}, key, 2},
        {{"x", password, dir / "out"}, key, 2},
        {{"v", password, dir / "out"}, "Zq9#vW2xY", 3},
        {{"v", password, dir / "out"}, "Zq9#vW\x80", 3},
        {{"e", digits, dir / "out"}, other_key, 1},
        {{"e", digits.substr(0, 35), dir / "out"}, key, 1},
        {{"e", digits + "x", dir / "out"}, key, 1},
    };
    for (const auto& c : cases) {
        std::string what = c.args[0] + " with " + std::to_string(c.args.size()) + " arguments, key " + c.env_key;
        program_result r = pwcode(c.args, {{"PWCODE_KEY", c.env_key}});
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("pwcode: ", 0), 0u) << what << ": " << r.err;
        expect_no_secret(r.err, {password, c.env_key.substr(0, 6), garbage.substr(0, 4)}, what);
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << what;
    }
}

// The longest texts one argument can carry: a digit text of the largest
// multiple of 20 digits, and a password of the largest length.
TEST_F(Hostile, LargestArguments) {
    std::string longest_password;
    for (std::size_t i = 0; i < max_argument; ++i) longest_password += static_cast<char>(1 + (i * 37) % 255);
    program_result r = pwcode({"v", longest_password, dir / "long"}, {{"PWCODE_KEY", key}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "long"), oracle_encode(longest_password, key.c_str()));

    std::string password_for_longest_digits = longest_password.substr(0, max_argument / 20 * 4);
    std::string longest_digits = oracle_encode(password_for_longest_digits, key.c_str());
    ASSERT_EQ(longest_digits.size(), max_argument / 20 * 20);
    r = pwcode({"e", longest_digits, dir / "back"}, {{"PWCODE_KEY", key}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(dir / "back"), password_for_longest_digits);

    // Refused just as quickly at that size, with a short message.
    std::string nines(longest_digits.size(), '9');
    std::string late_letter = longest_digits;
    late_letter.back() = 'x';
    for (const std::string& text : {nines, late_letter, std::string(longest_digits.size(), '0')}) {
        r = pwcode({"e", text, dir / "refused"}, {{"PWCODE_KEY", key}});
        EXPECT_EQ(r.status, 1) << r.err;
        expect_one_plain_line(r.err, "a refused digit text of the largest size");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
}

}  // namespace
