// SPDX-License-Identifier: MIT
// Finding the runs of digits that may be digit texts, and rewriting a
// text around them byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cli/files/digit_runs.h"

namespace {

std::string digits(std::size_t n, char first = '1') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (first - '0' + i) % 10);
    return s;
}

struct run_case {
    const char* name;
    std::string text;
    std::vector<digit_run> want;  // offset, length, line, column
};

TEST(DigitRuns, OnlyMaximalRunsOfAMultipleOfTwenty) {
    const std::string d20 = digits(20), d40 = digits(40);
    const run_case cases[] = {
        {"alone", d20, {{0, 20, 1, 1}}},
        {"two blocks", d40, {{0, 40, 1, 1}}},
        {"one short", digits(19), {}},
        {"one over: never cut to 20", digits(21), {}},
        {"part of a longer run", digits(60) + "7", {}},
        {"between letters", "pw=" + d20 + "x", {{3, 20, 1, 4}}},
        {"at the end, no line end", "a\nkey=" + d20, {{6, 20, 2, 5}}},
        {"CR LF lines", "a=1\r\nb=" + d20 + "\r\n", {{7, 20, 2, 3}}},
        {"two on a line", d20 + "," + d40, {{0, 20, 1, 1}, {21, 40, 1, 22}}},
        {"columns count bytes", "\xc3\xa9=" + d20, {{3, 20, 1, 4}}},
        {"a sign or a point is not a digit", "-" + d20 + "." + d20, {{1, 20, 1, 2}, {22, 20, 1, 23}}},
        {"non-ASCII digits are not digits", "\xd9\xa1" + digits(19), {}},
        {"empty", "", {}},
    };
    for (const run_case& c : cases) {
        std::vector<digit_run> got = find_digit_runs(c.text);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.want[i].offset) << c.name;
            EXPECT_EQ(got[i].length, c.want[i].length) << c.name;
            EXPECT_EQ(got[i].line, c.want[i].line) << c.name;
            EXPECT_EQ(got[i].column, c.want[i].column) << c.name;
        }
    }
}

TEST(DigitRuns, RewriteKeepsEveryOtherByte) {
    const std::string d20 = digits(20), d40 = digits(40, '5');
    std::string text =
        "\xef\xbb\xbf"
        "a=" +
        d20 + "\r\n\tb=\xe9" + d40 + "\r\nc=" + d20;
    std::vector<digit_run> runs = find_digit_runs(text);
    ASSERT_EQ(runs.size(), 3u);
    std::vector<std::string> with = {std::string(20, '9'), "", std::string(20, '8')};
    std::string out;
    rewrite_runs(text, runs, with, out);
    EXPECT_EQ(out,
              "\xef\xbb\xbf"
              "a=" +
                  std::string(20, '9') + "\r\n\tb=\xe9" + d40 + "\r\nc=" + std::string(20, '8'));
}

TEST(DigitRuns, BinaryMeansAZeroByte) {
    EXPECT_FALSE(looks_binary("a=1\r\n\xe9\xff"));
    EXPECT_TRUE(looks_binary(std::string("a\0b", 3)));
}

}  // namespace
