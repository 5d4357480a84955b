// SPDX-License-Identifier: MIT
// --strict and the runs of digits that are no digit texts: a run no key
// can have made is passed over, one that a key could have made stops a
// strict run unless a baseline written by scan --write-baseline records
// it. Through the built program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

// Each key is seven characters; SetUp writes key_a to a.key and key_n to n.key, and no file holds
// key_x, so the program never receives it.
const std::string key_a = "K3y-7ch";  // the current key
const std::string key_x = "X3y.0th";  // a key that is not given
const std::string key_n = "N3w.k3y";  // the new key

// Both literal runs are 20 digits, which the program reads as four groups of five; 20 digits is
// also the length of the digit text of a one- to four-byte password.
const std::string impossible = "99999888887777766666";  // a group above 65535: no key made it
const std::string decoy = "12345012340123401234";       // every group at most 65535

// One row serves both loop tests; blocks is true only for a run that could be a digit text but
// that key_a does not decode.
struct run_case {
    const char* what;
    std::string run;
    bool decodes;  // under key_a
    bool blocks;   // stops --strict without a baseline
};

// Built on each call because oracle_encode runs then; "pw-a" and "pw-x" are four bytes, so their
// texts are 20 digits like the literal runs.
std::vector<run_case> run_cases() {
    return {
        {"a group above 65535", impossible, false, false},
        {"a number whose groups stay at most 65535", decoy, false, true},
        {"a text under the current key", oracle_encode("pw-a", key_a.c_str()), true, false},
        {"a text under a key not given", oracle_encode("pw-x", key_x.c_str()), false, true},
    };
}

// lstat reports a symbolic link itself rather than its target, and the 07777 mask drops the
// file-type bits so the result compares directly with 0600; EXPECT_EQ only records a failure, and
// the zeroed mode is then returned.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct Baseline : ::testing::Test {
    scratch_dir dir;
    // Members are initialised in declaration order, so dir must stay above the paths built from
    // it.
    std::string a = dir / "a.key", n = dir / "n.key", conf = dir / "app.conf", base = dir / "baseline";
    void SetUp() override {
        scratch_dir::write_key(a, key_a + "\n");
        scratch_dir::write_key(n, key_n + "\n");
    }
    program_result pwcode(std::vector<std::string> args) {
        program_run run;
        run.args = std::move(args);
        return run_program(run);
    }
    // scan always passes a.key, so key_a is the only key and is reported as key 1.
    program_result scan(std::vector<std::string> more) {
        std::vector<std::string> args = {"scan", "-k", a};
        args.insert(args.end(), more.begin(), more.end());
        return pwcode(args);
    }
    // Every rekey rewrites the named files in place, from the key in a.key to the one in n.key.
    program_result rekey(std::vector<std::string> more) {
        std::vector<std::string> args = {"rekey", "--in-place", "-k", a, "--new-key-file", n};
        args.insert(args.end(), more.begin(), more.end());
        return pwcode(args);
    }
    // ASSERT_EQ inside a helper returns only from the helper, so the calling test goes on after a
    // failed write.
    void write_baseline(const std::vector<std::string>& paths) {
        std::vector<std::string> args = {"--write-baseline", base};
        args.insert(args.end(), paths.begin(), paths.end());
        program_result r = scan(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(Baseline, StrictStopsOnlyForRunsAKeyCouldHaveMade) {
    for (const auto& c : run_cases()) {
        const std::string text = "id=" + c.run + "\n";
        const std::string named = conf + ":1:4: a digit run that no given key decodes";
        scratch_dir::write(conf, text);
        program_result s = scan({"--strict", conf});
        EXPECT_EQ(s.status, c.blocks ? 1 : 0) << c.what;
        // Scan prints a line only for a decoded run or a blocking one; the run above 65535 leaves
        // both the output and the status empty.
        EXPECT_EQ(s.out, c.decodes ? conf + ":1:4: decodes under key 1\n" : c.blocks ? named + "\n" : "") << c.what;

        // A blocking run makes rekey exit 1, name the run on stderr and leave the file as it was;
        // otherwise a decoded run is re-encoded under key_n and any other run stays as written.
        program_result r = rekey({"--strict", conf});
        EXPECT_EQ(r.status, c.blocks ? 1 : 0) << c.what << r.err;
        EXPECT_EQ(r.err.find(named) != std::string::npos, c.blocks) << c.what << r.err;
        // Comparing against a fresh oracle_encode under key_n relies on the same key and password
        // always giving the same digits.
        const std::string rekeyed = c.decodes ? "id=" + oracle_encode("pw-a", key_n.c_str()) + "\n" : text;
        EXPECT_EQ(scratch_dir::read(conf), c.blocks ? text : rekeyed) << c.what;
    }
}

// A baseline written from conf's current contents records its run, after which no case stops
// --strict and a decoded run is still reported.
TEST_F(Baseline, RecordedRunsNoLongerStopStrict) {
    for (const auto& c : run_cases()) {
        const std::string text = "id=" + c.run + "\n";
        scratch_dir::write(conf, text);
        write_baseline({conf});
        program_result s = scan({"--strict", "--baseline", base, conf});
        EXPECT_EQ(s.status, 0) << c.what;
        EXPECT_EQ(s.out, c.decodes ? conf + ":1:4: decodes under key 1\n" : "") << c.what;

        program_result r = rekey({"--strict", "--baseline", base, conf});
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(scratch_dir::read(conf), c.decodes ? "id=" + oracle_encode("pw-a", key_n.c_str()) + "\n" : text)
            << c.what;
        // A text the baseline records stays out of the summary's count.
        EXPECT_TRUE(r.out.ends_with(", 0 runs left alone" + std::string(c.decodes ? "" : "; nothing to change") + "\n"))
            << c.what << r.out;
    }
}

// The record survives moved lines, spaces around '=' and a trailing comment, so it ties the digits
// to the file, not to a line, column or surrounding text.
TEST_F(Baseline, AnEditElsewhereInTheFileKeepsTheRecordGood) {
    scratch_dir::write(conf, "acct=" + decoy + "\n");
    write_baseline({conf});
    scratch_dir::write(conf, "# moved down\nname=app\n  acct = " + decoy + " # checked\n");
    EXPECT_EQ(scan({"--strict", "--baseline", base, conf}).status, 0);
    EXPECT_EQ(rekey({"--strict", "--baseline", base, conf}).status, 0);
    // A second copy of the same number is the same number.
    scratch_dir::write(conf, "acct=" + decoy + "\nagain=" + decoy + "\n");
    EXPECT_EQ(scan({"--strict", "--baseline", base, conf}).status, 0);
    // Another number, or the same one in another file, is not recorded.
    const std::string other = "22222111110000033333";
    scratch_dir::write(conf, "acct=" + decoy + "\nnew=" + other + "\n");
    program_result s = scan({"--strict", "--baseline", base, conf});
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, conf + ":2:5: a digit run that no given key decodes\n");
    std::string elsewhere = dir / "other.conf";
    scratch_dir::write(elsewhere, "acct=" + decoy + "\n");
    // The same digits under another path are not covered, so a record only holds for the file it
    // was written for.
    EXPECT_EQ(scan({"--strict", "--baseline", base, elsewhere}).status, 1);
}

TEST_F(Baseline, IsOwnerOnlyAndHoldsNoDigits) {
    const std::string hidden = oracle_encode("pw-x", key_x.c_str());
    scratch_dir::write(conf, "acct=" + decoy + "\ntoken=" + hidden + "\n");
    write_baseline({conf});
    // The baseline must not hold the first five digits of decoy or the first ten of the hidden
    // text.
    EXPECT_EQ(mode_of(base), 0600u);
    std::string first = scratch_dir::read(base);
    EXPECT_EQ(first.find(decoy.substr(0, 5)), std::string::npos) << first;
    EXPECT_EQ(first.find(hidden.substr(0, 10)), std::string::npos) << first;
    // Salted: the same runs give other hashes in another baseline, so that
    // a hash says nothing outside its own file.
    write_baseline({conf});
    std::string second = scratch_dir::read(base);
    // rfind from size - 2 skips the final newline and finds the one before, so line is the last
    // entry; its first 64 characters are the hash, which the freshly salted second baseline must
    // not contain.
    std::string line = first.substr(first.rfind('\n', first.size() - 2) + 1);
    EXPECT_EQ(second.find(line.substr(0, 64)), std::string::npos);
}

TEST_F(Baseline, OneThatOthersMayWriteIsRefused) {
    scratch_dir::write(conf, "acct=" + decoy + "\n");
    write_baseline({conf});
    // 0604 lets others only read, and it is refused like the writable modes.
    for (mode_t mode : {0602, 0666, 0604}) {
        ::chmod(base.c_str(), mode);
        program_result s = scan({"--strict", "--baseline", base, conf});
        // std::oct prints a failing mode in octal, as it is written in the list.
        EXPECT_EQ(s.status, 4) << std::oct << mode;
        EXPECT_NE(s.err.find("the baseline " + base + " is open to others"), std::string::npos) << s.err;
        EXPECT_EQ(s.out, "");
        program_result r = rekey({"--baseline", base, conf});
        EXPECT_EQ(r.status, 4) << std::oct << mode;
    }
    ::chmod(base.c_str(), 0640);  // the group may share it, as with a key file
    EXPECT_EQ(scan({"--strict", "--baseline", base, conf}).status, 0);
}

TEST_F(Baseline, WhatIsNotABaselineIsRefused) {
    scratch_dir::write(conf, "acct=" + decoy + "\n");
    // A salt line of 32 hex digits and entries of 64 lower-case hex digits, a space and a file
    // name; each case below departs from that shape in one way.
    const std::string salt = "salt 00112233445566778899aabbccddeeff\n";
    const std::string hash(64, 'a');
    struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"digits in the clear", salt + decoy + " " + conf + "\n"},
        {"no salt", hash + " " + conf + "\n"},
        {"a short salt", "salt 0011\n" + hash + " " + conf + "\n"},
        {"no file name", salt + hash + "\n"},
        {"an upper-case hash", salt + std::string(64, 'A') + " " + conf + "\n"},
        {"a listing", conf + ":1:6: a digit run that no given key decodes\n"},
    };
    for (const auto& c : cases) {
        scratch_dir::write_key(base, c.content);
        program_result s = scan({"--strict", "--baseline", base, conf});
        EXPECT_EQ(s.status, 4) << c.what;
        // Each malformed file is refused with a message that names the command that writes
        // baselines.
        EXPECT_NE(s.err.find("pwcode scan --write-baseline wrote"), std::string::npos) << c.what << s.err;
    }
    std::string missing = dir / "missing";
    // A missing baseline is refused with exit 4 even without --strict, and the message carries the
    // system's error text.
    program_result s = scan({"--baseline", missing, conf});
    EXPECT_EQ(s.status, 4);
    EXPECT_EQ(s.err, "pwcode: cannot read the baseline " + missing + ": No such file or directory\n");
}

TEST_F(Baseline, NotWrittenWhenAFileCouldNotBeRead) {
    scratch_dir::write(conf, "acct=" + decoy + "\n");
    // One unreadable input makes scan exit 4 before anything is written.
    program_result r = scan({"--write-baseline", base, conf, dir / "missing"});
    EXPECT_EQ(r.status, 4);
    // Only a.key, n.key and app.conf remain, so neither the baseline nor a partial temporary file
    // was left.
    EXPECT_EQ(dir.entries(), 3u);  // the keys and the file: no baseline, no temporary file
}

}  // namespace
