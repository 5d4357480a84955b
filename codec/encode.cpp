#include <cstring>

#include "../cipher/wipe.h"
#include "codec.h"

namespace {

// Words are enciphered in chunks so that no password length needs a heap
// buffer; a multiple of four keeps blocks whole.
constexpr std::size_t chunk_words = 256;

void put_five_digits(std::int32_t value, char* out) {
    for (int i = 4; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

std::int32_t encoded_size(const char* password) {
    std::size_t blocks = (std::strlen(password) + 3) / 4;
    return static_cast<std::int32_t>(20 * blocks + 1);
}

std::size_t encode_bytes(const unsigned char* password, std::size_t n, char* output,
                         const subkey_table& enc) {
    std::int32_t plain[chunk_words];
    std::int32_t cipher[chunk_words];
    std::size_t digits = 0;
    for (std::size_t done = 0; done < n; done += chunk_words) {
        std::size_t count = n - done < chunk_words ? n - done : chunk_words;
        for (std::size_t i = 0; i < count; ++i) plain[i] = password[done + i];
        idea_crypt(plain, cipher, enc, static_cast<std::int32_t>(count));
        std::size_t words = (count + 3) / 4 * 4;
        for (std::size_t i = 0; i < words; ++i, digits += 5) put_five_digits(cipher[i], output + digits);
    }
    output[digits] = '\0';
    wipe(plain, sizeof plain);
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
