// SPDX-License-Identifier: MIT
#include <cstring>

#include "../base/wipe.h"
#include "../cipher/idea_many.h"
#include "codec.h"
#include "digits.h"
#include "records.h"

std::size_t encode_digits(const unsigned char* password, std::size_t n, char* output, const codec_key& key) {
    // Words are enciphered in chunks so that no password length needs a
    // heap buffer, and the chunk is small enough for threads with small
    // stacks.
    std::uint16_t words[engine_chunk_words];
    idea_words_key cipher(key.enc());
    std::size_t digits = 0;
    for (std::size_t done = 0; done < n; done += engine_chunk_words) {
        std::size_t count = n - done < engine_chunk_words ? n - done : engine_chunk_words;
        std::size_t padded = (count + 3) / 4 * 4;
        for (std::size_t i = 0; i < count; ++i) words[i] = password[done + i];
        // The last block is filled up with zero words.
        for (std::size_t i = count; i < padded; ++i) words[i] = 0;
        cipher.crypt(words, words, padded / 4);
        format_digit_groups(words, padded, output + digits);
        digits += 5 * padded;
    }
    wipe(words, sizeof words);
    return digits;
}

password_fault password_fault_of(const char* password, std::size_t n) {
    if (n > max_password_length) return password_fault::too_long;
    if (n != 0 && (password == nullptr || std::memchr(password, 0, n) != nullptr)) return password_fault::zero_byte;
    return password_fault::none;
}
