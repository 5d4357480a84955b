// SPDX-License-Identifier: MIT
// Reading a fuzzer's bytes as the pieces a target needs, and failing loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// A broken property aborts, so that libFuzzer (and the replay runner) stop
// on it with the input that shows it.
#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            (void)std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

struct fuzz_input {
    const std::uint8_t* data;
    std::size_t size;

    fuzz_input(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}

    // Past the end every byte reads as zero, so a short input is still a case.
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::string_view take(std::size_t n) {
        if (n > size) n = size;
        std::string_view s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
    std::string_view rest() { return take(size); }

    // 7 characters 0x01..0x7F and the terminator: the key texts the key
    // setting lets through.
    std::string key() {
        std::string k(8, '\0');
        for (int i = 0; i < 7; ++i) k[i] = static_cast<char>(1 + byte() % 127);
        return k;
    }
};
