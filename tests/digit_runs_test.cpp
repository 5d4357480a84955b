// SPDX-License-Identifier: MIT
// Finding the runs of digits that may be digit texts, and rewriting a
// text around them byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cli/files/digit_runs.h"
#include "gcrypt_oracle.h"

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

// Every `width` digits of text, sep goes in: a text wrapped at a column.
std::string wrap(const std::string& text, std::size_t width, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += width) out += (i == 0 ? "" : sep) + text.substr(i, width);
    return out;
}

// A digit text cut anywhere but at a block's end leaves runs that are no
// digit texts on their own; joined again they decode. Texts made by an
// independent implementation of the cipher.
TEST(DigitRuns, TextsBrokenAtAnyColumnAreFoundJoined) {
    const char* key = "K3y-7ch";
    const char* other = "0ld.k3y";
    const std::string t = oracle_encode("Kx9#mQ2 v!z", key);  // 60 digits, fill in its last block
    const std::string u = oracle_encode("abcdefgh", other);   // 40 digits, no fill
    struct {
        const char* name;
        std::string text;
        std::vector<std::size_t> want;  // line and column of first and last run, for each text found
    } cases[] = {
        {"cut at 17 by a line break", "pw=" + t.substr(0, 17) + "\n" + t.substr(17) + "\n", {1, 4, 2, 1}},
        {"cut at 1 by a blank", t.substr(0, 1) + " " + t.substr(1), {1, 1, 1, 3}},
        {"cut at 59 by CR LF and an indent", "a: " + t.substr(0, 59) + "\r\n    " + t.substr(59), {1, 4, 2, 5}},
        {"wrapped at 17: four runs", wrap(t, 17, "\n"), {1, 1, 4, 1}},
        {"wrapped at 7, each alone on its line", "[k]\n" + wrap(t, 7, "\n  ") + "\n", {2, 1, 10, 3}},
        {"two texts, each wrapped", wrap(t, 33, " ") + "\nx\n" + wrap(t, 13, "\t"), {1, 1, 1, 35, 3, 1, 3, 57}},
        {"under the second key of the ring", "p=" + wrap(u, 11, "\n"), {1, 3, 4, 1}},
        {"a number before it is no part of it", "port 5432 " + wrap(t, 21, " "), {1, 11, 1, 55}},
        {"the text's own runs are whole blocks", wrap(t, 20, "\n"), {}},
        {"something between", t.substr(0, 17) + ",\n" + t.substr(17), {}},
        {"a digit lost", t.substr(0, 17) + "\n" + t.substr(18), {}},
        {"cut from the wrong place", t.substr(1, 16) + " " + t.substr(17), {}},
        {"numbers apart by blanks", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21\n5432 80 443", {}},
        {"digits and nothing else", std::string(1000, '7'), {}},
    };
    key_ring keys(key);
    ASSERT_TRUE(keys.add(other));
    for (const auto& c : cases) {
        std::vector<broken_text> got = find_broken_texts(c.text, keys);
        std::vector<std::size_t> places;
        for (const broken_text& b : got)
            places.insert(places.end(), {b.first.line, b.first.column, b.last.line, b.last.column});
        EXPECT_EQ(places, c.want) << c.name;
    }
    // Under a ring that lacks its key, nothing is found.
    EXPECT_TRUE(find_broken_texts(wrap(u, 11, "\n"), key_ring(key)).empty());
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
