// SPDX-License-Identifier: MIT
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct conversion {
    std::u16string_view utf16;
    std::string_view utf8;
};

// The same text in both forms: one, two, three and four bytes a letter.
const conversion both_ways[] = {
    {u"", ""},
    {u"hunter2", "hunter2"},
    {u"p\u00e4ssw\u00f6rd \u043f\u0430\u0440\u043e\u043b\u044c",
     "p\xc3\xa4ssw\xc3\xb6rd \xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"},
    {u"\u20ac\uffff", "\xe2\x82\xac\xef\xbf\xbf"},
    {u"a\U0001F511b", "a\xf0\x9f\x94\x91\x62"},
    {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {std::u16string_view(u"\0x", 2), std::string_view("\0x", 2)},
};

TEST(Utf16, ConvertsBothWays) {
    for (const conversion& c : both_ways) {
        secret_buffer out;
        out.append("kept");
        ASSERT_TRUE(utf16_to_utf8(c.utf16.data(), c.utf16.size(), out));
        EXPECT_EQ(out.view(), "kept" + std::string(c.utf8));

        std::u16string back(c.utf8.size(), u'?');
        back.resize(utf8_to_utf16(c.utf8.data(), c.utf8.size(), back.data()));
        EXPECT_EQ(back, c.utf16);
    }
}

TEST(Utf16, RefusesUnpairedSurrogatesLeavingTheOutputAlone) {
    const std::u16string_view unpaired[] = {
        u"\xd800",               // high at the end
        u"a\xd800\x62",          // high before a letter
        u"\xdc00",               // low alone
        u"\xdc00\xd800",         // the pair the wrong way round
        u"\xd800\xd800\xdc00x",  // two highs: the first has no partner
    };
    for (std::u16string_view text : unpaired) {
        secret_buffer out;
        out.append("kept");
        EXPECT_FALSE(utf16_to_utf8(text.data(), text.size(), out));
        EXPECT_EQ(out.view(), "kept");
    }
}

TEST(Utf16, MalformedUtf8BecomesReplacementCharacters) {
    const conversion malformed[] = {
        {u"\ufffd", "\xff"},
        {u"a\ufffd", "a\xc3"},                              // cut short
        {u"\ufffd\ufffd", "\xc0\x80"},                      // overlong zero
        {u"\ufffd\ufffd\ufffd", "\xe0\x80\xaf"},            // overlong slash
        {u"\ufffd\ufffd\ufffd", "\xed\xa0\x80"},            // an encoded surrogate
        {u"\ufffd\ufffd\ufffd\ufffd", "\xf4\x90\x80\x80"},  // past U+10FFFF
        {u"\ufffd(", "\xe2("},
    };
    for (const conversion& c : malformed) {
        std::u16string out(c.utf8.size(), u'?');
        out.resize(utf8_to_utf16(c.utf8.data(), c.utf8.size(), out.data()));
        EXPECT_EQ(out, c.utf16) << "row " << (&c - malformed);
    }
}

}  // namespace
