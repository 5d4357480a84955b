#include <cstring>

#include "../base/wipe.h"
#include "../cipher/idea_many.h"
#include "codec.h"
#include "decode_rules.h"
#include "digits.h"
#include "records.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int32_t group_value(const char* d) {
    return (d[0] - '0') * 10000 + (d[1] - '0') * 1000 + (d[2] - '0') * 100 + (d[3] - '0') * 10 + (d[4] - '0');
}

decode_result refuse(decode_status status, std::int64_t position) { return {status, 0, position, 0}; }

// Why a digit text that did not read as whole blocks of groups up to 65535
// is refused: the first fault in this order.
decode_result find_refusal(const char* digits, text_span text) {
    auto offset = static_cast<std::int64_t>(text.data - digits);
    for (std::size_t i = 0; i < text.size; ++i)
        if (!is_digit(text.data[i]))
            return refuse(decode_status::bad_character, offset + static_cast<std::int64_t>(i) + 1);
    if (text.size % digit_block != 0) return refuse(decode_status::bad_length, static_cast<std::int64_t>(text.size));
    for (std::size_t g = 0; g < text.size / 5; ++g)
        if (group_value(text.data + 5 * g) > 65535)
            return refuse(decode_status::group_too_large, static_cast<std::int64_t>(g + 1));
    return refuse(decode_status::bad_character, 0);  // not reached: the groups did not read
}

}  // namespace

bool could_be_digit_text(const char* digits, std::size_t n) {
    if (n == 0 || n % digit_block != 0) return false;
    std::uint16_t words[engine_chunk_words];
    for (std::size_t done = 0; done < n / 5; done += engine_chunk_words) {
        std::size_t count = n / 5 - done < engine_chunk_words ? n / 5 - done : engine_chunk_words;
        if (!parse_digit_groups(digits + 5 * done, count / 4, words)) return false;
    }
    return true;
}

decode_result decode_text(const char* digits, std::size_t n, char* output, std::size_t capacity, const codec_key& key) {
    if (output == nullptr) capacity = 0;
    text_span text = trim_space({digits, n});
    if (text.size % digit_block != 0) return find_refusal(digits, text);

    std::size_t total = text.size / 5;
    std::size_t kept = total < capacity ? total : capacity;  // bytes written to output
    std::uint16_t words[engine_chunk_words];
    idea_words_key cipher(key.dec());
    plain_check check;
    bool read = true;
    for (std::size_t done = 0; done < total; done += engine_chunk_words) {
        std::size_t count = total - done < engine_chunk_words ? total - done : engine_chunk_words;
        if (!parse_digit_groups(text.data + 5 * done, count / 4, words)) {
            read = false;
            break;
        }
        cipher.crypt(words, words, count / 4);
        check.take(words, count);
        for (std::size_t i = 0; i < count && done + i < kept; ++i)
            output[done + i] = static_cast<char>(words[i] & 0xFF);
    }
    wipe(words, sizeof words);
    if (!read || !check.holds()) {
        wipe(output, kept);
        return read ? refuse(decode_status::wrong_key, 0) : find_refusal(digits, text);
    }
    return {decode_status::ok, static_cast<std::int64_t>(total), 0, static_cast<std::int64_t>(check.zeros)};
}

std::int32_t decoded_size(const char* digits) {
    return static_cast<std::int32_t>(trim_space({digits, std::strlen(digits)}).size / 5 + 1);
}

decode_result decode_password(const char* digits, char* output, const char* key_text) {
    codec_key key(key_text);
    text_span one{digits, std::strlen(digits)};
    std::size_t words = trim_space(one).size / 5;
    std::size_t length = 0;
    texts_decoded d = decode_texts(&one, 1, no_terminator, output, &length, key);
    // After the password, the zero bytes of the words that filled its last
    // block and the terminator; after a refusal, zero bytes alone.
    if (d.converted != 1) length = 0;
    std::memset(output + length, 0, words + 1 - length);
    if (d.converted != 1) return d.refusal;
    return {decode_status::ok, static_cast<std::int64_t>(words), 0, static_cast<std::int64_t>(words - length)};
}
