// SPDX-License-Identifier: MIT
// The many-block path the codec runs (whole blocks of 16-bit words) against
// idea_crypt and libgcrypt, for every vector variant this processor runs,
// not only the one chosen at run time.
#include <gtest/gtest.h>

#include <vector>

#include "../cipher/idea_many.h"
#include "gcrypt_oracle.h"
#include "random.h"

namespace {

std::vector<idea_variant> variants_here() {
    std::vector<idea_variant> here;
    for (idea_variant v : idea_variants)
        if (idea_variant_runs(v)) here.push_back(v);
    return here;
}

std::size_t out_words(std::size_t count) { return (count + 3) / 4 * 4; }

// Runs both paths over the same words, the last block filled up with zero
// words as the codec fills it; guard values after the output must survive.
void expect_agreement(idea_variant v, const std::vector<std::int32_t>& words, const subkey_table& table,
                      const char* what) {
    std::size_t padded = out_words(words.size());
    std::vector<std::int32_t> expected(padded);
    idea_crypt(words.data(), expected.data(), table, static_cast<std::int32_t>(words.size()));
    std::vector<std::uint16_t> in(padded, 0), got(padded + 8, 0xABCD);
    for (std::size_t i = 0; i < words.size(); ++i) in[i] = static_cast<std::uint16_t>(words[i]);
    idea_crypt_words(v, in.data(), got.data(), table, padded / 4);
    ASSERT_EQ(std::vector<std::int32_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(padded)), expected)
        << idea_variant_name(v) << ", " << what << ", " << words.size() << " words";
    for (std::size_t i = padded; i < got.size(); ++i) ASSERT_EQ(got[i], 0xABCD) << "written past the end";
}

// A table with many zero subkeys (zero stands for 65536 in the
// multiplication), as no key text gives so often.
subkey_table zero_heavy_table(test_random& rnd) {
    subkey_table t;
    for (auto& k : t) k = rnd.between(0, 3) == 0 ? 0 : rnd.between(0, 65535);
    return t;
}

TEST(IdeaMany, ThePortableVariantAlwaysRuns) {
    EXPECT_TRUE(idea_variant_runs(idea_variant::portable));
    EXPECT_TRUE(idea_variant_runs(idea_best_variant()));
#if defined(__x86_64__)
    EXPECT_TRUE(idea_variant_runs(idea_variant::sse2));
#endif
}

TEST(IdeaMany, AgreesWithIdeaCryptForEveryLengthAndTail) {
    // Up to 600 words covers every tail length of every variant: partial
    // blocks, partial vectors, and partial steps of two vectors.
    for (idea_variant v : variants_here()) {
        test_random rnd(20);
        for (std::size_t n = 0; n <= 600; ++n) {
            subkey_table enc, dec;
            std::string key = rnd.key();
            idea_expand_key(key.c_str(), enc);
            idea_invert_key(enc, dec);
            auto words = rnd.words(n);
            expect_agreement(v, words, enc, "encryption table");
            expect_agreement(v, words, dec, "decryption table");
        }
    }
}

TEST(IdeaMany, AgreesOnLongRunsAndZeroHeavyInput) {
    for (idea_variant v : variants_here()) {
        test_random rnd(21);
        for (int round = 0; round < 40; ++round) {
            subkey_table table = zero_heavy_table(rnd);
            auto words = rnd.words(static_cast<std::size_t>(rnd.between(1000, 5000)));
            for (auto& w : words)
                if (rnd.between(0, 3) == 0) w = rnd.between(0, 1) ? 0 : 65535;
            expect_agreement(v, words, table, "zero-heavy table");
        }
    }
}

TEST(IdeaMany, AgreesWithLibgcrypt) {
    for (idea_variant v : variants_here()) {
        test_random rnd(22);
        for (int round = 0; round < 50; ++round) {
            std::string key = rnd.key();
            subkey_table enc, dec;
            idea_expand_key(key.c_str(), enc);
            idea_invert_key(enc, dec);
            auto words = rnd.words(4 * static_cast<std::size_t>(rnd.between(1, 300)));
            std::vector<std::uint16_t> in(words.begin(), words.end()), cipher(in.size()), back(in.size());
            idea_crypt_words(v, in.data(), cipher.data(), enc, in.size() / 4);
            ASSERT_EQ(std::vector<std::int32_t>(cipher.begin(), cipher.end()), oracle_crypt(key.c_str(), words))
                << idea_variant_name(v);
            idea_crypt_words(v, cipher.data(), back.data(), dec, in.size() / 4);
            ASSERT_EQ(back, in) << idea_variant_name(v);
        }
    }
}

// A decryption table's last two entries are never written: whatever they
// hold, the vectors must not read them.
TEST(IdeaMany, EntriesNeverReadMayHoldAnything) {
    test_random rnd(24);
    for (idea_variant v : variants_here()) {
        subkey_table t = zero_heavy_table(rnd);
        t[9 * 4 + 8] = -1;
        t[9 * 5 + 8] = 1 << 20;
        expect_agreement(v, rnd.words(300), t, "junk in the unread entries");
    }
}

TEST(IdeaMany, InPlace) {
    for (idea_variant v : variants_here()) {
        test_random rnd(25);
        subkey_table enc;
        idea_expand_key(rnd.key().c_str(), enc);
        for (std::size_t n : {4u, 7u, 256u, 1001u}) {
            auto words = rnd.words(n);
            words.resize(out_words(n), 0);
            std::vector<std::int32_t> expected(words.size());
            idea_crypt(words.data(), expected.data(), enc, static_cast<std::int32_t>(n));
            std::vector<std::uint16_t> same(words.begin(), words.end());
            idea_crypt_words(v, same.data(), same.data(), enc, same.size() / 4);
            EXPECT_EQ(std::vector<std::int32_t>(same.begin(), same.end()), expected)
                << idea_variant_name(v) << ", " << n;
        }
    }
}

TEST(IdeaMany, NoBlocksTouchNothing) {
    subkey_table enc;
    idea_expand_key("Ab3$xY!", enc);
    for (idea_variant v : variants_here()) {
        std::uint16_t out[4] = {0xABCD, 0xABCD, 0xABCD, 0xABCD};
        idea_crypt_words(v, nullptr, out, enc, 0);
        for (auto w : out) EXPECT_EQ(w, 0xABCD) << idea_variant_name(v);
    }
}

// Without a variant named, a few blocks take the reference code and more
// the best variant: the same words either way.
TEST(IdeaWords, TheChosenPathAgreesOnEveryCount) {
    test_random rnd(27);
    for (std::size_t blocks = 0; blocks <= 40; ++blocks) {
        subkey_table table = zero_heavy_table(rnd);
        auto words = rnd.words(4 * blocks);
        std::vector<std::int32_t> expected(words.size());
        idea_crypt(words.data(), expected.data(), table, static_cast<std::int32_t>(words.size()));
        std::vector<std::uint16_t> in(words.begin(), words.end()), out(in.size() + 4, 0xABCD);
        idea_crypt_words(in.data(), out.data(), table, blocks);
        ASSERT_EQ(std::vector<std::int32_t>(out.begin(), out.end() - 4), expected) << blocks << " blocks";
        for (std::size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xABCD) << "written past the end";
    }
}

// One key for a run of calls, as the codec makes them: few blocks first
// (the reference code), then enough for the vectors, then few again.
TEST(IdeaWords, OneKeyForManyCallsAgreesWithIdeaCrypt) {
    test_random rnd(28);
    subkey_table table = zero_heavy_table(rnd);
    idea_words_key key(table);
    for (std::size_t blocks : {0, 1, 7, 8, 9, 40, 3, 100, 2, 33}) {
        auto words = rnd.words(4 * blocks);
        std::vector<std::int32_t> expected(words.size());
        idea_crypt(words.data(), expected.data(), table, static_cast<std::int32_t>(words.size()));
        std::vector<std::uint16_t> in(words.begin(), words.end());
        key.crypt(in.data(), in.data(), blocks);
        ASSERT_EQ(std::vector<std::int32_t>(in.begin(), in.end()), expected) << blocks << " blocks";
    }
}

TEST(IdeaWords, AgreesWithIdeaCryptInPlaceAndNot) {
    for (idea_variant v : variants_here()) {
        test_random rnd(26);
        for (std::size_t blocks = 0; blocks <= 200; ++blocks) {
            subkey_table table = zero_heavy_table(rnd);
            auto words = rnd.words(4 * blocks);
            std::vector<std::int32_t> expected(words.size());
            idea_crypt(words.data(), expected.data(), table, static_cast<std::int32_t>(words.size()));

            std::vector<std::uint16_t> in(words.begin(), words.end()), out(in.size() + 4, 0xABCD);
            idea_crypt_words(v, in.data(), out.data(), table, blocks);
            ASSERT_EQ(std::vector<std::int32_t>(out.begin(), out.end() - 4), expected)
                << idea_variant_name(v) << ", " << blocks << " blocks";
            for (std::size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xABCD) << "written past the end";

            idea_crypt_words(v, in.data(), in.data(), table, blocks);
            ASSERT_EQ(std::vector<std::int32_t>(in.begin(), in.end()), expected) << "in place";
        }
    }
}

}  // namespace
