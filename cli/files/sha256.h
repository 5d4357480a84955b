// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), for the baseline of known non-texts: it records a
// run of digits by its hash, so that the file never holds the digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class sha256 {
public:
    sha256();
    sha256(const sha256&) = delete;
    sha256& operator=(const sha256&) = delete;
    ~sha256();  // wipes what it was given

    void update(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the object is spent.
    std::string hex_digest();

private:
    void compress(const unsigned char* block);
    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> block_{};
    std::size_t used_ = 0;      // bytes in block_
    std::uint64_t length_ = 0;  // bytes given in all
};
