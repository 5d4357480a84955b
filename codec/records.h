// SPDX-License-Identifier: MIT
// Inside the conversion engine: what its files share, and nothing outside
// the codec uses. The interface is codec.h.
#pragma once

#include <cstddef>

#include "codec.h"

// Words the engine holds at a time, on the stack: 2 KiB, so that the
// library is safe on threads with small stacks. Records are gathered until
// their words fill a chunk; a record longer than that goes alone through
// the long-record paths, which take it a chunk at a time.
constexpr std::size_t engine_chunk_words = 1024;

// The long-record path of encode_texts: the digits of n password bytes,
// exactly digit_text_length(n) bytes, nothing after them.
std::size_t encode_digits(const unsigned char* password, std::size_t n, char* output, const codec_key& key);

// A password of length bytes, decoded to out, taken into the batch result:
// its length recorded in lengths (when not null), the terminator written
// after it, out moved past both.
void take_decoded(std::size_t length, int terminator, char*& out, std::size_t* lengths, texts_decoded& result);

// The same for a text that decode_text, under one key or a ring, read
// alone to out (room bytes at most) with the result single. A refusal, or
// a password that the terminator does not carry, ends the batch instead:
// false, with why in result.refusal (ok for the second) and nothing of the
// text left at out.
bool take_alone(const decode_result& single, std::size_t room, int terminator, char*& out, std::size_t* lengths,
                texts_decoded& result);
