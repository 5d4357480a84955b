// SPDX-License-Identifier: MIT
// Arguments as Windows gives them, UTF-16, become the UTF-8 bytes that a
// Linux shell passes: the same password, the same digit text.
#include "cli/dispatch/args_utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gcrypt_oracle.h"
#include "scratch_dir.h"

namespace {

// The same key goes into PWCODE_KEY (in Utf16Run) and to the oracle that computes the expected
// digits.
const std::string key = "K3y-7ch";

// "pässwörd пароль" and a key, as UTF-16 and as UTF-8.
const std::u16string_view wide_password = u"p\u00e4ssw\u00f6rd \u043f\u0430\u0440\u043e\u043b\u044c\U0001F511";
// The last character is outside the Basic Multilingual Plane: a surrogate pair in the UTF-16 form
// and four bytes here.
const std::string utf8_password =
    "p\xc3\xa4ssw\xc3\xb6rd \xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xf0\x9f\x94\x91";

// Reads back through argc() and argv(), the view handed to the program, rather than through texts.
std::vector<std::string> strings_of(const utf8_argument_vector& v) {
    std::vector<std::string> out;
    out.reserve(v.texts.size());
    for (int i = 0; i < v.argc(); ++i) out.emplace_back(v.argv()[i]);
    return out;
}

TEST(Utf8Arguments, EachArgumentBecomesItsUtf8Bytes) {
    std::u16string_view args[] = {u"C:\\pwcode\u00e9.exe", u"v", wide_password, u"out \u00e9.txt", u""};
    utf8_argument_vector v = utf8_arguments(args);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(strings_of(v),
              (std::vector<std::string>{"C:\\pwcode\xc3\xa9.exe", "v", utf8_password, "out \xc3\xa9.txt", ""}));
    // argv() ends with a null pointer after the last argument, as a C main expects.
    EXPECT_EQ(v.argv()[v.argc()], nullptr);
}

// Positions count from the program name as argument 0. The last case has a high surrogate followed
// by a valid pair and must still be refused. None of the values may show up in the error, and a
// refused vector has argc() 0.
TEST(Utf8Arguments, AnUnpairedSurrogateIsRefusedByItsPosition) {
    struct {
        std::vector<std::u16string_view> args;
        const char* position;
    } cases[] = {
        {{u"pwcode", u"encode", u"hunt\xd800"}, "argument 2 "},
        {{u"pwcode", u"v", u"hunter\xdc00", u"out"}, "argument 2 "},
        {{u"pwcode", u"e", u"12345", u"out\xd800.txt"}, "argument 3 "},
        {{u"pwcode", u"decode", u"-o", u"out", u"\xdbff\xdbff\xdfff"}, "argument 4 "},
    };
    for (const auto& c : cases) {
        utf8_argument_vector v = utf8_arguments(c.args);
        EXPECT_FALSE(v.ok) << c.position;
        EXPECT_EQ(v.error.rfind(c.position, 0), 0u) << v.error;
        EXPECT_NE(v.error.find("unpaired"), std::string::npos) << v.error;
        EXPECT_EQ(v.error.find("hunt"), std::string::npos) << "the value is shown: " << v.error;
        EXPECT_EQ(v.argc(), 0);
    }
}

// The program name is never acted on: one that cannot be converted does
// not keep the program from running.
TEST(Utf8Arguments, AnUnconvertibleProgramNameReadsPwcode) {
    // The program name has an unpaired surrogate, yet conversion succeeds with "pwcode" in its
    // place.
    std::u16string_view args[] = {u"pw\xd800.exe", u"--version"};
    utf8_argument_vector v = utf8_arguments(args);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(strings_of(v), (std::vector<std::string>{"pwcode", "--version"}));
}

// A null value removes the variable. Windows does that with an empty value, POSIX with unsetenv.
void set_key_variable(const char* value) {
#ifdef _WIN32
    (void)::_putenv_s("PWCODE_KEY", value != nullptr ? value : "");  // empty removes it
#else
    if (value != nullptr) (void)::setenv("PWCODE_KEY", value, 1);
    else (void)::unsetenv("PWCODE_KEY");
#endif
}

// The whole front end from UTF-16 arguments, in this process.
struct Utf16Run : ::testing::Test {
    scratch_dir dir;
    std::optional<std::string> saved_key;
    // Saves any PWCODE_KEY already set so TearDown can put it back, or remove it if there was
    // none.
    void SetUp() override {
        if (const char* k = std::getenv("PWCODE_KEY")) saved_key = k;
        set_key_variable(key.c_str());
    }
    void TearDown() override { set_key_variable(saved_key ? saved_key->c_str() : nullptr); }
    // Widens byte by byte, so it is right only for ASCII text such as the scratch paths and
    // digits.
    std::u16string wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
};

// The legacy "v" form and the "encode -o" form must both give the oracle's digits for the UTF-8
// bytes. Decoding with "e" must then give back exactly those bytes.
TEST_F(Utf16Run, ANonAsciiPasswordGivesTheDigitsOfItsUtf8Bytes) {
    std::string digits = oracle_encode(utf8_password, key.c_str());
    std::u16string legacy_out = wide(dir / "legacy"), modern_out = wide(dir / "modern"), back = wide(dir / "back");
    std::u16string_view legacy[] = {u"pwcode", u"v", wide_password, legacy_out};
    std::u16string_view modern[] = {u"pwcode", u"encode", u"-o", modern_out, wide_password};
    EXPECT_EQ(run_utf16(legacy), 0);
    EXPECT_EQ(run_utf16(modern), 0);
    EXPECT_EQ(scratch_dir::read(dir / "legacy"), digits);
    EXPECT_EQ(scratch_dir::read(dir / "modern"), digits);

    std::u16string wide_digits = wide(digits);
    std::u16string_view decode[] = {u"pwcode", u"e", wide_digits, back};
    EXPECT_EQ(run_utf16(decode), 0);
    EXPECT_EQ(scratch_dir::read(dir / "back"), utf8_password);
}

// For each bad argument: status 1, and a message that starts with "pwcode: argument " and does not
// contain the secret. No output file is made, and the scratch directory stays empty.
TEST_F(Utf16Run, ARefusedArgumentIsStatusOneAndWritesNothing) {
    std::u16string out = wide(dir / "out");
    for (const std::vector<std::u16string_view>& args : std::vector<std::vector<std::u16string_view>>{
             {u"pwcode", u"v", u"s3cret\xd800", out}, {u"pwcode", u"encode", u"-o", out, u"\xdc00s3cret"}}) {
        ::testing::internal::CaptureStderr();
        int status = run_utf16(args);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.rfind("pwcode: argument ", 0), 0u) << err;
        // The first newline is the last character, so the message is one line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_EQ(dir.entries(), 0u);
}

}  // namespace
