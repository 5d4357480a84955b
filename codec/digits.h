// SPDX-License-Identifier: MIT
// Five-digit groups <-> 16-bit words, many at a time: the digit text's
// inner loop. The processor's vector instructions are used where it has
// them, chosen at run time; every variant gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes each of n words as five decimal digits, zero-filled: 5 * n bytes,
// nothing after them.
void format_digit_groups(const std::uint16_t* words, std::size_t n, char* out);

// Reads the five-digit group at digits into word: false when a byte is not
// a digit or the group is above 65535, and word then holds junk. The one
// reading of a group: parse_digit_groups is this over many groups, in its
// vector variants many at once.
inline bool parse_digit_group(const char* digits, std::uint16_t& word) {
    std::uint32_t value = 0;
    bool ok = true;
    for (int d = 0; d < 5; ++d) {
        auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(digits[d]) - '0');
        ok &= digit <= 9;
        value = 10 * value + digit;
    }
    word = static_cast<std::uint16_t>(value);
    return ok & (value <= 65535);
}

// Reads 4 * blocks five-digit groups (20 digits a block) into words. False
// when a byte is not a digit or a group is above 65535; words then holds
// junk. Reads nothing past the 20 * blocks digits.
bool parse_digit_groups(const char* digits, std::size_t blocks, std::uint16_t* words);

// The variants, for tests and benchmarks that run each one the machine
// supports.
enum class digit_variant {
    scalar,
    avx2,
    avx512,  // AVX-512BW and VBMI
};

constexpr digit_variant digit_variants[] = {digit_variant::scalar, digit_variant::avx2, digit_variant::avx512};

const char* digit_variant_name(digit_variant v);

// Whether this build has the variant and this processor can run it.
bool digit_variant_runs(digit_variant v);

// A variant this processor cannot run is replaced by the scalar one.
void format_digit_groups(digit_variant v, const std::uint16_t* words, std::size_t n, char* out);
bool parse_digit_groups(digit_variant v, const char* digits, std::size_t blocks, std::uint16_t* words);
