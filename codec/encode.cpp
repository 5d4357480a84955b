#include <cstring>

#include "../cipher/idea_many.h"
#include "../cipher/wipe.h"
#include "codec.h"
#include "digits.h"

namespace {

// Words are enciphered in chunks so that no password length needs a heap
// buffer; 16 KiB of them stay in the first-level cache between the steps.
constexpr std::size_t chunk_words = 8192;

}  // namespace

std::int32_t encoded_size(const char* password) {
    std::size_t blocks = (std::strlen(password) + 3) / 4;
    return static_cast<std::int32_t>(20 * blocks + 1);
}

std::size_t encode_bytes(const unsigned char* password, std::size_t n, char* output,
                         const subkey_table& enc) {
    std::uint16_t words[chunk_words];
    std::size_t digits = 0;
    for (std::size_t done = 0; done < n; done += chunk_words) {
        std::size_t count = n - done < chunk_words ? n - done : chunk_words;
        std::size_t padded = (count + 3) / 4 * 4;
        for (std::size_t i = 0; i < count; ++i) words[i] = password[done + i];
        // The last block is filled up with zero words.
        for (std::size_t i = count; i < padded; ++i) words[i] = 0;
        idea_crypt_words(words, words, enc, padded / 4);
        format_digit_groups(words, padded, output + digits);
        digits += 5 * padded;
    }
    output[digits] = '\0';
    wipe(words, sizeof words);
    return digits;
}

std::int32_t encode_password(const char* password, char* output, const char* key_text) {
    subkey_table enc;
    idea_expand_key(key_text, enc);
    std::size_t digits = encode_bytes(reinterpret_cast<const unsigned char*>(password),
                                      std::strlen(password), output, enc);
    wipe(enc.data(), sizeof enc);
    return static_cast<std::int32_t>(digits + 1);
}
