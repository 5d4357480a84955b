// Password <-> digit text.
//
// A password of n bytes (any values 1..255) becomes 20 decimal digits for
// every started group of four bytes: each byte is widened to one word, the
// words are enciphered with IDEA under the key text, and every cipher word is
// written as five zero-filled digits. No I/O, no allocation: callers own
// every buffer and size it with encoded_size / decoded_size.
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

// Bytes of the digit text of password, terminator included: 20 per started
// group of four characters, plus one.
std::int32_t encoded_size(const char* password);

// Writes the digit text of password and its terminator to output, which must
// hold encoded_size(password) bytes. Returns the bytes written, terminator
// included. key_text: 7 characters 0x01..0x7F and a zero byte.
std::int32_t encode_password(const char* password, char* output, const char* key_text);

// The same for n password bytes under a ready key: writes 20 * ceil(n / 4)
// digits and a terminator; returns the digit count.
std::size_t encode_bytes(const unsigned char* password, std::size_t n, char* output, const codec_key& key);

// The same without the terminator: exactly 20 * ceil(n / 4) bytes written.
std::size_t encode_digits(const unsigned char* password, std::size_t n, char* output, const codec_key& key);

enum class decode_status {
    ok,
    bad_character,    // position: 1-based offset of the first non-digit
    bad_length,       // position: the number of digits
    group_too_large,  // position: 1-based number of the five-digit group
    wrong_key,        // the words do not decipher to a password
};

struct decode_result {
    decode_status status;
    std::int64_t length;    // on success: bytes written before the terminator
    std::int64_t position;  // on failure: where, as described above
};

// Bytes the decoded text needs, terminator included: a fifth of the digits
// left after surrounding white space is dropped, plus one.
std::int32_t decoded_size(const char* digits);

// Decodes digits into output, which must hold decoded_size(digits) bytes. On
// success output holds the password, the zero bytes that filled its last
// block and a terminator. On any refusal output holds the empty text and
// nothing of the deciphered words remains.
[[nodiscard]] decode_result decode_password(const char* digits, char* output, const char* key_text);

// The same for n bytes of digit text under a ready key.
[[nodiscard]] decode_result decode_digits(const char* digits, std::size_t n, char* output, const codec_key& key);

// Whether n bytes have the shape of a digit text that some key could have
// made: a positive multiple of 20 digits read as five-digit groups, none
// above 65535, exactly as the decoders read them. No key decodes a run
// that fails this, so nothing can be learnt from trying one.
bool could_be_digit_text(const char* digits, std::size_t n);

// What every decoder runs: n bytes of digit text under key, the password
// bytes written to output as far as capacity allows (output may be null
// with capacity 0, to learn only whether and to what the text decodes). On
// success length is the password's length, without the zero bytes that
// filled its last block; up to min(capacity, digits / 5) bytes were
// written, the zero fill bytes included. On a refusal nothing written is
// left.
[[nodiscard]] decode_result decode_text(const char* digits, std::size_t n, char* output, std::size_t capacity,
                                        const codec_key& key);
