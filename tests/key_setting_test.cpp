// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>

#include "../keys/key_setting.h"
#include "scratch_dir.h"

namespace {

struct KeySetting : ::testing::Test {
    scratch_dir dir;
    key_sources sources;
    void SetUp() override { sources.installation_file = dir / "missing-config"; }
};

TEST_F(KeySetting, SourcesInOrder) {
    scratch_dir::write_key(dir / "option", "option1");
    scratch_dir::write_key(dir / "envfile", "envfil2\n");
    scratch_dir::write_key(dir / "config", "config3\r\n");
    sources.installation_file = dir / "config";
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "config3");
    sources.env_key_file = nullptr;
    std::string envfile = dir / "envfile";
    sources.env_key_file = envfile.c_str();
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "envfil2");
    sources.env_key = "envkey4";
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "envkey4");
    sources.key_file_options = {dir / "option"};
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "option1");
}

TEST_F(KeySetting, MissingKeySaysHowToSetOne) {
    key_result r = load_key_text(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("PWCODE_KEY"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("missing-config"), std::string::npos) << r.error;
}

TEST_F(KeySetting, RefusesBadTextsWithoutShowingThem) {
    struct {
        const char* what;
        std::string file_content;
        const char* expected;
        const char* not_expected;
    } cases[] = {
        {"empty", "", "is 0 characters long; ", "white space"},
        {"six", "Secre6", "is 6 characters long; ", "white space"},
        {"eight", "Secret78", "is 8 characters long; ", "white space"},
        // A second line end makes an empty second line, refused.
        {"two line ends", "Secret7\n\n", "line 2 of the key file", "characters"},
        {"CR LF twice", "Secret7\r\n\r\n", "line 2 of the key file", "characters"},
        {"a trailing space", "Secret7 \n", "is 8 characters long, with white space at the end", nullptr},
        {"a trailing tab", "Secret7\t", "is 8 characters long, with white space at the end", nullptr},
        {"a leading space", " Secret7\n", "is 8 characters long, with white space at the start;", nullptr},
        {"a space at each end", " Secret7 ", "is 9 characters long, with white space at the start and at the end;",
         nullptr},
        // Only LF or CR LF is a line end.
        {"a lone CR", "Secret7\r", "is 8 characters long, with white space at the end", nullptr},
        {"LF CR", "Secret7\n\r", "line 2 of the key file", nullptr},
        {"NUL inside", std::string("Sec\0et7", 7), "byte outside 0x01..0x7F at position 4", nullptr},
        {"high byte", "Secr\xE4t7", "byte outside 0x01..0x7F at position 5", nullptr},
        // Seven characters, eight bytes: the byte, not the length, is wrong.
        {"a character of two bytes", "Secr\xC3\xA9t7", "byte outside 0x01..0x7F at position 5", "8 characters"},
        {"all the bytes read", std::string(4096, 'S'), "is 4096 characters long", nullptr},
        {"more than the reader takes", std::string(4097, 'S'), "is longer than 7 characters;", "4097"},
        {"far more", std::string(100000, 'S') + "\n", "is longer than 7 characters;", "4097"},
    };
    for (const auto& c : cases) {
        std::string file = dir / "key";
        scratch_dir::write_key(file, c.file_content);
        sources.key_file_options = {file};
        key_result r = load_key_text(sources);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << c.what << ": " << r.error;
        if (c.not_expected != nullptr) {
            EXPECT_EQ(r.error.find(c.not_expected), std::string::npos) << c.what << ": " << r.error;
        }
        EXPECT_NE(r.error.find(file), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(r.error.find("Sec"), std::string::npos) << c.what << " shows the key: " << r.error;
    }
    sources.key_file_options.clear();
    sources.env_key = "TooLongKey";
    key_result r = load_key_text(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("PWCODE_KEY is 10 characters"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("TooLong"), std::string::npos) << r.error;
    // The same fault in the variable is named as in a file.
    sources.env_key = " Secret7";
    r = load_key_text(sources);
    EXPECT_NE(r.error.find("PWCODE_KEY is 8 characters long, with white space at the start;"), std::string::npos)
        << r.error;
}

TEST_F(KeySetting, EmptyKeyFileVariableIsNamed) {
    sources.env_key_file = "";
    key_result r = load_key_text(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("PWCODE_KEY_FILE is empty"), std::string::npos) << r.error;
}

// Like a private key of ssh: others may not read or write it, the group may.
TEST_F(KeySetting, KeyFileOpenToOthersIsRefused) {
    struct {
        mode_t mode;
        bool accepted;
    } modes[] = {
        {0600, true},  {0400, true},  {0640, true},  {0660, true},
        {0604, false}, {0602, false}, {0601, false}, {0666, false},
    };
    std::string file = dir / "key";
    std::string path_copy = file;
    // Each place a key file may be named.
    std::function<key_result()> sources_of[] = {
        [&] {
            key_sources s;
            s.key_file_options = {file};
            return load_key_text(s);
        },
        [&] {
            key_sources s;
            s.env_key_file = path_copy.c_str();
            s.installation_file = dir / "missing";
            return load_key_text(s);
        },
        [&] {
            key_sources s;
            s.installation_file = file;
            return load_key_text(s);
        },
        [&] { return load_key_file(file, "--new-key-file"); },
    };
    for (auto c : modes) {
        scratch_dir::write_key(file, "S3cret7\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        for (std::size_t source = 0; source < std::size(sources_of); ++source) {
            key_result r = sources_of[source]();
            EXPECT_EQ(r.ok, c.accepted) << std::oct << c.mode << " source " << source << ": " << r.error;
            if (c.accepted) {
                EXPECT_EQ(std::string(r.key.c_str()), "S3cret7");
                continue;
            }
            EXPECT_NE(r.error.find("chmod o-rwx " + file), std::string::npos) << r.error;
            EXPECT_EQ(r.error.find("S3cret"), std::string::npos) << r.error;
        }
    }
}

// A pipe (mode 0600) named through /dev/fd, as a script passes a key on
// standard input with /dev/stdin.
TEST_F(KeySetting, KeyFromAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "Pip3-k7\n", 8), 8);
    ::close(fds[1]);
    sources.key_file_options = {"/dev/fd/" + std::to_string(fds[0])};
    key_result r = load_key_text(sources);
    ::close(fds[0]);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::string(r.key.c_str()), "Pip3-k7");
}

// The installation's key file is named as that, not as a configuration
// file, which reads as the application's own.
TEST_F(KeySetting, TheInstallationsKeyFileIsNamedSo) {
    sources.installation_file = dir.path.string();
    key_ring_result r = load_key_ring(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot read the key file " + dir.path.string() + " (the installation's key file): "),
              std::string::npos)
        << r.error;
    scratch_dir::write_key(dir / "key", "Secret7\n");
    sources.installation_file = dir / "key";
    r = load_key_ring(sources);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.named, "the key from the key file " + (dir / "key") + " (the installation's key file)");
    EXPECT_EQ(r.error.find("configuration"), std::string::npos);
}

TEST_F(KeySetting, UnreadableKeyFileIsNamed) {
    for (const std::string& path : {dir / "nowhere", dir.path.string()}) {
        sources.key_file_options = {path};
        key_result r = load_key_text(sources);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("cannot read the key file " + path), std::string::npos) << r.error;
    }
}

}  // namespace

// Only systemd-creds' text for a machine's key is taken for a sealed key
// file: never a key file in clear, a mistyped key or a long line of
// letters, which keep their own messages.
TEST(SealedKeyForm, OnlyTheToolsTextIsTakenForSealed) {
    // The first 22 characters name the format: the host key's, and the
    // null key's (--with-key=tpm2-absent).
    const std::string host = "Whxqht+dQJax1aZeCGLxmiAAAAABAAAADAAAABAAAAAZcboKWK831NN5RIEAAAAAmTppCdSjbRkP2bX";
    const std::string null_key = "BYRp2vb1QySABUnaD46i+yAAAAABAAAADAAAABAAAAAZcboKWK831NN5RIEAAAAAmTppCdSjbRkP2bX";
    struct form {
        std::string text;
        bool sealed;
    };
    const form cases[] = {
        {"abcdefg", false},
        {"abcdefg\nhijklmn\n", false},
        {"abcdefgh", false},
        {std::string(40, 'a'), false},
        {std::string(5000, 'a'), false},
        {host.substr(0, 31), false},  // shorter than any line the tool writes
        {host + "\n" + host.substr(0, 20) + "=\n", true},
        {host + "\r\n" + host + "\r\n", true},
        {host.substr(0, 40) + "!" + host.substr(41), false},  // not base64
        {host + "\nabc defg\n", false},
        {"X" + host.substr(1), false},  // another format's name
        {null_key, true},
    };
    for (const form& c : cases) EXPECT_EQ(looks_sealed(c.text), c.sealed) << c.text.substr(0, 60);
}

// The null key seals to no machine: refused before any tool runs.
TEST_F(KeySetting, AKeySealedWithTheNullKeyIsRefused) {
    scratch_dir::write_key(dir / "null",
                           "BYRp2vb1QySABUnaD46i+yAAAAABAAAADAAAABAAAAAZcboKWK831NN5RIEAAAAAmTppCdSjbRkP2bX\n");
    sources.key_file_options = {dir / "null"};
    key_ring_result r = load_key_ring(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, key_failure::sealed);
    EXPECT_NE(r.error.find("sealed with the null key"), std::string::npos) << r.error;
}

#ifdef _WIN32
// Windows has no systemd-creds: a sealed key file is refused saying so,
// and nothing is decoded with it.
TEST_F(KeySetting, ASealedKeyFileIsRefusedWhereNothingUnsealsIt) {
    scratch_dir::write_key(dir / "sealed",
                           "Whxqht+dQJax1aZeCGLxmiAAAAABAAAADAAAABAAAAAZcboKWK831NN5RIEAAAAAmTppCdSjbRkP2bX\n"
                           "wjZ/Gq47PW7tuuzQdHaSqaRgqyelMwt5Y0XYg7wjvqZrgKMxeR4jdE7orDpE=\n");
    sources.key_file_options = {dir / "sealed"};
    key_ring_result r = load_key_ring(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, key_failure::sealed);
    EXPECT_NE(r.error.find("no systemd-creds to unseal it"), std::string::npos) << r.error;
}
#endif
