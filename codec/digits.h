// Five-digit groups <-> 16-bit words, many at a time: the digit text's
// inner loop. The processor's vector instructions are used where it has
// them, chosen at run time; every variant gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes each of n words as five decimal digits, zero-filled: 5 * n bytes,
// nothing after them.
void format_digit_groups(const std::uint16_t* words, std::size_t n, char* out);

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
