// SPDX-License-Identifier: MIT
// pwcode.exe as a Windows user runs it: arguments on a UTF-16 command line,
// standard streams on pipes, files in a directory of its own. A digit text
// made here must be the one the Linux build makes, byte for byte, and a
// password must come back as exactly its bytes: no CR added, nothing lost
// at byte 0x1A, no code page in between.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string key = "Wine-64";

struct linux_case {
    const char* what;
    std::string password;
    const char* digits;  // what the Linux build writes under the key text "Wine-64"
    bool as_argument;    // also given on the command line
};

const linux_case linux_cases[] = {
    {"ASCII", "hunter2", "2630601093077075544517639607705296133746", true},
    {"other", "other", "3710142190596135741821074473511375017630", true},
    {"non-ASCII, as UTF-8",
     "p\xC3\xA4ssw\xC3\xB6rd \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",  // pässwörd пароль
     "4333665113311682465942068026943920625642061141078438417505000963352591560241834409224654896065558123223150296"
     "40071662388",
     true},
    // The byte at which text-mode reading stops.
    {"byte 0x1A",
     "a\x1A"
     "b",
     "34752165731011531596", false},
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

// exec has no Windows form: refused with status 2 before anything is read
// or started.
TEST(WindowsCli, ExecIsRefused) {
    scratch_dir dir;
    std::ofstream(dir.path() / "db.digits") << linux_cases[0].digits;
    program_result r =
        pwcode({"exec", "--env", "PW=db.digits", "--", "cmd", "/c", "echo ran> ran"}, {}, key, dir.utf8());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("pwcode: exec is not available on Windows"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"db.digits"});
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

// rekey --in-place and scan on a tree, keys made by keygen (a key file
// must be its owner's alone) and texts made by encode under them.
class WindowsRotation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key_file : {"a.key", "n.key"})
            ASSERT_EQ(run({"keygen", "-o", key_file}).status, 0) << key_file;
    }

    program_result run(std::vector<std::string> args) { return pwcode(std::move(args), {}, key, dir.utf8()); }

    std::string digits(const std::string& password, const char* key_file) {
        program_result r = run({"encode", "-k", key_file, password});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }

    // Every name under the directory, relative to it, with / between.
    std::vector<std::string> tree_names(const std::string& sub) const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / sub)) {
            std::string name = utf8_of(e.path().lexically_relative(dir.path()));
            std::replace(name.begin(), name.end(), '\\', '/');
            out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    void put(const std::string& name, const std::string& bytes) const {
        fs::path path = dir.path() / fs::u8path(name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string get(const std::string& name) const { return file_bytes(dir.path() / fs::u8path(name)); }

    scratch_dir dir;
};

// The volume serial number and file index: the same while a file is not
// replaced.
std::pair<DWORD, ULONGLONG> identity_of(const fs::path& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) return {0, 0};
    return {info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

TEST_F(WindowsRotation, RekeyInPlaceMovesATreeToTheNewKeyAndASecondRunChangesNothing) {
    const std::string password = "p\xC3\xA4ssw\xC3\xB6rd \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
    const std::string old1 = digits("hunter2", "a.key"), old2 = digits(password, "a.key");
    const std::string new1 = digits("hunter2", "n.key"), new2 = digits(password, "n.key");
    const std::string decoy = "12345012340123401234";  // the right length and groups, under no key
    // CR LF, byte 0x1A and a name that is not ASCII: a text-mode or
    // code-page step on the way would show.
    struct file_case {
        std::string name, before, after;
    } files[] = {
        {"tree/app.properties", "db.password=" + old1 + "\r\naccount=" + decoy + "\r\n",
         "db.password=" + new1 + "\r\naccount=" + decoy + "\r\n"},
        {"tree/sub/v\xC3\xA4lues.yaml", "pw: '" + old2 + "'\x1A\nsame: '" + new1 + "'\n",
         "pw: '" + new2 + "'\x1A\nsame: '" + new1 + "'\n"},
        {"tree/sub/deeper/plain.ini", "[none]\nid=" + decoy + "\n", "[none]\nid=" + decoy + "\n"},
        // Binary: left as it is.
        {"tree/blob.bin", std::string("MZ\0\0", 4) + old1, std::string("MZ\0\0", 4) + old1},
    };
    for (const auto& f : files) put(f.name, f.before);

    program_result r = run({"rekey", "--in-place", "-r", "-k", "a.key", "--new-key-file", "n.key", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "rekey: 3 files scanned, 2 changed, 2 texts converted, 1 under the new key already, "
              "2 runs left alone\n");
    // Names are shown escaped, as on POSIX: the backslash too.
    EXPECT_EQ(r.err,
              "pwcode: tree\\\\app.properties:2:9: a digit run that no given key decodes\n"
              "pwcode: tree\\\\sub\\\\deeper\\\\plain.ini:2:4: a digit run that no given key decodes\n");
    for (const auto& f : files) EXPECT_EQ(get(f.name), f.after) << f.name;
    // No temporary file left anywhere.
    const std::vector<std::string> names = {
        "tree/app.properties",        "tree/blob.bin", "tree/sub", "tree/sub/deeper", "tree/sub/deeper/plain.ini",
        "tree/sub/v\xC3\xA4lues.yaml"};
    EXPECT_EQ(tree_names("tree"), names);

    std::map<std::string, std::pair<DWORD, ULONGLONG>> identities;
    for (const auto& f : files) identities[f.name] = identity_of(dir.path() / fs::u8path(f.name));
    program_result again = run({"rekey", "--in-place", "-r", "-k", "a.key", "--new-key-file", "n.key", "tree"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out,
              "rekey: 3 files scanned, 0 changed, 0 texts converted, 3 under the new key already, "
              "2 runs left alone; nothing to change\n");
    for (const auto& f : files) {
        EXPECT_EQ(get(f.name), f.after) << f.name;
        // Not even rewritten.
        EXPECT_EQ(identity_of(dir.path() / fs::u8path(f.name)), identities[f.name]) << f.name;
    }
    EXPECT_EQ(tree_names("tree"), names);
}

TEST_F(WindowsRotation, ScanListsInByteOrderOfNamesAndSaysWhetherAnyTextIsBehind) {
    const std::string current = digits("pw", "n.key"), behind = digits("pw", "a.key");
    // Byte order of the UTF-8 names: upper case before lower, a non-ASCII
    // letter after both, whatever order the directory keeps.
    put("tree/\xC3\xA4.conf", "x=" + current + "\n");
    put("tree/a.conf", "x=" + current + "\n");
    put("tree/B.conf", "x=" + behind + "\n");
    // A C1 control (CSI) is a letter Windows allows in a name.
    put("tree/\xC2\x9B"
        "c.conf",
        "x=" + current + "\n");
    program_result r = run({"scan", "-r", "-k", "n.key", "-k", "a.key", "tree"});
    EXPECT_EQ(r.status, 1) << r.err;
    // Shown escaped, as on POSIX: the backslash and the CSI.
    EXPECT_EQ(r.out,
              "tree\\\\B.conf:1:3: decodes under key 2\n"
              "tree\\\\a.conf:1:3: decodes under key 1\n"
              "tree\\\\\\xc2\\x9bc.conf:1:3: decodes under key 1\n"
              "tree\\\\\xC3\xA4.conf:1:3: decodes under key 1\n");
    EXPECT_EQ(r.err, "");
    // One file given by name, under the current key only: status 0.
    program_result one = run({"scan", "-k", "n.key", "-k", "a.key", "tree/a.conf"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "tree/a.conf:1:3: decodes under key 1\n");
    EXPECT_EQ(get("tree/B.conf"), "x=" + behind + "\n");
}

TEST_F(WindowsRotation, PathsThatAreNotFilesToRewriteAreRefused) {
    const std::string text = "x=" + digits("pw", "a.key") + "\n";
    put("tree/x.conf", text);
    struct path_case {
        const char* path;
        std::string message;
    } cases[] = {
        {"tree", "tree is a directory; give -r to go through the files in it"},
        {"NUL", "NUL is not a regular file; left as it is"},
        {"missing.conf", "cannot read missing.conf: "},
    };
    for (const auto& c : cases) {
        for (const char* command : {"rekey", "scan"}) {
            std::vector<std::string> args = {command, "-k", "a.key", c.path};
            if (args[0] == "rekey") args.insert(args.begin() + 1, {"--in-place", "--new-key-file", "n.key"});
            program_result r = run(args);
            EXPECT_EQ(r.status, 4) << command << " " << c.path;
            EXPECT_EQ(r.err.rfind("pwcode: " + c.message, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
    EXPECT_EQ(get("tree/x.conf"), text);
}

}  // namespace
