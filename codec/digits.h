// Five-digit groups <-> 16-bit words, many at a time: the digit text's
// inner loop. The processor's vector instructions are used where it has
// them; the results are the same either way.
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

// The scalar forms, for tests that compare the two.
void format_digit_groups_scalar(const std::uint16_t* words, std::size_t n, char* out);
bool parse_digit_groups_scalar(const char* digits, std::size_t blocks, std::uint16_t* words);
