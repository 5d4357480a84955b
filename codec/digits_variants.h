// SPDX-License-Identifier: MIT
// The digit group variants as the dispatcher sees them; each lives in its
// own file, compiled for its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

void format_digit_groups_scalar(const std::uint16_t* words, std::size_t n, char* out);
bool parse_digit_groups_scalar(const char* digits, std::size_t blocks, std::uint16_t* words);

#if defined(__x86_64__)
// They finish what is left over with the scalar forms.
void format_digit_groups_avx2(const std::uint16_t* words, std::size_t n, char* out);
bool parse_digit_groups_avx2(const char* digits, std::size_t blocks, std::uint16_t* words);
void format_digit_groups_avx512(const std::uint16_t* words, std::size_t n, char* out);
bool parse_digit_groups_avx512(const char* digits, std::size_t blocks, std::uint16_t* words);
#endif
