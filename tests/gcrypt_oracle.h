// SPDX-License-Identifier: MIT
// libgcrypt's IDEA in ECB mode, set up the way our key text is read: the 8
// key bytes become eight big-endian 16-bit key words with zero high bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Enciphers (or deciphers) words, a multiple of four, each 0..65535.
std::vector<std::int32_t> oracle_crypt(const char* key_text, const std::vector<std::int32_t>& words,
                                       bool decrypt = false);

// The digit text of chosen plain words (a multiple of four), enciphered by
// the oracle and written with printf's "%05u": words no password gives,
// such as a zero word in the middle or a whole block of fill.
std::string oracle_digits(const std::vector<std::int32_t>& words, const char* key_text);

// The digit text of password, built the same way.
std::string oracle_encode(const std::string& password, const char* key_text);
