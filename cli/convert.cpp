#include "convert.h"

#include <cstring>

secret_buffer encode_value(std::string_view password, const key_text& key) {
    subkey_table enc;
    idea_expand_key(key.c_str(), enc);
    secret_buffer digits(20 * ((password.size() + 3) / 4) + 1);
    std::size_t n = encode_bytes(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                                 digits.data(), enc);
    wipe(enc.data(), sizeof enc);
    digits.resize(n);
    return digits;
}

decode_result decode_value(std::string_view digits, const key_text& key, secret_buffer& password) {
    subkey_table enc, dec;
    idea_expand_key(key.c_str(), enc);
    idea_invert_key(enc, dec);
    password.clear();
    password.resize(digits.size() / 5 + 1);
    decode_result result = decode_digits(digits.data(), digits.size(), password.data(), dec);
    wipe(enc.data(), sizeof enc);
    wipe(dec.data(), sizeof dec);
    password.resize(result.status == decode_status::ok ? ::strnlen(password.data(), password.size()) : 0);
    return result;
}
