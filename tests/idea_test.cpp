// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "../cipher/idea.h"
#include "gcrypt_oracle.h"
#include "random.h"

namespace {

// Reads the subkey table as rows of nine entries, at index 9 * row + column; for example, K(t, 4,
// 8) is t[44].
std::int32_t K(const subkey_table& t, int row, int column) { return t[9 * row + column]; }

// Each case is checked in both argument orders. The cases trace arithmetic modulo 65537 where 0
// stands for 65536 (that is, -1): 0 * 0 is (-1)(-1) = 1, 0 * 65535 is (-1)(-2) = 2, and 2 * 32769
// = 65538 gives 1. An input of 65536 acts like 0, so 65536 * 7 and 0 * 7 both give -7, which is
// 65530.
TEST(IdeaMul, Values) {
    struct {
        std::int32_t a, b, product;
    } cases[] = {
        {0, 0, 1},     {0, 1, 0},         {1, 0, 0},     {0, 65535, 2}, {65535, 65535, 4},
        {2, 32769, 1}, {65536, 7, 65530}, {0, 7, 65530}, {65537, 7, 1}, {3, 5, 15},
    };
    for (auto c : cases) {
        EXPECT_EQ(idea_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(idea_mul(c.b, c.a), c.product) << c.b << " * " << c.a;
    }
}

// The reference maps a zero operand to 65536 and then takes the product modulo 65537. A product of
// 65536 comes back as 0 through the final % 65536; for example, 1 * 0 is 65536, which becomes 0.
TEST(IdeaMul, AgreesWithModularArithmeticOnWords) {
    test_random rnd(1);
    for (int i = 0; i < 100000; ++i) {
        std::int64_t a = rnd.between(0, 65535), b = rnd.between(0, 65535);
        std::int64_t expected = ((a ? a : 65536) * (b ? b : 65536)) % 65537;
        EXPECT_EQ(idea_mul(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)), expected % 65536);
    }
}

// 0 (that is, 65536, or -1) is its own inverse. 32768 * 65535 is 32768 * (-2) = -65536, which is 1
// modulo 65537.
TEST(IdeaInv, Values) {
    struct {
        std::int32_t x, inverse;
    } cases[] = {{0, 0}, {1, 1}, {2, 32769}, {32768, 65535}, {65535, 32768}};
    for (auto c : cases) EXPECT_EQ(idea_inv(c.x), c.inverse) << c.x;
}

// Checks every nonzero word. ASSERT stops at the first word whose inverse is out of range or does
// not multiply back to 1.
TEST(IdeaInv, InvertsEveryWord) {
    for (std::int32_t x = 1; x <= 65535; ++x) {
        std::int32_t y = idea_inv(x);
        ASSERT_GE(y, 1);
        ASSERT_LE(y, 65535);
        ASSERT_EQ(idea_mul(x, y), 1) << x;
    }
}

// IDEA's published test key is the words 1..8, which our one-byte-per-word
// key reading gives for the key bytes 1..8.
const char published_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// The checked values place subkey i at row i % 6, column i / 6. The key words 1..8 fill column 0
// and the first two rows of column 1. The next subkeys (0x0400, 0x0600, and so on) are the key
// rotated left by 25 bits.
TEST(IdeaExpandKey, PublishedSchedule) {
    subkey_table t;
    idea_expand_key(published_key, t);
    const std::int32_t column0[6] = {1, 2, 3, 4, 5, 6};
    const std::int32_t column1[6] = {7, 8, 0x0400, 0x0600, 0x0800, 0x0A00};
    const std::int32_t column8[6] = {0x0080, 0x00C0, 0x0100, 0x0140, 0x0180, 0x01C0};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(K(t, r, 0), column0[r]) << r;
        EXPECT_EQ(K(t, r, 1), column1[r]) << r;
        EXPECT_EQ(K(t, r, 8), column8[r]) << r;
    }
}

// Enciphers the published block 0, 1, 2, 3, compares it with the published cipher words, and
// deciphers it back with the inverted table.
TEST(IdeaCrypt, PublishedVector) {
    subkey_table enc, dec;
    idea_expand_key(published_key, enc);
    idea_invert_key(enc, dec);
    const std::int32_t plain[4] = {0, 1, 2, 3};
    const std::int32_t expected[4] = {0x11FB, 0xED2B, 0x0198, 0x6DE5};
    std::int32_t cipher[4], back[4];
    idea_crypt(plain, cipher, enc, 4);
    idea_crypt(cipher, back, dec, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cipher[i], expected[i]) << i;
        EXPECT_EQ(back[i], plain[i]) << i;
    }
}

// The third argument true makes oracle_crypt decipher. This checks the inverted table against
// libgcrypt both on real cipher text and on arbitrary words.
TEST(IdeaCrypt, AgreesWithLibgcryptBothWays) {
    test_random rnd(2);
    for (int round = 0; round < 300; ++round) {
        std::string key = rnd.key();
        auto words = rnd.words(4 * static_cast<std::size_t>(rnd.between(1, 64)));
        subkey_table enc, dec;
        idea_expand_key(key.c_str(), enc);
        idea_invert_key(enc, dec);
        std::vector<std::int32_t> cipher(words.size()), back(words.size());
        idea_crypt(words.data(), cipher.data(), enc, static_cast<std::int32_t>(words.size()));
        ASSERT_EQ(cipher, oracle_crypt(key.c_str(), words));
        idea_crypt(cipher.data(), back.data(), dec, static_cast<std::int32_t>(cipher.size()));
        ASSERT_EQ(back, words);
        // Deciphering words that were never enciphered must agree too.
        ASSERT_EQ(back, oracle_crypt(key.c_str(), cipher, true));
        std::vector<std::int32_t> deciphered(words.size());
        idea_crypt(words.data(), deciphered.data(), dec, static_cast<std::int32_t>(words.size()));
        ASSERT_EQ(deciphered, oracle_crypt(key.c_str(), words, true));
    }
}

TEST(IdeaCrypt, ZeroSubkeysAreMultipliedAs65536) {
    // Key texts whose tables hold a zero in a multiplier row (0, 3, 4, 5),
    // where 0 must act as 65536, with zero words in multiplied positions.
    test_random rnd(4);
    int found = 0;
    // The loop stops after 20 matching keys or 200000 tries. The EXPECT_GT below keeps the test
    // from passing with no matching key found.
    for (int tries = 0; tries < 200000 && found < 20; ++tries) {
        std::string key = rnd.key();
        subkey_table enc;
        idea_expand_key(key.c_str(), enc);
        bool zero_multiplier = false;
        for (int c = 0; c < 8; ++c)
            for (int r : {0, 3, 4, 5}) zero_multiplier |= K(enc, r, c) == 0;
        if (!zero_multiplier) continue;
        ++found;
        std::vector<std::int32_t> words = {0, 0, 0, 0, 65535, 1, 65535, 0};
        std::vector<std::int32_t> cipher(8), back(8);
        idea_crypt(words.data(), cipher.data(), enc, 8);
        EXPECT_EQ(cipher, oracle_crypt(key.c_str(), words));
        subkey_table dec;
        idea_invert_key(enc, dec);
        idea_crypt(cipher.data(), back.data(), dec, 8);
        EXPECT_EQ(back, words);
    }
    EXPECT_GT(found, 0);
}

// Each count from 1 to 9 is compared with libgcrypt on input padded with zeros to whole blocks.
// For example, count 5 gives 2 blocks: 5 words plus 3 zeros are compared with out[0..7], and
// out[8..15] must stay -1.
TEST(IdeaCrypt, PartialLastBlockIsZeroFilledAndNotRead) {
    test_random rnd(3);
    std::string key = rnd.key();
    subkey_table enc;
    idea_expand_key(key.c_str(), enc);
    for (std::int32_t count = 1; count <= 9; ++count) {
        // Words past count hold junk that must not be read.
        auto words = rnd.words(12);
        for (std::size_t i = static_cast<std::size_t>(count); i < words.size(); ++i) words[i] = 0x7FFFFFFF;
        std::size_t blocks = (static_cast<std::size_t>(count) + 3) / 4;
        std::vector<std::int32_t> out(16, -1);
        idea_crypt(words.data(), out.data(), enc, count);
        std::vector<std::int32_t> padded(words.begin(), words.begin() + count);
        padded.resize(4 * blocks, 0);
        EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + 4 * static_cast<long>(blocks)),
                  oracle_crypt(key.c_str(), padded))
            << count;
        for (std::size_t i = 4 * blocks; i < out.size(); ++i) EXPECT_EQ(out[i], -1) << "written past the end";
    }
}

// The input is a null pointer, so any read at a count of 0 or below would fail.
TEST(IdeaCrypt, EmptyOrNegativeCountTouchesNothing) {
    subkey_table enc;
    idea_expand_key(published_key, enc);
    std::int32_t out[4] = {-1, -1, -1, -1};
    for (std::int32_t count : {0, -1, -100}) {
        idea_crypt(nullptr, out, enc, count);
        for (auto w : out) EXPECT_EQ(w, -1);
    }
}

// Once reduced, a matches b word for word. 65536 and 1 + 65536 become 0 and 1, and 2 + 3 * 65536
// reduces to 2.
TEST(IdeaCrypt, UnreducedInputWords) {
    subkey_table enc;
    idea_expand_key(published_key, enc);
    // The first and fourth words enter a multiplication unreduced: 65536
    // acts like 0. The middle words are reduced by the first addition.
    std::int32_t a[4] = {65536, 1 + 65536, 2 + 3 * 65536, 65536};
    std::int32_t b[4] = {0, 1, 2, 0};
    std::int32_t out_a[4], out_b[4];
    idea_crypt(a, out_a, enc, 4);
    idea_crypt(b, out_b, enc, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out_a[i], out_b[i]) << i;
    // Any slot value gives words out.
    std::int32_t wild[4] = {-1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 123456789};
    idea_crypt(wild, out_a, enc, 4);
    for (auto w : out_a) {
        EXPECT_GE(w, 0);
        EXPECT_LE(w, 65535);
    }
}

// The unused entries are K(4, 8) and K(5, 8), at indexes 44 and 53. The -7 fill shows that
// idea_invert_key leaves them untouched. Changing them in an encryption table must not change
// idea_crypt's output.
TEST(IdeaInvertKey, IgnoresUnusedEntries) {
    subkey_table enc, dec;
    idea_expand_key(published_key, enc);
    dec.fill(-7);
    idea_invert_key(enc, dec);
    EXPECT_EQ(K(dec, 4, 8), -7);
    EXPECT_EQ(K(dec, 5, 8), -7);
    // The transform does not read them either.
    subkey_table other = enc;
    other[9 * 4 + 8] = 12345;
    other[9 * 5 + 8] = 54321;
    std::int32_t in[4] = {9, 8, 7, 6}, x[4], y[4];
    idea_crypt(in, x, enc, 4);
    idea_crypt(in, y, other, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(x[i], y[i]);
}

}  // namespace
