// SPDX-License-Identifier: MIT
// Seeded random keys, words and passwords for the property tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct test_random {
    std::mt19937 gen;
    explicit test_random(unsigned seed) : gen(seed) {}

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }

    // 7 characters 0x01..0x7F and the terminator.
    std::string key() {
        std::string k;
        for (int i = 0; i < 7; ++i) k += static_cast<char>(between(1, 127));
        return k;
    }
    std::vector<std::int32_t> words(std::size_t n) {
        std::vector<std::int32_t> w(n);
        for (auto& x : w) x = between(0, 65535);
        return w;
    }
    // Bytes 1..255, never zero.
    std::string password(std::size_t n) {
        std::string p;
        for (std::size_t i = 0; i < n; ++i) p += static_cast<char>(between(1, 255));
        return p;
    }
};
