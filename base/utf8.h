// SPDX-License-Identifier: MIT
// UTF-8 as the front end reads it wherever text is shown: one decoder, and
// one set of code points that must not reach a terminal as they are.
#pragma once

#include <cstddef>
#include <string_view>

// The code point that text starts with and its length in bytes, or a
// length of 0 when text does not start with a valid shortest-form UTF-8
// sequence (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view text, char32_t& c);

// Code points that are valid but are shown escaped: controls (C0, DEL,
// C1), and those that change how the rest of a line is laid out (the line
// and paragraph separators, the bidirectional controls).
bool shown_escaped(char32_t c);
