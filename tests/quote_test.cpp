// SPDX-License-Identifier: MIT
// How names reach the terminal: printable() quotes a name for every listing
// and message, report_line() leaves a quoted name as it is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../cli/common/report.h"
#include "../cli/files/findings.h"
#include "random.h"

namespace {

struct quoting {
    std::string_view name;  // the bytes, as a directory or an argument holds them
    std::string_view shown;
    const char* what;
};

// A literal is cut after each \x escape that a hex digit follows, which it
// would otherwise swallow.
const quoting names[] = {
    {"app.conf", "app.conf", "plain ASCII"},
    {"a b~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}.conf", "a b~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}.conf", "ASCII punctuation"},
    {"p\xc3\xa4sswort.conf", "p\xc3\xa4sswort.conf", "a two-byte letter"},
    {"\xe5\xaf\x86\xe7\xa0\x81.conf", "\xe5\xaf\x86\xe7\xa0\x81.conf", "CJK, three bytes a letter"},
    {"\xf0\x9f\x94\x91.key", "\xf0\x9f\x94\x91.key", "four bytes"},
    {"\xc2\xa0\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
     "\xc2\xa0\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
     "the edges: U+00A0 after C1, U+D7FF and U+E000 around the surrogates, U+10FFFF"},
    // Controls.
    {"zz\xc2\x9b"
     "1A\xc2\x9b"
     "2K.conf",
     R"(zz\xc2\x9b1A\xc2\x9b2K.conf)", "C1: CSI"},
    {"\xc2\x80"
     "x\xc2\x85"
     "x\xc2\x9f",
     R"(\xc2\x80x\xc2\x85x\xc2\x9f)", "C1: first, NEL, last"},
    {"a\nb.conf", R"(a\nb.conf)", "a line end"},
    {"a\tb\rc", R"(a\tb\rc)", "tab and carriage return"},
    {"x\x1b[2K\x1b]0;t\x07y", R"(x\x1b[2K\x1b]0;t\x07y)", "ESC and BEL"},
    {std::string_view("a\0b", 3), R"(a\x00b)", "a zero byte"},
    {"\x01\x1f\x7f", R"(\x01\x1f\x7f)", "C0 and DEL"},
    // The backslash: a name that looks like a quoted one stays apart from it.
    {"a\\nb.conf", R"(a\\nb.conf)", "a backslash"},
    {"\\x1b\\", R"(\\x1b\\)", "an escape written out"},
    // Not UTF-8.
    {"bad\xff.conf", R"(bad\xff.conf)", "a byte that is never UTF-8"},
    {"\xfe\xc0\xc1\xf5\xf8", R"(\xfe\xc0\xc1\xf5\xf8)", "more such bytes"},
    {"\x80x\xbf", R"(\x80x\xbf)", "stray continuation bytes"},
    {"m\xfcller", R"(m\xfcller)", "Latin-1"},
    {"\xc0\xaf", R"(\xc0\xaf)", "overlong '/', two bytes"},
    {"\xc0\x80", R"(\xc0\x80)", "overlong zero byte"},
    {"\xe0\x80\xaf", R"(\xe0\x80\xaf)", "overlong '/', three bytes"},
    {"\xe0\x9f\xbf", R"(\xe0\x9f\xbf)", "overlong U+07FF"},
    {"\xf0\x80\x80\xaf", R"(\xf0\x80\x80\xaf)", "overlong '/', four bytes"},
    {"\xf0\x8f\xbf\xbf", R"(\xf0\x8f\xbf\xbf)", "overlong U+FFFF"},
    {"\xed\xa0\x80", R"(\xed\xa0\x80)", "a high surrogate"},
    {"\xed\xbf\xbf", R"(\xed\xbf\xbf)", "a low surrogate"},
    {"\xed\xa0\xbd\xed\xb4\x91", R"(\xed\xa0\xbd\xed\xb4\x91)", "a surrogate pair (CESU-8)"},
    {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)", "past U+10FFFF"},
    {"a\xc3", R"(a\xc3)", "cut short at the end: two bytes"},
    {"a\xe2\x82", R"(a\xe2\x82)", "cut short at the end: three bytes"},
    {"a\xf0\x9f\x94", R"(a\xf0\x9f\x94)", "cut short at the end: four bytes"},
    {"\xe2\x82"
     "b\xc3\xa4",
     R"(\xe2\x82)"
     "b\xc3\xa4",
     "cut short by a letter"},
    {"\xc3\xc3\xa4",
     R"(\xc3)"
     "\xc3\xa4",
     "cut short by a new sequence"},
    // Valid code points that would change how the line is shown.
    {"a\xe2\x80\xa8"
     "b\xe2\x80\xa9",
     R"(a\xe2\x80\xa8b\xe2\x80\xa9)", "line and paragraph separators"},
    {"x\xe2\x80\xae"
     "fdp.exe",
     R"(x\xe2\x80\xaefdp.exe)", "RIGHT-TO-LEFT OVERRIDE"},
    {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
     R"(\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9)", "the other bidirectional controls"},
};

TEST(Quoting, EachNameIsShownAsTheTableSays) {
    for (const quoting& q : names) EXPECT_EQ(printable(q.name), q.shown) << q.what;
}

// The reverse of printable(): what the escapes stand for.
std::string unquote(std::string_view shown) {
    std::string name;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            name += shown[i];
            continue;
        }
        char c = shown.at(++i);
        if (c == 'x') {
            name += static_cast<char>(std::stoi(std::string(shown.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            name += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
    }
    return name;
}

// Unambiguous: the name comes back from what is shown, for the table and
// for random bytes, and what is shown has no control byte.
TEST(Quoting, TheNameCanBeReadBackFromWhatIsShown) {
    for (const quoting& q : names) EXPECT_EQ(unquote(q.shown), q.name) << q.what;
    test_random random(20261215);
    for (int run = 0; run < 20000; ++run) {
        std::string name;
        int length = random.between(0, 12);
        for (int i = 0; i < length; ++i) {
            // Mostly the bytes that make or break UTF-8, and the backslash.
            static const char common[] = {'\\',   'n',    'x',    '1',    'a',    '\n',   '\x1b', '\xc2',
                                          '\xe2', '\xed', '\xf0', '\xf4', '\x80', '\x9b', '\xa0', '\xbf'};
            name += random.between(0, 1) ? common[random.between(0, sizeof common - 1)]
                                         : static_cast<char>(random.between(0, 255));
        }
        std::string shown = printable(name);
        ASSERT_EQ(unquote(shown), name) << shown;
        for (char c : shown) {
            auto b = static_cast<unsigned char>(c);
            ASSERT_TRUE(b >= 0x20 && b != 0x7F) << shown;
        }
    }
}

// Only printable text comes out, so quoting a shown name again changes
// nothing but its backslashes.
TEST(Quoting, WhatIsShownHoldsOnlyPrintableText) {
    for (const quoting& q : names) {
        std::string shown = printable(q.name);
        std::string again = printable(shown);
        std::string doubled;
        for (char c : shown) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
        EXPECT_EQ(again, doubled) << q.what;
    }
}

// A message holds names quoted already: report_line() shows them unchanged,
// so that a name looks the same in a listing and in a message.
TEST(Quoting, AMessageShowsAQuotedNameAsItIs) {
    for (const quoting& q : names) {
        std::string message = "cannot read " + printable(q.name) + ": No such file or directory";
        EXPECT_EQ(report_line(message), "pwcode: " + message + "\n") << q.what;
    }
}

// Whatever else reaches a message is still kept from the terminal, the
// backslash excepted.
TEST(Quoting, AMessageEscapesWhatIsNotPrintable) {
    EXPECT_EQ(report_line("a\nb\x1b[2K\xc2\x9b"
                          "1A\xff\\n"),
              "pwcode: "
              R"(a\nb\x1b[2K\xc2\x9b1A\xff\n)"
              "\n");
    EXPECT_EQ(report_line("p\xc3\xa4sswort \xe5\xaf\x86"), "pwcode: p\xc3\xa4sswort \xe5\xaf\x86\n");
}

}  // namespace

// A name in a JSON object: the exact text where it is valid UTF-8, with
// what would drive a terminal as \u escapes; U+FFFD for each byte that is
// not UTF-8, and the object then carries the bytes in hex.
TEST(Quoting, JsonStringsAreExactWhereTheNameIsUtf8) {
    struct json_case {
        std::string_view name;
        std::string_view json;
        bool lossy;
    };
    const json_case cases[] = {
        {"plain.conf", R"("plain.conf")", false},
        {"q\"b\\s/x", R"("q\"b\\s/x")", false},
        {"\n\t\r\x01\x1b\x7f", R"("\n\t\r\u0001\u001b\u007f")", false},
        {"c1\xc2\x9b"
         "1A",
         R"("c1\u009b1A")", false},
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", R"("sep\u2028par\u2029")", false},
        {"rlo\xe2\x80\xae lri\xe2\x81\xa6", R"("rlo\u202e lri\u2066")", false},
        {"p\xc3\xa4sswort \xe5\xaf\x86 \xf0\x9f\x94\x91", "\"p\xc3\xa4sswort \xe5\xaf\x86 \xf0\x9f\x94\x91\"", false},
        {"bad\xff", "\"bad\xef\xbf\xbd\"", true},
        {"over\xc0\xaf", "\"over\xef\xbf\xbd\xef\xbf\xbd\"", true},
        {"sur\xed\xa0\x80", "\"sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", true},
        {"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\"", true},
        {"past\xf4\x90\x80\x80", "\"past\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", true},
    };
    for (const json_case& c : cases) {
        bool lossy = !c.lossy;
        EXPECT_EQ(json_string(c.name, &lossy), c.json) << c.json;
        EXPECT_EQ(lossy, c.lossy) << c.json;
    }
}
