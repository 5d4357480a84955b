// SPDX-License-Identifier: MIT
// Hostile settings, paths and sizes, through the real program: each is
// refused with one plain line and its own status, leaves every file as it
// was, and never shows a password, a key text or a decoded text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

    program_result pwcode(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                          std::string input = {}) {
        program_run run;
        run.args = std::move(args);
        run.env = std::move(env);
        run.input = std::move(input);
        return run_program(run);
    }
};

// One way of running a command: its arguments, standard input and
// environment, with the key file, the output path and the current key
// text filled in.
struct form {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    bool key_in_environment = false;  // the key file goes to PWCODE_KEY_FILE, not -k
};

// "%k" stands for the key file, "%o" for the output path, "%n" for the
// new key file of rekey.
std::vector<std::string> fill(std::vector<std::string> args, const std::string& key_file, const std::string& out,
                              const std::string& new_key_file) {
    for (std::string& a : args) {
        if (a == "%k") a = key_file;
        if (a == "%o") a = out;
        if (a == "%n") a = new_key_file;
    }
    return args;
}

// Every command that takes a key, writes a result and may see a secret.
std::vector<form> forms(const std::string& digits) {
    return {
        {"v", {"v", password, "%o"}, "", true},
        {"e", {"e", digits, "%o"}, "", true},
        {"encode", {"encode", "-k", "%k", "-o", "%o", password}, ""},
        {"encode from input", {"encode", "-k", "%k", "-o", "%o"}, password + "\n"},
        {"decode", {"decode", "--key-file", "%k", "--output", "%o", digits}, ""},
        {"encode --lines", {"encode", "--lines", "-k", "%k", "-o", "%o"}, password + "\n" + password + "\n"},
        {"decode --lines", {"decode", "--lines", "-k", "%k", "-o", "%o"}, digits + "\n"},
        {"encode -z", {"encode", "-z", "-k", "%k", "-o", "%o"}, password + std::string(1, '\0')},
        {"rekey", {"rekey", "-k", "%k", "--new-key-file", "%n", "-o", "%o"}, digits + "\n"},
    };
}

std::vector<std::pair<std::string, std::string>> environment(const form& f, const std::string& key_file) {
    if (f.key_in_environment) return {{"PWCODE_KEY_FILE", key_file}};
    return {};
}

TEST_F(Hostile, KeyFiles) {
    scratch_dir::write_key(dir / "good.key", key + "\n");
    std::filesystem::create_directory(dir / "a-directory");
    scratch_dir::write_key(dir / "empty", "");
    scratch_dir::write_key(dir / "eight-bytes", "Zq9#vW2x");
    scratch_dir::write_key(dir / "seven-with-nul", std::string("Zq9\0vW2", 7));
    std::filesystem::create_symlink("loop", dir / "loop");
    scratch_dir::write(dir / "kept", "kept");
    // A good key text, but others may read the file.
    scratch_dir::write_key(dir / "open-to-others", key + "\n");
    std::filesystem::permissions(dir / "open-to-others", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::size_t entries = dir.entries();
    struct {
        std::string path;
        std::vector<std::string> secrets;
    } cases[] = {
        {dir / "missing", {}},
        {dir / "a-directory", {}},
        {dir / "empty", {}},
        {dir / "eight-bytes", {"Zq9#", "vW2x"}},
        {dir / "seven-with-nul", {"Zq9", "vW2"}},
        {dir / "loop", {}},
        {dir / "open-to-others", {key}},
        {"/dev/zero", {}},  // endless: must not be read to the end
    };
    for (const auto& c : cases) {
        for (const form& f : forms(digits)) {
            // As the key file, and for rekey also as the new key file.
            for (bool as_new_key : {false, true}) {
                if (as_new_key && f.name != "rekey") continue;
                std::string key_file = as_new_key ? dir / "good.key" : c.path;
                std::string new_key_file = as_new_key ? c.path : dir / "good.key";
                std::string what = f.name + (as_new_key ? " with new key file " : " with key file ") + c.path;
                program_result r =
                    pwcode(fill(f.args, key_file, dir / "kept", new_key_file), environment(f, key_file), f.input);
                EXPECT_EQ(r.status, 3) << what << ": " << r.err;
                expect_one_plain_line(r.err, what);
                EXPECT_NE(r.err.find(c.path), std::string::npos) << what << ": " << r.err;
                std::vector<std::string> secrets = c.secrets;
                secrets.push_back(password);
                expect_no_secret(r.err, secrets, what);
            }
        }
    }
    EXPECT_EQ(scratch_dir::read(dir / "kept"), "kept");
    EXPECT_EQ(dir.entries(), entries);
}

TEST_F(Hostile, OutputPaths) {
    scratch_dir::write_key(dir / "good.key", key + "\n");
    scratch_dir::write_key(dir / "new.key", "N3w-k3y\n");
    std::filesystem::create_directory(dir / "a-directory");
    std::filesystem::create_symlink("absent", dir / "dangling");
    std::filesystem::create_symlink("loop", dir / "loop");
    std::size_t entries = dir.entries();
    for (const std::string& path : {dir / "a-directory", dir / "dangling", dir / "missing/out", dir / "loop",
                                    dir / "a-directory/", std::string()}) {
        // Encoding must not show the password, decoding not the decoded one.
        for (const form& f : forms(digits)) {
            std::string what = f.name + " to '" + path + "'";
            program_result r = pwcode(fill(f.args, dir / "good.key", path, dir / "new.key"),
                                      environment(f, dir / "good.key"), f.input);
            // The options refuse an empty file name as a usage error; the
            // legacy form takes its arguments as they come.
            if (path.empty() && !f.key_in_environment) {
                EXPECT_EQ(r.status, 2) << what << ": " << r.err;
                EXPECT_EQ(r.err.rfind("pwcode: ", 0), 0u) << what << ": " << r.err;
                expect_no_secret(r.err, {password, key}, what);
                continue;
            }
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
    scratch_dir::write_key(dir / "good.key", key + "\n");
    scratch_dir::write_key(dir / "new.key", "N3w-k3y\n");
    std::vector<form> all = forms(digits);
    all.push_back({"help", {"--help"}, ""});
    all.push_back({"version", {"--version"}, ""});
    for (const form& f : all) {
        for (bool closed : {true, false}) {
            program_run run;
            run.args = fill(f.args, dir / "good.key", "-", dir / "new.key");
            run.env = environment(f, dir / "good.key");
            run.input = f.input;
            run.close_stdout = closed;
            run.stdout_path = closed ? "" : "/dev/full";
            std::string what = f.name + (closed ? " to a closed standard output" : " to /dev/full");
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

    scratch_dir::write_key(dir / "new.key", "N3w-k3y\n");
    std::string out = dir / "out";
    struct {
        std::vector<std::string> args;
        std::string env_key;
        int status;
        std::string input;
    } cases[] = {
        {{"v", password}, key, 2, ""},
        {{"v", password, out, "extra"}, key, 2, ""},
        {{"x", password, out}, key, 2, ""},
        {{"v", password, out}, "Zq9#vW2xY", 3, ""},
        {{"v", password, out}, "Zq9#vW\x80", 3, ""},
        {{"e", digits, out}, other_key, 1, ""},
        {{"e", digits.substr(0, 35), out}, key, 1, ""},
        {{"e", digits + "x", out}, key, 1, ""},
        {{password}, key, 2, ""},
        {{"encode", "-o", out, password, "extra"}, key, 2, ""},
        {{"encode", "--frobnicate", "-o", out, password}, key, 2, ""},
        {{"encode", "--lines", "-o", out, password}, key, 2, ""},
        {{"encode", "-o", out, password}, "Zq9#vW2xY", 3, ""},
        {{"encode", "-o", out}, "Zq9#vW2xY", 3, password},
        {{"decode", "-o", out, digits}, other_key, 1, ""},
        {{"decode", "--lines", "-o", out}, other_key, 1, digits + "\n"},
        {{"decode", "--lines", "-o", out}, key, 1, digits + "\n" + digits.substr(0, 35) + "\n"},
        {{"rekey", "--new-key-file", dir / "new.key", "-o", out}, other_key, 1, digits + "\n"},
    };
    for (const auto& c : cases) {
        std::string what = c.args[0] + " with " + std::to_string(c.args.size()) + " arguments, key " + c.env_key;
        program_result r = pwcode(c.args, {{"PWCODE_KEY", c.env_key}}, c.input);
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
    std::string password_for_longest_digits = longest_password.substr(0, max_argument / 20 * 4);
    std::string longest_digits = oracle_encode(password_for_longest_digits, key.c_str());
    ASSERT_EQ(longest_digits.size(), max_argument / 20 * 20);

    // The legacy form and the modern command, each way.
    struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"v", longest_password, dir / "out"}, oracle_encode(longest_password, key.c_str())},
        {{"encode", "-o", dir / "out", longest_password}, oracle_encode(longest_password, key.c_str())},
        {{"e", longest_digits, dir / "out"}, password_for_longest_digits},
        {{"decode", "-o", dir / "out", longest_digits}, password_for_longest_digits},
    };
    for (const auto& c : cases) {
        program_result r = pwcode(c.args, {{"PWCODE_KEY", key}});
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(scratch_dir::read(dir / "out"), c.expected) << c.args[0];
    }

    // Refused just as quickly at that size, with a short message.
    std::string nines(longest_digits.size(), '9');
    std::string late_letter = longest_digits;
    late_letter.back() = 'x';
    for (const std::string& text : {nines, late_letter, std::string(longest_digits.size(), '0')}) {
        for (std::vector<std::string> args : {std::vector<std::string>{"e", text, dir / "refused"},
                                              std::vector<std::string>{"decode", "-o", dir / "refused", text}}) {
            program_result r = pwcode(args, {{"PWCODE_KEY", key}});
            EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
            expect_one_plain_line(r.err, args[0] + " of a refused digit text of the largest size");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
}

}  // namespace

namespace {

// Started with standard input closed, a filter's temporary file would take
// descriptor 0 and the run would read its own empty output: refused
// instead, with the target as it was.
TEST_F(Hostile, ClosedStandardInputIsAnError) {
    scratch_dir::write_key(dir / "good.key", key + "\n");
    scratch_dir::write_key(dir / "new.key", "N3w-k3y\n");
    scratch_dir::write(dir / "kept", "kept");
    std::size_t entries = dir.entries();
    for (const form& f : forms(digits)) {
        if (f.input.empty()) continue;  // takes its value from the arguments
        program_run run;
        run.args = fill(f.args, dir / "good.key", dir / "kept", dir / "new.key");
        run.env = environment(f, dir / "good.key");
        run.close_stdin = true;
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 4) << f.name << ": " << r.err;
        expect_one_plain_line(r.err, f.name);
        EXPECT_NE(r.err.find("standard input"), std::string::npos) << f.name << ": " << r.err;
        EXPECT_EQ(scratch_dir::read(dir / "kept"), "kept") << f.name;
    }
    EXPECT_EQ(dir.entries(), entries);
}

// A path may hold a line end or a terminal escape: the message stays one
// line of plain text.
TEST_F(Hostile, ControlBytesInMessagesAreQuoted) {
    std::string path = dir / "no\nsuch\x1b[31mdir\x7f/out";
    program_result r = pwcode({"v", password, path}, {{"PWCODE_KEY", key}});
    EXPECT_EQ(r.status, 4);
    expect_one_plain_line(r.err, "a path with control bytes");
    EXPECT_NE(r.err.find("no\\nsuch\\x1b[31mdir\\x7f/out"), std::string::npos) << r.err;
}

// The file may be written, the directory not: replacing it safely needs a
// temporary file beside it, and the message says so.
TEST_F(Hostile, AnUnwritableDirectoryIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    constexpr uid_t user = 65534;
    scratch_dir reachable(scratch_dir::reachable_by_all);
    std::filesystem::create_directory(reachable / "locked");
    ASSERT_EQ(::chmod((reachable / "locked").c_str(), 0755), 0);  // whatever the umask
    std::string file = reachable / "locked/out";
    scratch_dir::write(file, "old");
    ASSERT_EQ(::chown(file.c_str(), user, user), 0);
    program_run run;
    run.args = {"v", password, file};
    run.env = {{"PWCODE_KEY", key}};
    run.uid = user;
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("cannot create a temporary file in " + reachable / "locked" + " to replace " + file +
                         " safely: Permission denied"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(scratch_dir::read(file), "old");
}

// A key file the account may not read, whose group may: the message names
// the group and the command that puts the account in it; when the group
// may not read it either, there is no such command to name.
TEST_F(Hostile, AKeyFileOfAnotherGroupSaysHowToJoinIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    constexpr uid_t user = 65534;
    constexpr gid_t group = 61003;
    scratch_dir reachable(scratch_dir::reachable_by_all);
    std::string key_file = reachable / "key";
    scratch_dir::write(key_file, key + "\n");
    ASSERT_EQ(::chown(key_file.c_str(), 0, group), 0);
    for (mode_t mode : {0640, 0600}) {
        ASSERT_EQ(::chmod(key_file.c_str(), mode), 0);
        program_run run;
        run.args = {"encode", "-k", key_file, password};
        run.uid = user;
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("cannot read the key file " + key_file + " (-k): Permission denied"), std::string::npos)
            << r.err;
        if (mode == 0640) {
            EXPECT_NE(r.err.find("; its group "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" may read it; add this account to that group with usermod -a -G "), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("(effective at the account's next login, or the service's next start)"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err.find("usermod"), std::string::npos) << r.err;
        }
        expect_one_plain_line(r.err, "an unreadable key file");
    }
}

}  // namespace
