// SPDX-License-Identifier: MIT
#include "idea.h"

#include "../base/wipe.h"

namespace {

// Arithmetic runs in unsigned 32 bits: operands may arrive unreduced, and
// wrap-around is exactly the masking the cipher wants.
std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }
// Keeps the low 16 bits, so the result is a word from 0 to 65535 whatever the operand held.
std::int32_t word(std::uint32_t v) { return static_cast<std::int32_t>(v & 0xFFFFu); }

std::int32_t& at(subkey_table& t, int row, int column) { return t[idea_columns * row + column]; }
std::int32_t at(const subkey_table& t, int row, int column) { return t[idea_columns * row + column]; }

// Additive inverse modulo 65536: neg(1) is 65535 and neg(0) is 0, so adding neg(k) undoes adding
// k.
std::int32_t neg(std::int32_t v) { return word(0u - u(v)); }

}  // namespace

std::int32_t idea_mul(std::int32_t a, std::int32_t b) {
    // 0 stands for 65536, which is -1 modulo 65537, so the product is 65537 - b. For b = 1 that is
    // 65536, stored as 0; for b = 0 it is 65537, whose low word is 1.
    if (a == 0) return word(65537u - u(b));
    if (b == 0) return word(65537u - u(a));
    std::uint32_t p = u(a) * u(b);
    // Since 65536 is -1, hi * 65536 + lo is congruent to lo - hi, plus 65537 when that is
    // negative. Example: 2 * 32768 gives lo 0 and hi 1, so r = -1, then 65536, stored as 0.
    std::int32_t r = static_cast<std::int32_t>(p & 0xFFFFu) - static_cast<std::int32_t>(p >> 16);
    if (r <= 0) r += 65537;
    return word(u(r));
}

std::int32_t idea_inv(std::int32_t x) {
    if (x == 0) return 0;
    // Extended Euclid that keeps only x's coefficient. When the remainder reaches 0, r1 is 1 and
    // c1 * x is 1 modulo 65537. For x = 2 the loop gives c1 = -32768, which the correction below
    // turns into 32769.
    std::int32_t r0 = 65537, r1 = x, c0 = 0, c1 = 1;
    for (;;) {
        std::int32_t r = r0 % r1;
        std::int32_t q = (r0 - r) / r1;
        if (r == 0) break;
        r0 = r1;
        r1 = r;
        std::int32_t c = c0 - q * c1;
        c0 = c1;
        c1 = c;
    }
    if (c1 < 0) c1 += 65537;
    return c1;
}

void idea_expand_key(const char* key_text, subkey_table& table) {
    std::int32_t s[54];
    for (int i = 0; i < 8; ++i) s[i] = static_cast<unsigned char>(key_text[i]);
    // Each group of eight words is the previous one, as a 128-bit number,
    // rotated left by 25 bits.
    for (int i = 8; i < 54; ++i) {
        int a = i - 7, b = i - 6;
        // Word j of a group joins words j + 1 and j + 2 of the previous group. For j = 6 and 7
        // these wrap to that group's words 0 and 1.
        if (i % 8 == 6) b = i - 14;
        if (i % 8 == 7) a = i - 15, b = i - 14;
        s[i] = word(((u(s[a]) & 0x7Fu) << 9) ^ ((u(s[b]) >> 7) & 0xFFFFu));
    }
    // Subkey r of round c is s[6 * c + r]. s[52] and s[53] fill rows 4 and 5 of column 8, which
    // idea_crypt never reads.
    for (int r = 0; r < idea_rows; ++r)
        for (int c = 0; c < idea_columns; ++c) at(table, r, c) = s[6 * c + r];
    // The schedule is key material: leave none of it on the stack.
    wipe(s, sizeof s);
}

void idea_invert_key(const subkey_table& enc, subkey_table& dec) {
    for (int c = 0; c <= 8; ++c) {
        // Decryption runs the columns backwards, with inverse multipliers and negated addends. The
        // mixing keys of round c then serve round 7 - c unchanged.
        int d = 8 - c;
        at(dec, 0, d) = idea_inv(at(enc, 0, c));
        at(dec, 3, d) = idea_inv(at(enc, 3, c));
        // The addends of the inner rounds change rows, since every round
        // but the last exchanges the middle words.
        bool outer = c == 0 || c == 8;
        at(dec, 1, d) = neg(at(enc, outer ? 1 : 2, c));
        at(dec, 2, d) = neg(at(enc, outer ? 2 : 1, c));
    }
    for (int c = 0; c <= 7; ++c) {
        at(dec, 4, 7 - c) = at(enc, 4, c);
        at(dec, 5, 7 - c) = at(enc, 5, c);
    }
}

void idea_crypt(const std::int32_t* in, std::int32_t* out, const subkey_table& table, std::int32_t count) {
    for (std::int32_t base = 0; base < count; base += 4) {
        std::int32_t x[4] = {0, 0, 0, 0};
        // The block is copied before out is written, so in and out may be one array.
        for (int j = 0; j < 4 && base + j < count; ++j) x[j] = in[base + j];
        std::int32_t x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3];
        for (int c = 0; c < 8; ++c) {
            x1 = idea_mul(x1, at(table, 0, c));
            x4 = idea_mul(x4, at(table, 3, c));
            x2 = word(u(x2) + u(at(table, 1, c)));
            x3 = word(u(x3) + u(at(table, 2, c)));
            std::int32_t m = idea_mul(at(table, 4, c), x1 ^ x3);
            std::int32_t t = idea_mul(at(table, 5, c), word(u(m) + u(x2 ^ x4)));
            std::int32_t v = word(u(m) + u(t));
            x1 ^= t;
            x4 ^= v;
            std::int32_t old2 = x2;
            x2 = x3 ^ t;
            x3 = old2 ^ v;
        }
        out[base] = idea_mul(x1, at(table, 0, 8));
        out[base + 1] = word(u(x3) + u(at(table, 1, 8)));
        out[base + 2] = word(u(x2) + u(at(table, 2, 8)));
        out[base + 3] = idea_mul(x4, at(table, 3, 8));
    }
}
