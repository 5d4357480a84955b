// The C++ header over the shared library, compiled as C++17 as its callers'
// default standard would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pwcode.hpp"

static_assert(__cplusplus == 201703L, "this test checks the header as C++17");

namespace {

const std::string hunter2_digits = "1449930699244055401260079310350725332847";

TEST(CppApi, EncodesAndDecodesAsTheCommand) {
    pwcode::key key("Exampl3");
    EXPECT_EQ(pwcode::encode("hunter2", key), hunter2_digits);
    EXPECT_EQ(pwcode::decode(" " + hunter2_digits + "\n", key), "hunter2");
    EXPECT_EQ(pwcode::encode("", key), "");
    EXPECT_EQ(pwcode::decode("", key), "");
    std::string bytes("\xE4\x01\xFF");
    EXPECT_EQ(pwcode::decode(pwcode::encode(bytes, key), key), bytes);
}

struct refusal {
    std::string digits;
    pwcode::errc code;
    std::size_t position;
};

TEST(CppApi, RefusalsThrowWithCodeAndPosition) {
    pwcode::key key("Exampl3");
    const refusal cases[] = {
        {"  12a", pwcode::errc::character, 5},
        {"123", pwcode::errc::length, 3},
        {"1449930699244059999960079310350725332847", pwcode::errc::group, 4},
        {"2043807959027712281228585653555003552918", pwcode::errc::wrong_key, 0},
    };
    for (const auto& c : cases) {
        try {
            (void)pwcode::decode(c.digits, key);
            ADD_FAILURE() << c.digits << " was accepted";
        } catch (const pwcode::error& e) {
            EXPECT_EQ(e.code(), c.code) << c.digits;
            EXPECT_EQ(&e.code().category(), &pwcode::category());
            EXPECT_EQ(e.position(), c.position) << c.digits;
            EXPECT_STREQ(e.code().category().name(), "pwcode");
        }
        std::error_code ec;
        std::size_t position = 0;
        EXPECT_EQ(pwcode::decode(c.digits, key, ec, &position), "");
        EXPECT_EQ(ec, c.code);
        if (c.code != pwcode::errc::wrong_key) {
            EXPECT_EQ(position, c.position);
        }
    }
    std::error_code ec;
    EXPECT_EQ(pwcode::encode(std::string("a\0b", 3), key, ec), "");
    EXPECT_EQ(ec, pwcode::errc::zero_byte);
    EXPECT_THROW((void)pwcode::encode(std::string("a\0b", 3), key), std::system_error);
    EXPECT_EQ(pwcode::encode("ok", key, ec).size(), 20u);
    EXPECT_FALSE(ec);
}

TEST(CppApi, KeysAreCheckedAndMove) {
    for (const char* bad : {"short", "far too long", "Secr\xE4t7"}) {
        EXPECT_THROW(pwcode::key{bad}, pwcode::error) << bad;
        std::error_code ec;
        pwcode::key k(bad, ec);
        EXPECT_EQ(ec, pwcode::errc::key);
        EXPECT_FALSE(k);
    }
    pwcode::key a("Exampl3");
    pwcode::key b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from key is empty
    EXPECT_EQ(pwcode::decode(hunter2_digits, b), "hunter2");
    pwcode::key c("Other12");
    c = std::move(b);
    EXPECT_EQ(pwcode::decode(hunter2_digits, c), "hunter2");
    // An empty key is refused, not followed.
    std::error_code ec;
    EXPECT_EQ(pwcode::decode(hunter2_digits, b, ec), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(ec, pwcode::errc::key);
}

#ifndef _WIN32
// key::load: a ring from a file, and the setting the command would use.
TEST(CppApi, LoadsRingsAndTheSetting) {
    char dir[] = "/tmp/pwcode-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/ring";
    std::ofstream(path) << "Exampl3\nOlderK1\n";
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    pwcode::key ring = pwcode::key::load(path);
    EXPECT_EQ(ring.size(), 2u);
    EXPECT_EQ(pwcode::encode("hunter2", ring), hunter2_digits);
    EXPECT_EQ(pwcode::decode(pwcode::encode("hunter2", pwcode::key("OlderK1")), ring), "hunter2");
    EXPECT_EQ(pwcode::key("OlderK1").size(), 1u);

    ASSERT_EQ(::setenv("PWCODE_KEY_FILE", path.c_str(), 1), 0);
    ASSERT_EQ(::unsetenv("PWCODE_KEY"), 0);
    EXPECT_EQ(pwcode::key::load().size(), 2u);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::error_code ec;
    EXPECT_FALSE(pwcode::key::load(ec));
    EXPECT_EQ(ec, pwcode::errc::not_private);
    EXPECT_THROW((void)pwcode::key::load(path), pwcode::error);
    (void)pwcode::key::load(std::string(dir) + "/missing", ec);
    EXPECT_EQ(ec, pwcode::errc::file);
    EXPECT_EQ(ec.message(), "The key file cannot be read.");
    ASSERT_EQ(::unsetenv("PWCODE_KEY_FILE"), 0);
    EXPECT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(::rmdir(dir), 0);
}
#endif

}  // namespace
