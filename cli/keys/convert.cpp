// SPDX-License-Identifier: MIT
#include "convert.h"

// A single value is a batch of one, with nothing after it.

secret_buffer encode_value(std::string_view password, const codec_key& key) {
    // Room for the whole digit text. encode_texts returns the bytes it wrote, and the buffer is
    // cut to that count.
    secret_buffer digits(digit_text_length(password.size()));
    text_span one{password.data(), password.size()};
    digits.resize(encode_texts(&one, 1, no_terminator, digits.data(), key));
    return digits;
}

secret_buffer encode_value(std::string_view password, const key_text& key) {
    // A codec_key is built from the key text on each call.
    return encode_value(password, codec_key(key.c_str()));
}

decode_result decode_value(std::string_view digits, const key_ring& keys, secret_buffer& password,
                           std::size_t* key_number) {
    password.clear();
    // The room is sized from the digit count before decoding: one byte for every word_digits
    // digits, plus one.
    password.resize(digits.size() / word_digits + 1);
    decode_result r = decode_single(digits.data(), digits.size(), password.data(), password.size(), keys, key_number);
    // On any failure the buffer is emptied, so no partial text is left in it.
    password.resize(r.status == decode_status::ok ? static_cast<std::size_t>(r.password_length()) : 0);
    return r;
}

decode_result decode_value(std::string_view digits, const key_text& key, secret_buffer& password) {
    // A ring of this one key, so key_number is always left unset here.
    return decode_value(digits, key_ring(key.c_str()), password);
}
