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
