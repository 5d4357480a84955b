// SPDX-License-Identifier: MIT
// Windows hands a program its arguments and console input as UTF-16; a
// password is its UTF-8 bytes on every platform, so that a digit text made
// on one decodes on the other. No Unicode normalisation is applied: the
// same letters typed as different code points are different passwords.
#pragma once

#include <cstddef>

#include "secret_buffer.h"

// Appends the UTF-8 form of the count UTF-16 code units at text to out.
// False, with out left as it was, when text holds a surrogate without its
// partner: such a text has no UTF-8 form, and guessing one would make a
// password no one can type again.
bool utf16_to_utf8(const char16_t* text, std::size_t count, secret_buffer& out);

// Writes the UTF-16 form of the count UTF-8 bytes at text to out, which
// has room for count code units (never fewer bytes than units), and returns
// the units written; the caller wipes out. For a console that takes only
// UTF-16: a byte that does not belong to a well-formed sequence becomes
// U+FFFD, since a console can only show what was there, not refuse it.
std::size_t utf8_to_utf16(const char* text, std::size_t count, char16_t* out);
