// SPDX-License-Identifier: MIT
// Password <-> digit text: the codec's interface, for the command, the
// library, the tests and the benchmarks.
//
// A password of n bytes (any values 1..255) becomes 20 decimal digits for
// every started group of four bytes: each byte is widened to one word, the
// words are enciphered with IDEA under the key text, and every cipher word is
// written as five zero-filled digits. No I/O: callers own every buffer.
//
// One engine converts: many passwords or digit texts in one call, a single
// value being a batch of one. The words of many records go through the
// cipher together and their digits are made and read many at a time, which
// is what makes bulk conversion fast.
#pragma once

#include <cstddef>
#include <cstdint>

#include "key.h"

// Longest password pwcode converts: 1 MiB. Far more than any password
// needs and more than the longest argument Linux passes (128 KiB), yet
// small enough that a run holding one password, its digit text and the
// input it came from stays within a few megabytes.
constexpr std::size_t max_password_length = std::size_t(1) << 20;

// The longest digit text accepted: that of the longest password, with some
// room for white space around it.
constexpr std::size_t max_digit_text_length = 5 * max_password_length + 4096;

// The digits of one cipher word: a group, zero-filled. A digit text of n
// digits holds n / word_digits words, one password byte each.
constexpr std::size_t word_digits = 5;

// The digits of a block of four password bytes: four cipher words of five
// digits. Every digit text is a multiple of this long.
constexpr std::size_t digit_block = 4 * word_digits;

// Bytes a password's digit text takes: digit_block per started group of
// four. A length whose digits would not fit a size_t gets the largest size
// instead of a wrapped small one.
constexpr std::size_t digit_text_length(std::size_t password_length) {
    std::size_t blocks = password_length / 4 + (password_length % 4 != 0 ? 1 : 0);
    return blocks > SIZE_MAX / digit_block ? SIZE_MAX : digit_block * blocks;
}

// What keeps a password from being encoded as a value of its own.
enum class password_fault {
    none,
    too_long,   // longer than max_password_length
    zero_byte,  // a zero byte: it would read back as the zero fill of a last block
};

// The rule for a password converted on its own (a value, a record of the
// filters, the library's): at most max_password_length bytes, checked
// first, and no zero byte. A null password of n > 0 bytes has nothing
// that could be encoded and counts as holding a zero byte.
password_fault password_fault_of(const char* password, std::size_t n);

// The digits of a digit text: ASCII 0 to 9, nothing else.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether n digits are whole blocks, as every digit text is.
constexpr bool whole_blocks(std::size_t n) { return n % digit_block == 0; }

// The white space a digit text may have around it: blank, tab, LF, VT, FF
// and CR.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct text_span {
    const char* data;
    std::size_t size;
};

// The text without the white space around it.
inline text_span trim_space(text_span t) {
    std::size_t first = 0, last = t.size;
    while (first < last && is_space(t.data[first])) ++first;
    while (last > first && is_space(t.data[last - 1])) --last;
    return {t.data + first, last - first};
}

// A terminator of -1: records are written one after the other with
// nothing after each (a batch of one value).
constexpr int no_terminator = -1;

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

enum class decode_status {
    ok,
    bad_character,    // position: 1-based offset of the first non-digit
    bad_length,       // position: the number of digits
    group_too_large,  // position: 1-based number of the five-digit group
    wrong_key,        // the words do not decipher to a password
    // More than one key of a ring takes the text, and nothing tells which
    // password is meant: length is the number (1-based) of the first key
    // that takes it, position that of the second.
    ambiguous,
};

struct decode_result {
    decode_status status;
    // On success: the bytes the text decodes to, one per five-digit group:
    // the password, then the zero bytes that filled its last block.
    std::int64_t length;
    std::int64_t position;  // on failure: where, as described above
    std::int64_t fill;      // on success: how many of length are fill, 0 to 3

    std::int64_t password_length() const { return length - fill; }
};

struct texts_decoded {
    std::size_t converted = 0;  // texts decoded, counted from the first
    std::size_t written = 0;    // bytes written to out for them
    // When converted < count, why the next text was refused: a refusal as
    // decode_text gives it, or else (status ok) a password that the
    // terminator does not carry (record_carries).
    decode_result refusal{decode_status::ok, 0, 0, 0};
};

// Writes, for each digit text in turn, its password (up to the zero words
// that filled its last block) and then terminator to out, which must hold
// size / 5 + 1 bytes per text. If lengths is not null, lengths[i] receives
// the length of password i. White space around a text is dropped. Stops at
// the first text that is refused; out holds nothing of it past written.
texts_decoded decode_texts(const text_span* texts, std::size_t count, int terminator, char* out, std::size_t* lengths,
                           const codec_key& key);

// One digit text of n bytes under key, the password bytes written to output
// as far as capacity allows (output may be null with capacity 0, to learn
// only whether and to what the text decodes); up to min(capacity, digits /
// 5) bytes are written, the zero fill bytes included. The batch engine
// takes this path for a text longer than it holds at once. On a refusal
// nothing written is left.
[[nodiscard]] decode_result decode_text(const char* digits, std::size_t n, char* output, std::size_t capacity,
                                        const codec_key& key);

// The index of the first of the texts that key decodes; count when none
// does. The first block of each is deciphered, many at once, and only a
// text whose first block could start a password is deciphered whole: a
// cheap way to learn that another key takes none of a batch of texts.
std::size_t first_decoded(const text_span* texts, std::size_t count, const codec_key& key);

// The shape of a digit text, the white space around it already dropped:
// nothing but digits, whole blocks of them, and every five-digit group at
// most 65535. Status ok when n bytes have it, or else their first fault
// in that order: bad_character, bad_length or group_too_large with its
// position as decode_status describes it (the offset counted from digits).
// Every decoding path refuses a text by this; the batch paths read the
// groups with the same parser and ask this only why a text was refused.
decode_result digit_text_shape(const char* digits, std::size_t n);

// Whether n bytes have the shape of a digit text that some key could have
// made, and at least one block: what digit_text_shape accepts, but for the
// empty text. No key decodes a run that fails this, so nothing can be
// learnt from trying one.
bool could_be_digit_text(const char* digits, std::size_t n);
