// The conversion engine: many passwords or digit texts in one call, a single
// value being a batch of one. The words of many records go through the
// cipher together and their digits are made and read many at a time, which
// is what makes bulk conversion fast. Every record's result is exactly what
// encode_bytes or decode_digits gives for it alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

// Words the engine holds at a time, on the stack: 2 KiB, so that the
// library is safe on threads with small stacks.
constexpr std::size_t engine_chunk_words = 1024;

// A terminator of -1: records are written one after the other with
// nothing after each (a batch of one value).
constexpr int no_terminator = -1;

struct text_span {
    const char* data;
    std::size_t size;
};

// Bytes a record's digit text takes: 20 per started group of four.
constexpr std::size_t digit_text_length(std::size_t password_length) { return 20 * ((password_length + 3) / 4); }

// Writes, for each password in turn, its digit text and then terminator
// (a byte, or no_terminator) to out, which must hold
// digit_text_length(size) + 1 bytes per password. Passwords may hold any
// byte. Returns the bytes written.
std::size_t encode_texts(const text_span* passwords, std::size_t count, int terminator, char* out,
                         const codec_key& key);

// Whether a password written as a record ended by terminator reads back as
// that one record, whole: it holds no terminator nor, as a line (a
// terminator of '\n'), ends in a carriage return, which a reader of lines
// drops with the line feed.
bool record_carries(const char* password, std::size_t n, int terminator);

struct texts_decoded {
    std::size_t converted = 0;  // texts decoded, counted from the first
    std::size_t written = 0;    // bytes written to out for them
    // When converted < count, why the next text was refused: a refusal as
    // decode_digits gives it, or else (status ok) a password that the
    // terminator does not carry (record_carries).
    decode_result refusal{decode_status::ok, 0, 0};
};

// Writes, for each digit text in turn, its password (up to the zero words
// that filled its last block) and then terminator to out, which must hold
// size / 5 + 1 bytes per text. If lengths is not null, lengths[i] receives
// the length of password i. Stops at the first text that is refused; out
// holds nothing of it past written.
texts_decoded decode_texts(const text_span* texts, std::size_t count, int terminator, char* out,
                           std::size_t* lengths, const codec_key& key);
