// SPDX-License-Identifier: MIT
// The cipher against a plain reference written here from the definition:
// the multiplication step by step on any 32-bit operands and, for words,
// directly as the product modulo 65537; the inverse by Fermat's little
// theorem and the key schedule by rotating the 128-bit key, both unlike the
// cipher's own way; the decryption table and the block transform on any
// words, unreduced ones included. For words in 0..65535, decryption must undo encryption. The
// many-block transform, in every variant this processor runs, must agree
// with the plain one word for word under every table of words.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "../cipher/idea.h"
#include "../cipher/idea_many.h"
#include "fuzz_input.h"

namespace ref {

// Wide arithmetic, so that no step of the definition can overflow; "AND
// 0xFFFF" of a negative number is its value modulo 65536, as in two's
// complement.
std::int32_t mul(std::int32_t a, std::int32_t b) {
    if (a == 0) return static_cast<std::int32_t>((65537 - static_cast<std::int64_t>(b)) & 0xFFFF);
    if (b == 0) return static_cast<std::int32_t>((65537 - static_cast<std::int64_t>(a)) & 0xFFFF);
    std::uint32_t p = static_cast<std::uint32_t>(static_cast<std::int64_t>(a) * b);
    std::int64_t lo = p & 0xFFFF;
    std::int64_t hi = p >> 16;
    std::int64_t r = lo - hi;
    if (r <= 0) r += 65537;
    return static_cast<std::int32_t>(r & 0xFFFF);
}

// For words: the product modulo 65537, zero standing for 65536.
std::int32_t mul_words(std::int32_t a, std::int32_t b) {
    std::uint64_t x = a == 0 ? 65536 : static_cast<std::uint64_t>(a);
    std::uint64_t y = b == 0 ? 65536 : static_cast<std::uint64_t>(b);
    std::uint64_t p = x * y % 65537;
    return static_cast<std::int32_t>(p == 65536 ? 0 : p);
}

std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) & 0xFFFF);
}

// The inverse from what it is rather than how the cipher finds it (by the
// extended Euclidean algorithm): 65537 is prime, so by Fermat's little
// theorem x^65535 * x = x^65536 = 1 modulo 65537 for every x it does not
// divide. Zero stands for 65536 on the way in and out, which makes it its
// own inverse (65536 = -1).
std::int32_t inv(std::int32_t x) {
    const std::uint64_t m = 65537;
    std::uint64_t base = x == 0 ? 65536 : static_cast<std::uint64_t>(x), result = 1;
    for (std::uint32_t e = 65535; e != 0; e >>= 1) {
        if ((e & 1) != 0) result = result * base % m;
        base = base * base % m;
    }
    return static_cast<std::int32_t>(result == 65536 ? 0 : result);
}

std::int32_t& K(subkey_table& t, int r, int c) { return t[9 * r + c]; }
std::int32_t K(const subkey_table& t, int r, int c) { return t[9 * r + c]; }

// The schedule as the cipher's description gives it, not by the word-wise
// formula the cipher uses: the key words make one 128-bit number, the first
// most significant; its eight 16-bit pieces are the next eight subkeys, and
// then it is rotated left by 25 bits, until 54 words are drawn.
void expand_key(const unsigned char key[8], subkey_table& table) {
    std::uint64_t high = 0, low = 0;
    for (int i = 0; i < 4; ++i) high = high << 16 | key[i];
    for (int i = 4; i < 8; ++i) low = low << 16 | key[i];
    std::int32_t s[56];
    for (int group = 0; group < 7; ++group) {
        for (int j = 0; j < 8; ++j) {
            std::uint64_t half = j < 4 ? high : low;
            s[8 * group + j] = static_cast<std::int32_t>(half >> (16 * (3 - j % 4)) & 0xFFFF);
        }
        std::uint64_t rotated_high = high << 25 | low >> 39;
        low = low << 25 | high >> 39;
        high = rotated_high;
    }
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 9; ++c) K(table, r, c) = s[6 * c + r];
}

std::int32_t neg(std::int32_t v) { return static_cast<std::int32_t>((-static_cast<std::int64_t>(v)) & 0xFFFF); }

void invert_key(const subkey_table& E, subkey_table& D) {
    for (int c = 0; c <= 8; ++c) {
        int d = 8 - c;
        K(D, 0, d) = inv(K(E, 0, c));
        K(D, 3, d) = inv(K(E, 3, c));
        if (c == 0 || c == 8) {
            K(D, 1, d) = neg(K(E, 1, c));
            K(D, 2, d) = neg(K(E, 2, c));
        } else {
            K(D, 1, d) = neg(K(E, 2, c));
            K(D, 2, d) = neg(K(E, 1, c));
        }
    }
    for (int c = 0; c <= 7; ++c) {
        K(D, 4, 7 - c) = K(E, 4, c);
        K(D, 5, 7 - c) = K(E, 5, c);
    }
}

void crypt(const std::int32_t* in, std::int32_t* out, const subkey_table& k, std::int32_t count) {
    for (std::int32_t b = 0; 4 * b < count; ++b) {
        std::int32_t x[4];
        for (int j = 0; j < 4; ++j) x[j] = 4 * b + j < count ? in[4 * b + j] : 0;
        std::int32_t x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3];
        for (int c = 0; c < 8; ++c) {
            x1 = mul(x1, K(k, 0, c));
            x4 = mul(x4, K(k, 3, c));
            x2 = add(x2, K(k, 1, c));
            x3 = add(x3, K(k, 2, c));
            std::int32_t m = mul(K(k, 4, c), x1 ^ x3);
            std::int32_t t = mul(K(k, 5, c), add(m, x2 ^ x4));
            std::int32_t u = add(m, t);
            std::int32_t new_x2 = x3 ^ t;
            std::int32_t new_x3 = x2 ^ u;
            x1 ^= t;
            x4 ^= u;
            x2 = new_x2;
            x3 = new_x3;
        }
        out[4 * b] = mul(x1, K(k, 0, 8));
        out[4 * b + 1] = add(x3, K(k, 1, 8));
        out[4 * b + 2] = add(x2, K(k, 2, 8));
        out[4 * b + 3] = mul(x4, K(k, 3, 8));
    }
}

}  // namespace ref

namespace {

constexpr std::int32_t untouched = 0x5A5A5A5A;

std::int32_t int32_from(fuzz_input& in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | in.byte();
    return static_cast<std::int32_t>(v);
}

// Runs the transform with an input of exactly count words (reading past it
// is caught) and guard words after the output (writing past it is caught).
std::vector<std::int32_t> transform(const std::vector<std::int32_t>& words, const subkey_table& k) {
    std::int32_t count = static_cast<std::int32_t>(words.size());
    std::size_t produced = (words.size() + 3) / 4 * 4;
    std::vector<std::int32_t> out(produced + 4, untouched);
    const std::int32_t* input = words.empty() ? nullptr : words.data();
    idea_crypt(input, out.data(), k, count);
    for (std::size_t i = produced; i < out.size(); ++i) FUZZ_CHECK(out[i] == untouched);
    out.resize(produced);
    for (std::int32_t w : out) FUZZ_CHECK(w >= 0 && w <= 65535);
    std::vector<std::int32_t> expected(produced);
    ref::crypt(input, expected.data(), k, count);
    FUZZ_CHECK(out == expected);

    // The codec's many-block form takes words under a table of words, as
    // the key expansion makes it.
    bool narrow = true;
    for (std::int32_t w : words) narrow = narrow && w >= 0 && w <= 65535;
    for (int c = 0; c < idea_columns; ++c)
        for (int r = 0; r < (c < 8 ? 6 : 4); ++r) narrow = narrow && ref::K(k, r, c) >= 0 && ref::K(k, r, c) <= 65535;
    if (!narrow) return out;
    for (idea_variant v : idea_variants) {
        if (!idea_variant_runs(v)) continue;
        // Whole blocks of 16-bit words, the last one filled up with zero
        // words, out of place and in place.
        std::vector<std::uint16_t> compact(produced, 0), apart(produced + 4, 0xABCD);
        std::copy(words.begin(), words.end(), compact.begin());
        idea_crypt_words(v, compact.data(), apart.data(), k, produced / 4);
        for (std::size_t i = produced; i < apart.size(); ++i) FUZZ_CHECK(apart[i] == 0xABCD);
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), apart.begin()));
        idea_crypt_words(v, compact.data(), compact.data(), k, produced / 4);
        FUZZ_CHECK(std::equal(compact.begin(), compact.end(), expected.begin()));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    std::uint8_t mode = in.byte();

    // The multiplication on any pair of 32-bit operands, and its symmetry.
    std::int32_t a = int32_from(in), b = int32_from(in);
    FUZZ_CHECK(idea_mul(a, b) == ref::mul(a, b));
    FUZZ_CHECK(idea_mul(a, b) == idea_mul(b, a));
    std::int32_t w = a & 0xFFFF, v = b & 0xFFFF;
    FUZZ_CHECK(idea_mul(w, v) == ref::mul_words(w, v));
    FUZZ_CHECK(idea_inv(w) == ref::inv(w));
    if (w != 0) FUZZ_CHECK(idea_mul(w, idea_inv(w)) == 1);

    subkey_table enc;
    bool from_key = (mode & 1) == 0;
    if (from_key) {
        // Any 8 bytes: the schedule reads them as unsigned key words.
        unsigned char key[8];
        for (unsigned char& k : key) k = in.byte();
        subkey_table expected;
        idea_expand_key(reinterpret_cast<const char*>(key), enc);
        ref::expand_key(key, expected);
        FUZZ_CHECK(enc == expected);
    } else {
        // Any table at all, unreduced entries included.
        for (std::int32_t& k : enc) k = int32_from(in);
    }

    // The rest is words: 16 bits each, or any 32-bit value.
    bool wide = (mode & 2) != 0;
    std::vector<std::int32_t> words;
    while (in.size >= (wide ? 4u : 2u)) {
        if (wide) {
            words.push_back(int32_from(in));
        } else {
            std::int32_t high = in.byte();
            words.push_back(high << 8 | in.byte());
        }
    }
    std::vector<std::int32_t> cipher = transform(words, enc);

    // A count of zero or below reads and writes nothing.
    std::int32_t guard[4] = {untouched, untouched, untouched, untouched};
    idea_crypt(nullptr, guard, enc, -static_cast<std::int32_t>(mode >> 2));
    for (std::int32_t g : guard) FUZZ_CHECK(g == untouched);

    if (!from_key) return 0;
    subkey_table dec, expected_dec;
    dec.fill(untouched);
    expected_dec.fill(untouched);
    idea_invert_key(enc, dec);
    ref::invert_key(enc, expected_dec);
    FUZZ_CHECK(dec == expected_dec);
    std::vector<std::int32_t> plain = transform(cipher, dec);
    if (wide) return 0;
    // Decryption gives the words back, then the zeros that filled the last block.
    words.resize(plain.size(), 0);
    FUZZ_CHECK(plain == words);
    return 0;
}
