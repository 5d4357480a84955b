// SPDX-License-Identifier: MIT
// rekey --in-place and scan through the built program, on configuration
// files as they are found in the wild, with decoys; and a file changed
// while it is being rekeyed, in process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../cli/common/size_limits.h"
#include "../cli/dispatch/args.h"
#include "../cli/files/file_pass.h"
#include "../platform/posix/file_ops.h"
#include "failing_ops.h"
#include "file_pass_in_process.h"
#include "gcrypt_oracle.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace {

const std::string key_a = "K3y-7ch";  // the current key
const std::string key_b = "0ld.k3y";  // a key from before
const std::string key_n = "N3w.k3y";  // the new key

// Decoys: runs of digits that are not digit texts, some of the right
// length (and found, but decoded by no key), some cut out of longer runs.
// The account number has a group above 65535, so no key can have made it;
// every group of the timestamp is at most 65535, so some key could have.
const std::string account = "12345678901234567890";                            // 20 digits
const std::string timestamp = "20261214224215123456";                          // 20 digits
const std::string long_number = "123456789012345678901234567890123456789012";  // 42 digits
const std::string phone = "+4930123456789";

// A file made from a template: {A:pw} is the digit text of pw under key A,
// {B:pw} under key B, {N:pw} under the new key. after() is what it must
// become: every text under the new key, every other byte the same. {a:pw}
// is under key A and must stay so: two texts side by side make one run of
// digits, which is never cut.
struct config_template {
    std::string name;
    std::string text;

    static std::string fill(const std::string& t, bool after) {
        std::string out;
        std::size_t i = 0;
        while (i < t.size()) {
            if (t[i] == '{' && i + 2 < t.size() && t[i + 2] == ':') {
                std::size_t end = t.find('}', i);
                char which = t[i + 1];
                std::string pw = t.substr(i + 3, end - i - 3);
                const std::string& key = which == 'a'   ? key_a
                                         : after        ? key_n
                                         : which == 'A' ? key_a
                                         : which == 'B' ? key_b
                                                        : key_n;
                out += oracle_encode(pw, key.c_str());
                i = end + 1;
            } else {
                out += t[i++];
            }
        }
        return out;
    }
    std::string before() const { return fill(text, false); }
    std::string after() const { return fill(text, true); }
};

const std::vector<config_template> configs = {
    {"app.properties",
     "# database\r\ndb.url=jdbc:postgresql://db:5432/app\r\ndb.password={A:s3cret!}\r\n"
     "account.iban.digits=" +
         account + "\r\nlast.run=" + timestamp + "\r\n"},
    {"server.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<server>\n  <db user=\"app\">\n"
     "    <password>{A:correct horse battery staple}</password>\n  </db>\n  <phone>" +
         phone + "</phone>\n  <serial>" + long_number + "</serial>\n</server>"},
    {"values.yaml", "mail:\n  host: smtp.example.org\n  password: \"{B:m\xc3\xa4il-pw}\"\n  ledger: " + account +
                        "\nredis:\n  password: '{N:already-new}'\n  # r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac\n"},
    {"legacy.ini",
     "[db]\nuser = m\xfcller\npassword = {A:pw with spaces}\nsince = " + timestamp + "\n[ldap]\nbind={B:bind}\n"},
    {"settings.json",
     "{\"db\":{\"password\":\"{A:json-pw}\",\"port\":5432},\"ids\":[" + account + "," + long_number + "]}"},
    {"app.env", "DB_PASSWORD={A:env pw}\nAPI_TOKEN={A:tok}\nJOINED={a:tok}{a:tok2}\nCREATED=" + timestamp +
                    "\nPHONE=" + phone + "\nEMPTY=\n"},
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

ino_t inode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_ino;
}

struct Rotation : ::testing::Test {
    scratch_dir dir;
    std::string a = dir / "a.key", b = dir / "b.key", n = dir / "n.key";
    void SetUp() override {
        scratch_dir::write_key(a, key_a + "\n");
        scratch_dir::write_key(b, key_b + "\n");
        scratch_dir::write_key(n, key_n + "\n");
    }
    program_result pwcode(std::vector<std::string> args) {
        program_run run;
        run.args = std::move(args);
        return run_program(run);
    }
    // rekey --in-place from keys A and B to the new key, with more arguments.
    program_result rekey(std::vector<std::string> more) {
        std::vector<std::string> args = {"rekey", "--in-place", "-k", a, "--old-key-file", b, "--new-key-file", n};
        args.insert(args.end(), more.begin(), more.end());
        return pwcode(args);
    }
    std::string write_configs(const std::string& sub = "") const {
        std::string where = sub.empty() ? dir.path.string() : dir / sub;
        std::filesystem::create_directories(where);
        for (const auto& c : configs) scratch_dir::write(where + "/" + c.name, c.before());
        return where;
    }
};

TEST_F(Rotation, RealConfigFilesChangeOnlyInTheirDigitTexts) {
    std::string where = write_configs("etc");
    program_result r = rekey({"-r", where});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& c : configs) EXPECT_EQ(scratch_dir::read(where + "/" + c.name), c.after()) << c.name;
    // The decoys that a key could have made are named, where they stand;
    // one that no key can have made is not a digit text at all.
    EXPECT_NE(r.err.find(where + "/app.properties:5:10: a digit run that no given key decodes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(where + "/legacy.ini:4:9: a digit run that no given key decodes"), std::string::npos);
    EXPECT_EQ(r.err.find(where + "/app.properties:4:21:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(where + "/values.yaml:4:11:"), std::string::npos);
    EXPECT_EQ(r.out,
              "rekey: 6 files scanned, 6 changed, 8 texts converted, 1 under the new key already, "
              "4 runs left alone\n");
    // Under the new key alone, nothing is left behind.
    program_result s = pwcode({"scan", "-r", "-k", n, where});
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out.find("key 2"), std::string::npos);
}

// Files stamped after 2038 are rewritten like any other: a 32-bit time in
// the file's status would fail to hold their stamp (EOVERFLOW).
TEST_F(Rotation, FilesStampedAfter2038AreRewritten) {
    std::string where = write_configs("future");
    const std::int64_t year_2040 = 2'208'988'800;
    struct timespec stamps[2] = {};
    stamps[0].tv_sec = stamps[1].tv_sec = static_cast<time_t>(year_2040);
    ASSERT_EQ(stamps[1].tv_sec, year_2040) << "this build's time_t holds no date after 2038";
    for (const auto& c : configs) ASSERT_EQ(::utimensat(AT_FDCWD, (where + "/" + c.name).c_str(), stamps, 0), 0);
    program_result r = rekey({"-r", where});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& c : configs) EXPECT_EQ(scratch_dir::read(where + "/" + c.name), c.after()) << c.name;
}

TEST_F(Rotation, ASecondRunChangesNothingAndSaysSo) {
    std::string where = write_configs("etc");
    ASSERT_EQ(rekey({"-r", where}).status, 0);
    std::map<std::string, ino_t> inodes;
    for (const auto& c : configs) inodes[c.name] = inode_of(where + "/" + c.name);
    program_result r = rekey({"-r", where});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "rekey: 6 files scanned, 0 changed, 0 texts converted, 9 under the new key already, "
              "4 runs left alone; nothing to change\n");
    // Not even rewritten.
    for (const auto& c : configs) EXPECT_EQ(inode_of(where + "/" + c.name), inodes[c.name]) << c.name;
}

// -k may be repeated: every key counts, as --old-key-file does.
TEST_F(Rotation, EveryKeyFileGivenCounts) {
    std::string file = dir / "values.yaml";
    scratch_dir::write(file, configs[2].before());
    program_result r = pwcode({"rekey", "--in-place", "-k", a, "-k", b, "--new-key-file", n, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(file), configs[2].after());
    // Without the key it is under, a text is left alone.
    scratch_dir::write(file, configs[2].before());
    r = pwcode({"rekey", "--in-place", "-k", a, "--new-key-file", n, file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(scratch_dir::read(file), configs[2].before());
    EXPECT_NE(r.err.find(file + ":3:14: a digit run that no given key decodes"), std::string::npos) << r.err;
}

TEST_F(Rotation, AFileWithNothingToConvertIsNotRewritten) {
    std::string file = dir / "plain.conf";
    scratch_dir::write(file, "id=" + account + "\n");
    ::chmod(file.c_str(), 0604);
    struct stat before, after;
    ::lstat(file.c_str(), &before);
    program_result r = rekey({file});
    EXPECT_EQ(r.status, 0);
    ::lstat(file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_F(Rotation, AReplacedFileKeepsItsMode) {
    std::string file = dir / "app.env";
    scratch_dir::write(file, configs[5].before());
    ::chmod(file.c_str(), 0640);
    ino_t old = inode_of(file);
    ASSERT_EQ(rekey({file}).status, 0);
    EXPECT_EQ(scratch_dir::read(file), configs[5].after());
    EXPECT_NE(inode_of(file), old);
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(dir.entries(), 4u);  // three keys, the file, nothing left over
}

TEST_F(Rotation, StrictWritesNothingWhenARunDecodesUnderNoKey) {
    std::string good = dir / "good.env", bad = dir / "bad.env";
    std::string good_text = config_template::fill("PW={A:x}\n", false);
    std::string bad_text = config_template::fill("PW={A:y}\nCREATED=", false) + timestamp + "\n";
    scratch_dir::write(good, good_text);
    scratch_dir::write(bad, bad_text);
    program_result r = rekey({"--strict", good, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(bad + ":2:9: a digit run that no given key decodes"), std::string::npos) << r.err;
    EXPECT_EQ(scratch_dir::read(good), good_text);
    EXPECT_EQ(scratch_dir::read(bad), bad_text);
    // Without --strict the run is left alone and the rest converted.
    r = rekey({good, bad});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(scratch_dir::read(bad), config_template::fill("PW={N:y}\nCREATED=", false) + timestamp + "\n");
    // A number that no key can have made does not stop --strict.
    scratch_dir::write(bad, config_template::fill("PW={A:y}\nACCOUNT=", false) + account + "\n");
    r = rekey({"--strict", bad});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(bad), config_template::fill("PW={N:y}\nACCOUNT=", false) + account + "\n");
}

TEST_F(Rotation, DiffShowsDigitTextsAndCheckWritesNothing) {
    std::string file = dir / "app.properties";
    const std::string password = "s3cret!";
    scratch_dir::write(file, configs[0].before());
    program_result r = rekey({"--check", "--diff", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scratch_dir::read(file), configs[0].before());
    EXPECT_EQ(r.out, "--- " + file + "\n+++ " + file + "\n@@ 3:13 @@\n-" + oracle_encode(password, key_a.c_str()) +
                         "\n+" + oracle_encode(password, key_n.c_str()) +
                         "\n"
                         "rekey --check, nothing written: 1 file scanned, 1 would change, 1 text to convert, "
                         "0 under the new key already, 1 run left alone\n");
    EXPECT_EQ(r.out.find(password), std::string::npos);
    r = rekey({"--diff", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("+" + oracle_encode(password, key_n.c_str())), std::string::npos);
    EXPECT_EQ(scratch_dir::read(file), configs[0].after());
}

TEST_F(Rotation, TreeWalkStaysInTheTreeAndSkipsBinaryFiles) {
    scratch_dir outside;
    std::string text = config_template::fill("pw={A:pw}\n", false);
    scratch_dir::write(outside / "victim.conf", text);
    std::filesystem::create_directories(dir / "tree/sub");
    scratch_dir::write(dir / "tree/sub/app.conf", text);
    scratch_dir::write(dir / "tree/blob.bin", std::string("\x7f"
                                                          "ELF\0\0",
                                                          6) +
                                                  text);
    std::filesystem::create_symlink(outside / "victim.conf", dir / "tree/link.conf");
    std::filesystem::create_directory_symlink(outside.path, dir / "tree/linked-dir");
    std::filesystem::create_symlink("sub/app.conf", dir / "tree/inside-link.conf");
    program_result r = rekey({"-r", dir / "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "rekey: 1 file scanned, 1 changed, 1 text converted, 0 under the new key already, "
              "0 runs left alone\n");
    EXPECT_EQ(scratch_dir::read(dir / "tree/sub/app.conf"), config_template::fill("pw={N:pw}\n", false));
    EXPECT_EQ(scratch_dir::read(outside / "victim.conf"), text);
    EXPECT_EQ(scratch_dir::read(dir / "tree/blob.bin"), std::string("\x7f"
                                                                    "ELF\0\0",
                                                                    6) +
                                                            text);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "tree/inside-link.conf"));
}

TEST_F(Rotation, PathsThatAreNotFilesToRewrite) {
    std::string text = config_template::fill("pw={A:pw}\n", false);
    scratch_dir::write(dir / "real.conf", text);
    std::filesystem::create_symlink("real.conf", dir / "link.conf");
    std::filesystem::create_directory(dir / "sub");
    struct path_case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir / "link.conf", dir / "link.conf is a symbolic link; give the file it leads to"},
        {dir / "sub", dir / "sub is a directory; give -r to go through the files in it"},
        {dir / "missing", "cannot read " + dir / "missing" + ": No such file or directory"},
        {"/dev/null", "/dev/null is not a regular file; left as it is"},
    };
    for (const auto& c : cases) {
        program_result r = rekey({c.path});
        EXPECT_EQ(r.status, 4) << c.path;
        EXPECT_EQ(r.err, "pwcode: " + c.message + "\n");
    }
    EXPECT_EQ(scratch_dir::read(dir / "real.conf"), text);
    // A file far larger than any configuration file is refused whole.
    scratch_dir::write(dir / "huge.conf", text + std::string(max_rotated_file_size, 'x'));
    program_result r = rekey({dir / "huge.conf"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("larger than"), std::string::npos);
}

TEST_F(Rotation, ScanListsTextsAndFailsOnOnesLeftBehind) {
    std::string file = dir / "app.env";
    scratch_dir::write(
        file, config_template::fill("A={A:pw-a}\nB={B:pw-b}\nD=", false) + timestamp + "\nE=" + account + "\n");
    program_result r = pwcode({"scan", "-k", a, "-k", b, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, file + ":1:3: decodes under key 1\n" + file + ":2:3: decodes under key 2\n" + file +
                         ":3:3: a digit run that no given key decodes\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("pw-"), std::string::npos);
    // --old-key-file counts after every -k.
    EXPECT_EQ(pwcode({"scan", "-k", a, "--old-key-file", b, file}).out, r.out);
    // Only the current key's texts and a decoy: fine unless --strict.
    scratch_dir::write(file, config_template::fill("A={A:pw-a}\nD=", false) + timestamp + "\n");
    EXPECT_EQ(pwcode({"scan", "-k", a, "-k", b, file}).status, 0);
    EXPECT_EQ(pwcode({"scan", "--strict", "-k", a, "-k", b, file}).status, 1);
    // One that no key can have made is not listed, and fine with --strict.
    scratch_dir::write(file, config_template::fill("A={A:pw-a}\nE=", false) + account + "\n");
    r = pwcode({"scan", "--strict", "-k", a, file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, file + ":1:3: decodes under key 1\n");
    scratch_dir::write(file, config_template::fill("A={A:pw-a}\n", false));
    EXPECT_EQ(pwcode({"scan", "--strict", "-k", a, file}).status, 0);
}

// A text that two keys decode, to different passwords: key A and this
// older key, found by a search over the texts of four-byte passwords made
// under the older key, deciphered under key A. Rare, and a lost password
// when taken for the wrong one.
const std::string key_o = "0ld.k3d";
const std::string ambiguous_text = "53575500916469738893";

// The password of a digit text under key, by the oracle: the deciphered
// words up to the first zero one.
std::string oracle_decode(const std::string& digits, const char* key_text) {
    std::vector<std::int32_t> words;
    for (std::size_t i = 0; i + 5 <= digits.size(); i += 5) words.push_back(std::stoi(digits.substr(i, 5)));
    std::string password;
    for (std::int32_t w : oracle_crypt(key_text, words, true)) {
        if (w == 0) break;
        password += static_cast<char>(w);
    }
    return password;
}

TEST_F(Rotation, ATextTwoKeysDecodeIsNamedAndLeftAsItIs) {
    ASSERT_EQ(oracle_decode(ambiguous_text, key_a.c_str()).size(), 4u);
    ASSERT_EQ(oracle_decode(ambiguous_text, key_o.c_str()).size(), 4u);
    std::string o = dir / "o.key";
    scratch_dir::write_key(o, key_o + "\n");
    std::string file = dir / "app.env";
    std::string text = "PW=" + ambiguous_text + "\nOK=" + oracle_encode("pw-o", key_o.c_str()) + "\n";
    scratch_dir::write(file, text);
    // scan names both keys, and fails as for a text left behind.
    program_result r = pwcode({"scan", "-k", a, "-k", o, file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, file + ":1:4: ambiguous: key 1 and key 2 both decode it, to different passwords\n" + file +
                         ":2:4: decodes under key 2\n");
    r = pwcode({"scan", "--json", "-k", a, "-k", o, file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(R"("line":1,"column":4,"kind":"ambiguous","key":1,"other_key":2,"action":"listed")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("texts_ambiguous":1,"possible_splits":0,)"), std::string::npos) << r.out;
    // rekey to key 1 (the ring new, old) neither takes it as moved already
    // nor moves it; the other text moves.
    r = pwcode({"rekey", "--in-place", "-k", a, "--old-key-file", o, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(file + ":1:4: ambiguous: the new key and key 2 both decode it, to different passwords; "
                                "left as it is"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out,
              "rekey: 1 file scanned, 1 changed, 1 text converted, 0 under the new key already, 1 run left alone\n");
    std::string moved = "PW=" + ambiguous_text + "\nOK=" + oracle_encode("pw-o", key_a.c_str()) + "\n";
    EXPECT_EQ(scratch_dir::read(file), moved);
    // To another key, and with --strict: nothing written at all.
    r = pwcode({"rekey", "--in-place", "--strict", "-k", a, "--old-key-file", o, "--new-key-file", n, file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("1 digit text that two keys decode to different passwords (--strict); nothing was written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(scratch_dir::read(file), moved);
    // decode refuses it under the ring, as the one-value command and as a
    // filter; under either key alone it decodes.
    std::string ring = dir / "ring.key";
    scratch_dir::write_key(ring, key_a + "\n" + key_o + "\n");
    program_run run;
    run.args = {"decode", "-k", ring, ambiguous_text};
    r = run_program(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ambiguous: keys 1 and 2 of those tried both decode it"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    run.args = {"decode", "--lines", "-k", ring};
    run.input = config_template::fill("{A:x}\n", false) + ambiguous_text + "\n";
    r = run_program(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "x\n");
    run.args = {"rekey", "-k", ring, "--new-key-file", n};
    r = run_program(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
    run.input.clear();
    for (const std::string& k : {a, o}) {
        run.args = {"decode", "-k", k, ambiguous_text};
        r = run_program(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, oracle_decode(ambiguous_text, k == a ? key_a.c_str() : key_o.c_str()) + "\n");
    }
}

// One digit text broken in two by a line break or a blank, as pasting
// from a narrow terminal does, makes two texts that each decode: the one
// shape (two texts apart only by white space, the first without fill) is
// named, unless each text stands alone on its line, as digit texts one
// per line do.
TEST_F(Rotation, TwoTextsThatMayBeOneSplitTextAreNamed) {
    std::string whole = oracle_encode("Kx9#mQ2 v!z", key_a.c_str());
    std::string head = whole.substr(0, 20), tail = whole.substr(20);
    struct {
        const char* what;
        std::string text;
        const char* found;  // where the possible split is named; null: nowhere
    } cases[] = {
        {"a line break in a value", "127.0.0.1:5432:shop:shop:" + head + "\n" + tail + "\n", ":1:26: "},
        {"a blank in a value", "password = " + head + " " + tail + "\n", ":1:12: "},
        {"a CR LF and an indent", "password: " + head + "\r\n  " + tail + "\r\n", ":1:11: "},
        {"texts one per line", head + "\n" + tail + "\n" + whole + "\n", nullptr},
        {"texts one per line, indented", "[secrets]\n  " + head + "\n  " + tail + "\n", nullptr},
        {"a text with fill before", "a=" + oracle_encode("pw", key_a.c_str()) + " " + tail + "\n", nullptr},
        {"something between", "a=" + head + " ,b=" + tail + "\n", nullptr},
    };
    std::string file = dir / "pgpass";
    for (const auto& c : cases) {
        scratch_dir::write(file, c.text);
        program_result r = pwcode({"scan", "-k", a, file});
        program_result strict = pwcode({"scan", "--strict", "-k", a, file});
        if (c.found == nullptr) {
            EXPECT_EQ(r.out.find("split"), std::string::npos) << c.what << ": " << r.out;
            EXPECT_EQ(strict.status, 0) << c.what;
            continue;
        }
        EXPECT_NE(r.out.find(file + c.found + "a possible split: this digit text and the one at "), std::string::npos)
            << c.what << ": " << r.out;
        program_result json = pwcode({"scan", "--json", "-k", a, file});
        EXPECT_NE(json.out.find(R"("kind":"possible_split","key":null,"other_line":)"), std::string::npos)
            << c.what << ": " << json.out;
        EXPECT_NE(json.out.find(R"("possible_splits":1,)"), std::string::npos) << c.what << ": " << json.out;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(strict.status, 1) << c.what;
        // rekey --in-place: named; with --strict nothing is written.
        r = rekey({"--strict", file});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(file + c.found + "a possible split"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(scratch_dir::read(file), c.text) << c.what;
        r = rekey({file});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(file + c.found + "a possible split"), std::string::npos) << c.what << ": " << r.err;
    }
    // Texts one per line as encode --lines writes them, passwords of four
    // bytes (no fill) included: nothing to name.
    program_run run;
    run.args = {"encode", "--lines", "-k", a};
    run.input = "abcd\nefgh\nijkl mnop\nq\n";
    program_result lines = run_program(run);
    ASSERT_EQ(lines.status, 0) << lines.err;
    scratch_dir::write(file, lines.out);
    program_result r = pwcode({"scan", "--strict", "-k", a, file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("split"), std::string::npos) << r.out;
}

// Cut anywhere but at a block's end, a text leaves runs of digits that
// are no digit texts on their own: joined again they decode, and are named
// as a possible split by scan and rekey, which refuse them with --strict
// (a rotation would leave them under the old key, and retiring that key
// would lose the password).
TEST_F(Rotation, TextsSplitAtAnyColumnAreNamed) {
    const std::string whole = oracle_encode("Kx9#mQ2 v!z", key_a.c_str());  // 60 digits
    const std::string other = oracle_encode("another one", key_a.c_str());
    auto wrapped = [](const std::string& t, std::size_t width, const std::string& sep) {
        std::string out;
        for (std::size_t i = 0; i < t.size(); i += width) out += (i == 0 ? "" : sep) + t.substr(i, width);
        return out;
    };
    struct {
        const char* what;
        std::string text;
        const char* found;  // where the possible split is named
        const char* other;  // and where its last part starts
    } cases[] = {
        {"a line break at 17", "db.password=" + whole.substr(0, 17) + "\n" + whole.substr(17) + "\n", ":1:13: ", "2:1"},
        {"a blank at 1", "pw " + whole.substr(0, 1) + " " + whole.substr(1) + "\n", ":1:4: ", "1:6"},
        {"CR LF and an indent at 41", "pw:\r\n  " + whole.substr(0, 41) + "\r\n  " + whole.substr(41) + "\r\n",
         ":2:3: ", "3:3"},
        {"folded at 13, alone on its lines", "other=" + other + "\n" + wrapped(whole, 13, "\n") + "\n",
         ":2:1: ", "6:1"},
    };
    std::string file = dir / "broken.conf";
    for (const auto& c : cases) {
        scratch_dir::write(file, c.text);
        const std::string named = file + c.found + "a possible split: this digit text and the one at " + c.other;
        program_result r = pwcode({"scan", "-k", a, file});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_NE(r.out.find(named), std::string::npos) << c.what << ": " << r.out;
        program_result json = pwcode({"scan", "--json", "-k", a, file});
        EXPECT_NE(json.out.find(R"("possible_splits":1,)"), std::string::npos) << c.what << ": " << json.out;
        EXPECT_EQ(pwcode({"scan", "--strict", "-k", a, file}).status, 1) << c.what;
        r = rekey({"--strict", file});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("1 pair of digit texts apart only by white space"), std::string::npos) << c.what;
        EXPECT_EQ(scratch_dir::read(file), c.text) << c.what;
    }
}

// A file name is shown escaped wherever it appears, the same way in the
// listing and in a message: a name cannot drive the terminal (a C1 CSI
// moving the cursor up and erasing a line would hide the finding above
// it), and two names never look alike (a line end and a backslash and n).
TEST_F(Rotation, ScanShowsEveryNameEscapedAndTheSameInMessages) {
    struct name_case {
        std::string name, shown;
    };
    // In byte order of the names, as the walk lists them.
    const std::vector<name_case> cases = {
        {"a\nb.conf", R"(a\nb.conf)"},
        {"a\\nb.conf", R"(a\\nb.conf)"},
        {"bad\xff.conf", R"(bad\xff.conf)"},
        {"cut\xe2\x82", R"(cut\xe2\x82)"},
        {"esc\x1b[2K.conf", R"(esc\x1b[2K.conf)"},
        {"over\xc0\xaf.conf", R"(over\xc0\xaf.conf)"},
        {"p\xc3\xa4sswort.conf", "p\xc3\xa4sswort.conf"},
        {"sur\xed\xa0\x80.conf", R"(sur\xed\xa0\x80.conf)"},
        {"zz\xc2\x9b"
         "1A\xc2\x9b"
         "2K.conf",
         R"(zz\xc2\x9b1A\xc2\x9b2K.conf)"},
        {"\xe5\xaf\x86\xe7\xa0\x81.conf", "\xe5\xaf\x86\xe7\xa0\x81.conf"},
    };
    std::string tree = dir / "tree";
    std::filesystem::create_directories(dir / "tree");
    std::filesystem::create_directories(dir / "dirs");
    std::string listing;
    for (const auto& c : cases) {
        scratch_dir::write(tree + "/" + c.name, config_template::fill("x={A:pw}\n", false));
        std::filesystem::create_directory(dir / ("dirs/" + c.name));
        listing += tree + "/" + c.shown + ":1:3: decodes under key 1\n";
    }
    program_result r = pwcode({"scan", "-r", "-k", a, tree});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    for (const auto& c : cases) {
        // A directory given without -r, a key file that is not there, an
        // output in a directory that is not there: the name as listed.
        std::string path = dir / ("dirs/" + c.name);
        std::string shown = dir / ("dirs/" + c.shown);
        r = pwcode({"scan", "-k", a, path});
        EXPECT_EQ(r.status, 4) << c.shown;
        EXPECT_EQ(r.err, "pwcode: " + shown + " is a directory; give -r to go through the files in it\n");
        r = pwcode({"scan", "-k", path + "/key", tree + "/" + c.name});
        EXPECT_EQ(r.status, 3) << c.shown;
        EXPECT_EQ(r.err, "pwcode: cannot read the key file " + shown + "/key (-k): No such file or directory\n");
        r = pwcode({"rekey", "--in-place", "-k", a, "--new-key-file", path + "/new.key", tree + "/" + c.name});
        EXPECT_EQ(r.err, "pwcode: cannot read the key file " + shown +
                             "/new.key (--new-key-file): No such file or "
                             "directory\n");
        r = pwcode({"encode", "-k", a, "-o", path + "/missing/out", "pw"});
        EXPECT_EQ(r.err, "pwcode: cannot write " + shown + "/missing/out: No such file or directory (the directory " +
                             shown + "/missing does not exist)\n");
    }
}

// --json: one object a finding, then the summary; the same findings as the
// listing, those that rekey names on standard error among them, the runs
// that the baseline records too, never a password; file names as exact
// JSON text where they are valid UTF-8, with their bytes in hex where not.
TEST_F(Rotation, JsonHasAnObjectForEachFindingAndASummary) {
    std::string tree = dir / "tree";
    std::filesystem::create_directories(tree);
    const std::string odd = "q\"b\\s\tc\x1b\xc2\x9b\xe2\x80\xae\xc3\xa4\xff.env";
    const std::string odd_json = R"(q\"b\\s\tc\u001b\u009b\u202e)"
                                 "\xc3\xa4\xef\xbf\xbd.env";
    scratch_dir::write(tree + "/app.env", config_template::fill("A={A:pw-a}\nB={B:pw-b}\nN={N:pw-n}\nD=", false) +
                                              timestamp + "\nE=" + account + "\n");
    scratch_dir::write(tree + "/" + odd, config_template::fill("A={A:pw-odd}\n", false));
    std::string baseline = dir / "baseline";
    ASSERT_EQ(pwcode({"scan", "-r", "-k", a, "--write-baseline", baseline, tree}).status, 0);
    auto object = [](const std::string& file, const std::string& rest) {
        return "{\"type\":\"finding\",\"file\":\"" + file + "\"," + rest + "}\n";
    };
    const std::string app = tree + "/app.env", odd_file = tree + "/" + odd_json;
    std::string hex, odd_path = tree;
    odd_path += "/";
    odd_path += odd;
    for (unsigned char c : odd_path) {
        constexpr char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    const std::string odd_where = odd_file + "\",\"file_hex\":\"" + hex;
    struct json_case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string summary_scan = R"({"type":"summary","command":"scan","check":false,"strict":false,)"
                                     R"("written":false,"files_scanned":2,"files_changed":0,"texts_converted":0,)"
                                     R"("texts_current":0,"runs_left_alone":2,"runs_in_baseline":0,"texts_behind":1,)"
                                     R"("texts_ambiguous":0,"possible_splits":0,)"
                                     R"("texts_under_key":[2,1],"failed":false,"status":1})"
                                     "\n";
    const std::vector<json_case> cases = {
        {{"scan", "-r", "--json", "-k", a, "--old-key-file", b, tree},
         1,
         object(app, R"("line":1,"column":3,"kind":"text","key":1,"action":"listed","baseline":false)") +
             object(app, R"("line":2,"column":3,"kind":"text","key":2,"action":"listed","baseline":false)") +
             object(app, R"("line":3,"column":3,"kind":"undecodable","key":null,"action":"listed","baseline":false)") +
             object(app, R"("line":4,"column":3,"kind":"undecodable","key":null,"action":"listed","baseline":false)") +
             object(odd_where, R"("line":1,"column":3,"kind":"text","key":1,"action":"listed","baseline":false)") +
             summary_scan},
        // The new key's text and the timestamp are in the baseline now.
        {{"rekey", "--in-place", "-r", "--json", "--check", "--strict", "--baseline", baseline, "-k", a,
          "--old-key-file", b, "--new-key-file", n, tree},
         0,
         object(app, R"("line":1,"column":3,"kind":"text","key":1,"action":"would_convert","baseline":false)") +
             object(app, R"("line":2,"column":3,"kind":"text","key":2,"action":"would_convert","baseline":false)") +
             object(app, R"("line":3,"column":3,"kind":"text","key":null,"action":"current","baseline":false)") +
             object(app,
                    R"("line":4,"column":3,"kind":"undecodable","key":null,"action":"left_alone","baseline":true)") +
             object(odd_where,
                    R"("line":1,"column":3,"kind":"text","key":1,"action":"would_convert","baseline":false)") +
             R"({"type":"summary","command":"rekey","check":true,"strict":true,"written":false,"files_scanned":2,)"
             R"("files_changed":2,"texts_converted":3,"texts_current":1,"runs_left_alone":0,"runs_in_baseline":1,)"
             R"("texts_behind":0,"texts_ambiguous":0,"possible_splits":0,)"
             R"("texts_under_key":[2,1],"failed":false,"status":0})"
             "\n"},
        // Strict without the baseline: only the run that stops it, nothing written.
        {{"rekey", "--in-place", "-r", "--json", "--strict", "-k", a, "--old-key-file", b, "--new-key-file", n, tree},
         1,
         object(app, R"("line":4,"column":3,"kind":"undecodable","key":null,"action":"left_alone","baseline":false)") +
             R"({"type":"summary","command":"rekey","check":false,"strict":true,"written":false,"files_scanned":2,)"
             R"("files_changed":0,"texts_converted":0,"texts_current":1,"runs_left_alone":1,"runs_in_baseline":0,)"
             R"("texts_behind":0,"texts_ambiguous":0,"possible_splits":0,)"
             R"("texts_under_key":[2,1],"failed":false,"status":1})"
             "\n"},
    };
    for (const json_case& c : cases) {
        program_result r = pwcode(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.out.find("pw-"), std::string::npos);
    }
    // The run that writes: the texts converted, the diff's digit texts in
    // the objects, the decoy left alone as an object, not a message.
    std::string before = config_template::fill("A={A:pw-a}\nB={B:pw-b}\nN={N:pw-n}\nD=", false);
    program_result r = rekey({"-r", "--json", "--diff", tree});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string old_a = oracle_encode("pw-a", key_a.c_str()), new_a = oracle_encode("pw-a", key_n.c_str());
    EXPECT_EQ(
        r.out.substr(0, r.out.find('\n') + 1),
        object(app, R"("line":1,"column":3,"kind":"text","key":1,"action":"converted","baseline":false,"digits":")" +
                        old_a + R"(","new_digits":")" + new_a + "\""));
    EXPECT_NE(r.out.find(R"("action":"left_alone")"), std::string::npos);
    EXPECT_NE(r.out.find(R"("written":true,"files_scanned":2,"files_changed":2,"texts_converted":3,)"),
              std::string::npos);
    // Without --json: the same run names the decoy on standard error.
    r = rekey({"-r", tree});
    EXPECT_EQ(r.err, "pwcode: " + app + ":4:3: a digit run that no given key decodes\n");
    // --json is for rekey --in-place and scan only.
    EXPECT_EQ(pwcode({"rekey", "--json", "-k", a, "--new-key-file", n}).status, 2);
    EXPECT_EQ(pwcode({"decode", "--json", "-k", a, "1"}).status, 2);
}

// A listing or summary written into a standard output that was closed when
// pwcode started would vanish: refused before any file is touched.
TEST_F(Rotation, AClosedStandardOutputIsAnError) {
    std::string file = dir / "app.env";
    std::string before = config_template::fill("A={A:pw-a}\n", false);
    scratch_dir::write(file, before);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"scan", "-k", a, file},
          std::vector<std::string>{"rekey", "--in-place", "-k", a, "--new-key-file", n, file}}) {
        program_run run;
        run.args = args;
        run.close_stdout = true;
        program_result r = run_program(run);
        EXPECT_EQ(r.status, 4) << args[0];
        EXPECT_NE(r.err.find("cannot write standard output"), std::string::npos) << r.err;
    }
    EXPECT_EQ(scratch_dir::read(file), before);
}

TEST_F(Rotation, UsageErrors) {
    const std::vector<std::string> cases[] = {
        {"rekey", "--in-place", "--new-key-file", n},
        {"rekey", "--in-place", "--new-key-file", n, "-o", "x", "f"},
        {"rekey", "--new-key-file", n, "--diff"},
        {"rekey", "--new-key-file", n, "-r"},
        {"scan"},
        {"scan", "-o", "x", "f"},
        {"encode", "--strict", "pw"},
        {"rekey", "--new-key-file", n, "--baseline", "b"},
        {"rekey", "--in-place", "--new-key-file", n, "--write-baseline", "b", "f"},
        {"encode", "--baseline", "b", "pw"},
        {"scan", "--write-baseline", "b"},
    };
    for (const auto& args : cases) {
        program_result r = pwcode(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.out, "");
    }
}

// A file that another program changes while pwcode rekeys it: changed in
// place (same inode) between reading it and the rename. Without a lease
// (another owner's file, a network file system) the file's stamp is what
// tells; with one, the writer could not have opened it unseen.
// A replacement that fails is no write: the summary object says so,
// whichever step of it failed, and the files stay as they were.
TEST_F(Rotation, TheSummarySaysNothingWasWrittenWhenNoReplacementWas) {
    const std::string first = dir / "one.env", second = dir / "two.env";
    for (step s : {step::make_temp, step::write, step::fsync, step::rename}) {
        scratch_dir::write(first, configs[5].before());
        scratch_dir::write(second, configs[5].before());
        failing = s;
        static const file_ops ops = failing_ops();
        auto [status, out, err] = file_pass_in_process(
            {"rekey", "--in-place", "--json", "--key-file=" + a, "--new-key-file=" + n, first, second}, ops);
        EXPECT_EQ(status, 4) << err;
        EXPECT_NE(out.find(R"("written":false,"files_scanned":2,"files_changed":0,"texts_converted":0,)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(R"("failed":true,"status":4})"), std::string::npos) << out;
        EXPECT_EQ(scratch_dir::read(first), configs[5].before());
        EXPECT_EQ(scratch_dir::read(second), configs[5].before());
    }
}

// A temporary file that a killed run left beside the file it was
// replacing holds part of a copy: it is neither scanned nor rewritten, and
// a message says where it is. Only that exact shape of name is passed over.
TEST_F(Rotation, TemporaryFilesOfAKilledRunArePassedOver) {
    const std::string text = configs[5].before();
    std::filesystem::create_directories(dir / "tree/.pwcode-dir123");
    const std::vector<std::pair<std::string, bool>> names = {
        {"app.env", false},         {".pwcode-Ab3xYz", true},          {".pwcode-000000", true},
        {".pwcode-Ab3xY", false},   {".pwcode-Ab3xYz.bak", false},     {".pwcode-Ab3x-z", false},
        {"x.pwcode-Ab3xYz", false}, {".pwcode-dir123/app.env", false},
    };
    for (const auto& [name, passed_over] : names) scratch_dir::write(dir / ("tree/" + name), text);
    const std::string tree = dir / "tree";
    program_result scan = pwcode({"scan", "-r", "-k", a, tree});
    EXPECT_EQ(scan.status, 0) << scan.err;
    for (const auto& [name, passed_over] : names) {
        const std::string path = tree + "/" + name;
        const std::string said = "pwcode: " + path + ": a temporary file that a pwcode run left when it was killed";
        EXPECT_EQ(scan.out.find(path + ":") == std::string::npos, passed_over) << name << ": " << scan.out;
        EXPECT_EQ(scan.err.find(said) != std::string::npos, passed_over) << name << ": " << scan.err;
    }
    program_result r = rekey({"-r", tree});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, passed_over] : names) {
        const std::string path = tree + "/" + name;
        EXPECT_EQ(scratch_dir::read(path) == text, passed_over) << name;
        EXPECT_EQ(r.err.find("pwcode: " + path + ": a temporary file") != std::string::npos, passed_over) << name;
    }
    // Named on the command line, it is the file asked for.
    scratch_dir::write(dir / ".pwcode-Zz9Zz9", text);
    r = rekey({dir / ".pwcode-Zz9Zz9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(scratch_dir::read(dir / ".pwcode-Zz9Zz9"), text);
}

std::string changed_path;
file_ops changing_ops() {
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.set_lease = [](int, int) { return errno = EINVAL, -1; };
    ops.make_temp = [](int d, char* t) {
        scratch_dir::write(changed_path, "PW=edited by someone else\n");
        return real.make_temp(d, t);
    };
    return ops;
}

TEST_F(Rotation, AFileChangedWhileBeingRekeyedIsNotOverwritten) {
    changed_path = dir / "app.env";
    scratch_dir::write(changed_path, configs[5].before());
    static const file_ops ops = changing_ops();
    auto [status, out, err] =
        file_pass_in_process({"rekey", "--in-place", "--key-file=" + a, "--new-key-file=" + n, changed_path}, ops);
    EXPECT_EQ(status, 4);
    EXPECT_TRUE(err.ends_with("pwcode: cannot write " + changed_path +
                              ": it changed while pwcode rewrote it; it was left as it is\n"))
        << err;
    EXPECT_EQ(scratch_dir::read(changed_path), "PW=edited by someone else\n");
    EXPECT_EQ(dir.entries(), 4u);  // no temporary file left
}

}  // namespace
