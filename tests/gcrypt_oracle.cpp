// SPDX-License-Identifier: MIT
#include "gcrypt_oracle.h"

#include <gcrypt.h>

#include <cstdio>
#include <stdexcept>

std::vector<std::int32_t> oracle_crypt(const char* key_text, const std::vector<std::int32_t>& words, bool decrypt) {
    // The lambda runs on the first call only, so libgcrypt's version check and initialisation
    // happen once per process.
    static bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
    unsigned char key[16];
    // The first eight bytes of key_text each fill the low byte of a big-endian 16-bit key word
    // with a zero high byte; key_text must hold at least eight readable bytes.
    for (int i = 0; i < 8; ++i) {
        key[2 * i] = 0;
        key[2 * i + 1] = static_cast<unsigned char>(key_text[i]);
    }
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0)
        throw std::runtime_error("libgcrypt has no IDEA");
    gcry_cipher_setkey(h, key, sizeof key);
    std::vector<unsigned char> bytes(2 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Each word is split big-endian into two bytes, so only its low 16 bits reach the cipher.
        bytes[2 * i] = static_cast<unsigned char>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(words[i]);
    }
    // Skipped for no words, which then gives an empty result; ECB needs whole 8-byte blocks, so a
    // word count that is not a multiple of four makes libgcrypt refuse the buffer.
    if (!bytes.empty()) {
        gcry_error_t e = decrypt ? gcry_cipher_decrypt(h, bytes.data(), bytes.size(), nullptr, 0)
                                 : gcry_cipher_encrypt(h, bytes.data(), bytes.size(), nullptr, 0);
        if (e != 0) throw std::runtime_error("libgcrypt refused the buffer");
    }
    gcry_cipher_close(h);
    std::vector<std::int32_t> out(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) out[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    return out;
}

std::string oracle_encode(const std::string& password, const char* key_text) {
    // Rounds up to a multiple of four with zero fill: a 7-character password gives 8 words, the
    // last one 0.
    std::vector<std::int32_t> words((password.size() + 3) / 4 * 4, 0);
    for (std::size_t i = 0; i < password.size(); ++i) words[i] = static_cast<unsigned char>(password[i]);
    return oracle_digits(words, key_text);
}

std::string oracle_digits(const std::vector<std::int32_t>& words, const char* key_text) {
    std::string digits;
    char group[8];
    for (std::int32_t w : oracle_crypt(key_text, words)) {
        (void)std::snprintf(group, sizeof group, "%05u", static_cast<unsigned>(w));
        digits += group;
    }
    return digits;
}
