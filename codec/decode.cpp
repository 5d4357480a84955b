#include <cstring>

#include "../cipher/wipe.h"
#include "codec.h"

namespace {

constexpr std::size_t chunk_words = 256;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int32_t group_value(const char* d) {
    return (d[0] - '0') * 10000 + (d[1] - '0') * 1000 + (d[2] - '0') * 100 + (d[3] - '0') * 10 +
           (d[4] - '0');
}

// The digit text without the white space around it.
struct span {
    const char* begin;
    std::size_t size;
    std::size_t offset;  // of begin in the original text
};

span trim(const char* digits, std::size_t n) {
    std::size_t first = 0;
    while (first < n && is_space(digits[first])) ++first;
    std::size_t last = n;
    while (last > first && is_space(digits[last - 1])) --last;
    return {digits + first, last - first, first};
}

decode_result refuse(decode_status status, std::int64_t position) {
    return {status, 0, position};
}

// Under the key it was made with, a digit text deciphers to bytes 1..255
// followed by at most three zero words that filled the last block. Under any
// other key, or after damage, that pattern is all but impossible.
struct key_check {
    std::size_t first_zero = SIZE_MAX;
    bool failed = false;

    void take(const std::int32_t* words, std::size_t count, std::size_t index) {
        for (std::size_t i = 0; i < count; ++i) {
            if (words[i] > 255 || (words[i] != 0 && first_zero != SIZE_MAX)) failed = true;
            if (words[i] == 0 && first_zero == SIZE_MAX) first_zero = index + i;
        }
    }
    bool holds(std::size_t total) const {
        return !failed && (first_zero == SIZE_MAX || total - first_zero <= 3);
    }
};

}  // namespace

std::int32_t decoded_size(const char* digits) {
    return static_cast<std::int32_t>(trim(digits, std::strlen(digits)).size / 5 + 1);
}

decode_result decode_digits(const char* digits, std::size_t n, char* output,
                            const subkey_table& dec) {
    output[0] = '\0';
    span text = trim(digits, n);
    for (std::size_t i = 0; i < text.size; ++i)
        if (!is_digit(text.begin[i]))
            return refuse(decode_status::bad_character, static_cast<std::int64_t>(text.offset + i + 1));
    if (text.size % 20 != 0)
        return refuse(decode_status::bad_length, static_cast<std::int64_t>(text.size));

    std::size_t total = text.size / 5;
    for (std::size_t g = 0; g < total; ++g)
        if (group_value(text.begin + 5 * g) > 65535)
            return refuse(decode_status::group_too_large, static_cast<std::int64_t>(g + 1));

    std::int32_t cipher[chunk_words];
    std::int32_t plain[chunk_words];
    key_check check;
    for (std::size_t done = 0; done < total; done += chunk_words) {
        std::size_t count = total - done < chunk_words ? total - done : chunk_words;
        for (std::size_t i = 0; i < count; ++i) cipher[i] = group_value(text.begin + 5 * (done + i));
        idea_crypt(cipher, plain, dec, static_cast<std::int32_t>(count));
        check.take(plain, count, done);
        for (std::size_t i = 0; i < count; ++i) output[done + i] = static_cast<char>(plain[i] & 0xFF);
    }
    wipe(plain, sizeof plain);
    if (!check.holds(total)) {
        wipe(output, total);
        output[0] = '\0';
        return refuse(decode_status::wrong_key, 0);
    }
    output[total] = '\0';
    return {decode_status::ok, static_cast<std::int64_t>(total), 0};
}

decode_result decode_password(const char* digits, char* output, const char* key_text) {
    subkey_table enc, dec;
    idea_expand_key(key_text, enc);
    idea_invert_key(enc, dec);
    decode_result result = decode_digits(digits, std::strlen(digits), output, dec);
    wipe(enc.data(), sizeof enc);
    wipe(dec.data(), sizeof dec);
    return result;
}
