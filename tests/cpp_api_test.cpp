// SPDX-License-Identifier: MIT
// The C++ header over the shared library, compiled as C++17 as its callers'
// default standard would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pwcode.hpp"

static_assert(__cplusplus == 201703L, "this test checks the header as C++17");

// A decoded password reads as a view, but never turns into a copy of
// itself. It turns into a std::string, which would not wipe it, without
// being asked only for callers written when decode returned one, with a
// deprecation warning (the test older_caller_warned).
static_assert(std::is_convertible_v<pwcode::secret, std::string_view>);
static_assert(std::is_constructible_v<std::string, const pwcode::secret&>);
static_assert(!std::is_copy_constructible_v<pwcode::secret> && !std::is_copy_assignable_v<pwcode::secret>);
static_assert(std::is_nothrow_move_constructible_v<pwcode::secret> &&
              std::is_nothrow_move_assignable_v<pwcode::secret>);

namespace {

// The arrays freed while watching: how many, and how many still held a byte
// other than zero. Every array this program allocates carries its size in
// front, so that the bytes of a freed one can be looked at.
struct frees {
    std::size_t all = 0;
    std::size_t unwiped = 0;
};
bool watching = false;
frees watched;

template <class F>
frees watch_frees(F f) {
    watched = {};
    watching = true;
    f();
    watching = false;
    return watched;
}

}  // namespace

void* operator new[](std::size_t n) {
    void* block = std::malloc(n + sizeof(std::max_align_t));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &n, sizeof n);
    return static_cast<std::max_align_t*>(block) + 1;
}

void operator delete[](void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<std::max_align_t*>(p) - 1;
    if (watching) {
        std::size_t n = 0;
        std::memcpy(&n, block, sizeof n);
        const auto* bytes = static_cast<const unsigned char*>(p);
        ++watched.all;
        if (std::any_of(bytes, bytes + n, [](unsigned char b) { return b != 0; })) ++watched.unwiped;
    }
    std::free(block);
}

void operator delete[](void* p, std::size_t /*size*/) noexcept { operator delete[](p); }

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

TEST(CppApi, DecodedPasswordsReadAsViewsAndZeroTerminated) {
    pwcode::key key("Exampl3");
    pwcode::secret password = pwcode::decode(hunter2_digits, key);
    std::string_view view = password;
    EXPECT_EQ(view, "hunter2");
    EXPECT_EQ(password.view(), "hunter2");
    EXPECT_EQ(password.size(), 7u);
    EXPECT_FALSE(password.empty());
    EXPECT_EQ(std::strlen(password.c_str()), 7u);
    EXPECT_EQ(std::string(password), "hunter2");
    EXPECT_TRUE("hunter2" == password && password != "hunter" && "hunter" != password);
    // The longest password of a digit text with white space around it: the
    // terminator follows the password, not the room decoded into.
    pwcode::secret spaced = pwcode::decode("  " + hunter2_digits + "\n\n\n", key);
    EXPECT_EQ(std::strlen(spaced.c_str()), 7u);

    pwcode::secret moved(std::move(password));
    EXPECT_EQ(moved, "hunter2");
    EXPECT_TRUE(password.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
    EXPECT_STREQ(password.c_str(), "");
    pwcode::secret none;
    EXPECT_TRUE(none.empty());
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_TRUE(pwcode::decode("", key).empty());
}

// The C interface wipes every buffer it used; the password it hands to C++
// is wiped too when it goes, is moved over, or was never finished.
TEST(CppApi, DecodedPasswordsAreWipedWhenTheyGo) {
    pwcode::key key("Exampl3");
    std::string long_password(1000, 'x');
    const std::string long_digits = pwcode::encode(long_password, key);
    for (const std::string* digits : {&hunter2_digits, &long_digits}) {
        auto password = std::make_unique<pwcode::secret>(pwcode::decode(*digits, key));
        ASSERT_FALSE(password->empty());
        frees f = watch_frees([&] { password.reset(); });
        EXPECT_EQ(f.all, 1u);
        EXPECT_EQ(f.unwiped, 0u);

        pwcode::secret over = pwcode::decode(*digits, key);
        pwcode::secret other = pwcode::decode(hunter2_digits, key);
        f = watch_frees([&] { over = std::move(other); });
        EXPECT_EQ(f.all, 1u);
        EXPECT_EQ(f.unwiped, 0u);
        EXPECT_EQ(over, "hunter2");
    }
    // Refused after deciphering: the text of another key, and a damaged
    // last block.
    std::string damaged(long_digits);
    damaged.replace(damaged.size() - 5, 5, damaged.compare(damaged.size() - 5, 5, "00000") == 0 ? "00001" : "00000");
    for (const std::string& digits : {std::string("2043807959027712281228585653555003552918"), damaged}) {
        std::error_code ec;
        frees f = watch_frees([&] { (void)pwcode::decode(digits, key, ec); });
        EXPECT_EQ(ec, pwcode::errc::wrong_key);
        EXPECT_EQ(f.all, 1u);
        EXPECT_EQ(f.unwiped, 0u);
    }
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
