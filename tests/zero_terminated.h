// SPDX-License-Identifier: MIT
// A password and a digit text as zero-terminated strings, each converted
// as a batch of one: the plain form the tests and the fuzz targets check
// the codec through.
#pragma once

#include <cstdint>
#include <cstring>

#include "../codec/codec.h"
#include "../codec/key_ring.h"

// Bytes of the digit text of password, terminator included: 20 per started
// group of four characters, plus one.
inline std::int32_t encoded_size(const char* password) {
    return static_cast<std::int32_t>(digit_text_length(std::strlen(password)) + 1);
}

// Writes the digit text of password and its terminator to output, which must
// hold encoded_size(password) bytes. Returns the bytes written, terminator
// included. key_text: 7 characters 0x01..0x7F and a zero byte.
inline std::int32_t encode_password(const char* password, char* output, const char* key_text) {
    codec_key key(key_text);
    text_span one{password, std::strlen(password)};
    return static_cast<std::int32_t>(encode_texts(&one, 1, '\0', output, key));
}

// Bytes the decoded text needs, terminator included: a fifth of the digits
// left after surrounding white space is dropped, plus one.
inline std::int32_t decoded_size(const char* digits) {
    return static_cast<std::int32_t>(trim_space({digits, std::strlen(digits)}).size / word_digits + 1);
}

// Decodes digits into output, which must hold decoded_size(digits) bytes. On
// success output holds the password, the zero bytes that filled its last
// block and a terminator, and length counts the bytes before the
// terminator. On any refusal output holds only zero bytes.
[[nodiscard]] inline decode_result decode_password(const char* digits, char* output, const char* key_text) {
    std::size_t n = std::strlen(digits);
    std::size_t words = trim_space({digits, n}).size / word_digits;
    decode_result r = decode_single(digits, n, output, words, key_ring(key_text));
    // After the password, the zero bytes of the words that filled its last
    // block and the terminator; after a refusal, zero bytes alone.
    std::size_t length = r.status == decode_status::ok ? static_cast<std::size_t>(r.password_length()) : 0;
    std::memset(output + length, 0, words + 1 - length);
    return r;
}
