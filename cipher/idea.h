// SPDX-License-Identifier: MIT
// IDEA block cipher on 16-bit words held in 32-bit signed slots.
//
// The key is the 8 bytes of a key text (7 characters and the terminating
// zero), one byte per 16-bit key word. Every function works on arrays the
// caller owns; nothing here allocates or keeps state.
#pragma once

#include <array>
#include <cstdint>

// 6 rows by 9 columns, row after row: K(r, c) is element 9 * r + c.
// Columns 0..7 hold the subkeys of rounds 1..8, column 8 those of the
// output transformation.
using subkey_table = std::array<std::int32_t, 54>;

constexpr int idea_rows = 6;
constexpr int idea_columns = 9;

// Multiplication modulo 65537 in which 0 stands for 65536. Operands are
// used as they come, unreduced; the result is always a word.
std::int32_t idea_mul(std::int32_t a, std::int32_t b);

// Multiplicative inverse modulo 65537 of a word (0, meaning 65536, is its
// own inverse).
std::int32_t idea_inv(std::int32_t x);

// Fills an encryption table from exactly the first 8 bytes of key_text.
void idea_expand_key(const char* key_text, subkey_table& table);

// Derives the decryption table from an encryption table. Rows 4 and 5 of
// column 8 of dec are left as they were.
void idea_invert_key(const subkey_table& enc, subkey_table& dec);

// Transforms count words in blocks of four, each block on its own. Positions
// of the last block at or beyond count are taken as zero and not read; out
// receives four words for every started block. count <= 0 does nothing.
void idea_crypt(const std::int32_t* in, std::int32_t* out, const subkey_table& table, std::int32_t count);
