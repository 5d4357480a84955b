/*
 * Converts one value under a key text by running the batch codec on a batch of one span with no
 * terminator. A codec_key is built from the key text for each call, and the result is written into
 * a secret_buffer sized to what was converted.
 */
#include "convert.h"

#include "../codec/records.h"

// A single value is a batch of one, with nothing after it.

secret_buffer encode_value(std::string_view password, const key_text& key) {
    codec_key k(key.c_str());
    secret_buffer digits(digit_text_length(password.size()));
    text_span one{password.data(), password.size()};
    digits.resize(encode_texts(&one, 1, no_terminator, digits.data(), k));
    return digits;
}

decode_result decode_value(std::string_view digits, const key_text& key, secret_buffer& password) {
    codec_key k(key.c_str());
    password.clear();
    password.resize(digits.size() / 5 + 1);
    text_span one{digits.data(), digits.size()};
    std::size_t length = 0;
    texts_decoded d = decode_texts(&one, 1, no_terminator, password.data(), &length, k);
    // On refusal the buffer is emptied so that no partial output remains in it; on success it
    // keeps exactly length bytes.
    password.resize(d.converted == 1 ? length : 0);
    if (d.converted == 1) return {decode_status::ok, static_cast<std::int64_t>(length), 0};
    return d.refusal;
}
