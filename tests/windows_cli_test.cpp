// pwcode.exe as a Windows user runs it: arguments on a UTF-16 command line,
// standard streams on pipes, files in a directory of its own. A digit text
// made here must be the one the Linux build makes, byte for byte, and a
// password must come back as exactly its bytes: no CR added, nothing lost
// at byte 0x1A, no code page in between.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string key = "Wine-64";

struct linux_case {
    const char* what;
    std::string password;
    const char* digits;     // what the Linux build writes under the key text "Wine-64"
    bool as_argument;       // also given on the command line
};

const linux_case linux_cases[] = {
    {"ASCII", "hunter2", "2630601093077075544517639607705296133746", true},
    {"other", "other", "3710142190596135741821074473511375017630", true},
    {"non-ASCII, as UTF-8", "p\xC3\xA4ssw\xC3\xB6rd \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",  // pässwörd пароль
     "4333665113311682465942068026943920625642061141078438417505000963352591560241834409224654896065558123223150296"
     "40071662388",
     true},
    // The byte at which text-mode reading stops.
    {"byte 0x1A", "a\x1A" "b", "34752165731011531596", false},
    // A line end, to which text-mode writing adds a CR.
    {"LF inside", "two\nlines", "256026412130676642130849759830432021591734927000230509705028", false},
};

program_result pwcode(std::vector<std::string> args, std::string input = {}, const std::string& key_text = key,
                      const std::string& cwd = {}) {
    program_run run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.env = {{"PWCODE_KEY", key_text}};
    run.cwd = cwd;
    return run_program(run);
}

std::string file_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Not path::string(), which goes through the ANSI code page.
std::string utf8_of(const fs::path& path) {
    std::u8string s = path.u8string();
    return {s.begin(), s.end()};
}

// A new empty directory, removed with what is in it.
class scratch_dir {
public:
    scratch_dir() {
        static int count = 0;
        path_ = fs::temp_directory_path() /
                ("pwcode-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count));
        fs::create_directory(path_);
    }
    ~scratch_dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const fs::path& path() const { return path_; }
    std::string utf8() const { return utf8_of(path_); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(utf8_of(entry.path().filename()));
        return out;
    }

private:
    fs::path path_;
};

TEST(WindowsCli, PipedEncodeGivesTheLinuxDigitText) {
    for (const auto& c : linux_cases) {
        program_result r = pwcode({"encode"}, c.password);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, std::string(c.digits) + "\n") << c.what;
    }
}

TEST(WindowsCli, ArgumentGivesTheLinuxDigitText) {
    for (const auto& c : linux_cases) {
        if (!c.as_argument) continue;
        program_result r = pwcode({"encode", c.password});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, std::string(c.digits) + "\n") << c.what;
    }
}

TEST(WindowsCli, DecodeWritesExactlyThePasswordsBytes) {
    scratch_dir dir;
    for (const auto& c : linux_cases) {
        program_result piped = pwcode({"decode"}, c.digits);
        EXPECT_EQ(piped.status, 0) << c.what << ": " << piped.err;
        EXPECT_EQ(piped.out, c.password + "\n") << c.what;

        program_result legacy = pwcode({"e", c.digits, "password.txt"}, {}, key, dir.utf8());
        EXPECT_EQ(legacy.status, 0) << c.what << ": " << legacy.err;
        EXPECT_EQ(file_bytes(dir.path() / "password.txt"), c.password) << c.what;
    }
}

TEST(WindowsCli, LegacyEncodeReplacesTheFileWithNothingLeftBehind) {
    scratch_dir dir;
    ASSERT_EQ(pwcode({"v", "hunter2", "out.txt"}, {}, key, dir.utf8()).status, 0);
    EXPECT_EQ(file_bytes(dir.path() / "out.txt"), linux_cases[0].digits);

    program_result again = pwcode({"v", "other", "out.txt"}, {}, key, dir.utf8());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(file_bytes(dir.path() / "out.txt"), linux_cases[1].digits);  // no CR, no line end
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});           // no temporary file
}

TEST(WindowsCli, WrongKeyIsStatusOneWithNothingWritten) {
    scratch_dir dir;
    program_result piped = pwcode({"decode", linux_cases[0].digits}, {}, "Other-7");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err.rfind("pwcode: ", 0), 0u) << piped.err;

    program_result legacy = pwcode({"e", linux_cases[0].digits, "password.txt"}, {}, "Other-7", dir.utf8());
    EXPECT_EQ(legacy.status, 1);
    EXPECT_TRUE(dir.names().empty());
}

TEST(WindowsCli, LinesWithLfOrCrLf) {
    const std::string digits = std::string(linux_cases[0].digits) + "\n" + linux_cases[1].digits + "\n";
    struct lines_case {
        const char* what;
        const char* input;
        std::string output;
    } cases[] = {
        {"LF", "hunter2\nother\n", digits},
        {"CR LF", "hunter2\r\nother\r\n", digits},
        {"no last line end", "hunter2\r\nother", digits.substr(0, digits.size() - 1)},
    };
    for (const auto& c : cases) {
        program_result r = pwcode({"encode", "--lines"}, c.input);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.output) << c.what;
    }
    program_result back = pwcode({"decode", "--lines"}, digits);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "hunter2\nother\n");
}

}  // namespace
