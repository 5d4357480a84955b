// SPDX-License-Identifier: MIT
#include <cstring>

#include "../base/wipe.h"
#include "../cipher/idea_many.h"
#include "codec.h"
#include "decode_rules.h"
#include "digits.h"
#include "records.h"

namespace {

// Length and fill are zero. With status ok this also serves as the plain success that
// digit_text_shape returns.
decode_result refuse(decode_status status, std::int64_t position) { return {status, 0, position, 0}; }

// Why a digit text that did not read as whole blocks of groups up to 65535
// is refused, its offset counted from digits.
decode_result find_refusal(const char* digits, text_span text) {
    // digit_text_shape counts from the trimmed text. Only a bad_character position is an offset,
    // so only it is moved past the white space dropped in front. For example, "  12a" trims to
    // "12a", gives position 3, and becomes 5. A digit count or a group number stays as it is.
    decode_result r = digit_text_shape(text.data, text.size);
    if (r.status == decode_status::bad_character) r.position += text.data - digits;
    // Not reached: the groups did not read.
    if (r.status == decode_status::ok) r.status = decode_status::bad_character;
    return r;
}

}  // namespace

decode_result digit_text_shape(const char* digits, std::size_t n) {
    // The fast path runs only on whole blocks. When the vector parser reads every chunk, the text
    // is ok at once. Otherwise the slower loops below find the first fault in the order
    // bad_character, bad_length, group_too_large.
    if (whole_blocks(n)) {
        // The usual case: the groups read, a chunk at a time, at the speed
        // of the vector parser.
        std::uint16_t words[engine_chunk_words];
        bool read = true;
        for (std::size_t done = 0; read && done < n / word_digits; done += engine_chunk_words) {
            std::size_t count =
                n / word_digits - done < engine_chunk_words ? n / word_digits - done : engine_chunk_words;
            // count is in words, and the parser takes blocks of four of them.
            read = parse_digit_groups(digits + 5 * done, count / 4, words);
        }
        if (read) return refuse(decode_status::ok, 0);
    }
    // A length check alone would hide a stray byte. For example, 21 bytes with an 'x' at the tenth
    // give bad_character 10, not bad_length 21.
    for (std::size_t i = 0; i < n; ++i)
        if (!is_digit(digits[i])) return refuse(decode_status::bad_character, static_cast<std::int64_t>(i) + 1);
    if (!whole_blocks(n)) return refuse(decode_status::bad_length, static_cast<std::int64_t>(n));
    for (std::size_t g = 0; g < n / word_digits; ++g) {
        std::uint16_t word = 0;
        if (!parse_digit_group(digits + 5 * g, word))
            return refuse(decode_status::group_too_large, static_cast<std::int64_t>(g) + 1);
    }
    return refuse(decode_status::ok, 0);
}

bool could_be_digit_text(const char* digits, std::size_t n) {
    return n != 0 && digit_text_shape(digits, n).status == decode_status::ok;
}

decode_result decode_text(const char* digits, std::size_t n, char* output, std::size_t capacity, const codec_key& key) {
    // A null output cannot be written, whatever capacity is given.
    if (output == nullptr) capacity = 0;
    text_span text = trim_space({digits, n});
    // An empty or all-blank text is whole blocks of zero words. The loop then never runs, the
    // check holds, and the result is ok with length 0.
    if (!whole_blocks(text.size)) return find_refusal(digits, text);

    std::size_t total = text.size / word_digits;
    // With capacity 3 and a 40-digit text (total 8), only 3 bytes are written. The rest are still
    // deciphered and checked.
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
        // Deciphered in place, count / 4 blocks of four words.
        cipher.crypt(words, words, count / 4);
        // One plain_check spans every chunk. A zero word that ends one chunk is still refused when
        // a nonzero word opens the next.
        check.take(words, count);
        for (std::size_t i = 0; i < count && done + i < kept; ++i)
            output[done + i] = static_cast<char>(words[i] & 0xFF);
    }
    // words held deciphered password bytes.
    wipe(words, sizeof words);
    if (!read || !check.holds()) {
        // Bytes written before the refusal was known are erased, so nothing of a refused text is
        // left in output.
        wipe(output, kept);
        return read ? refuse(decode_status::wrong_key, 0) : find_refusal(digits, text);
    }
    return {decode_status::ok, static_cast<std::int64_t>(total), 0, static_cast<std::int64_t>(check.zeros)};
}
