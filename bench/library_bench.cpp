// SPDX-License-Identifier: MIT
// The library's cost per call for one value, through the C interface of the
// shared library, as an application that decodes the password of its
// configuration file pays it; compare with the command's start-up
// (startup.sh), which an application that runs `pwcode decode` pays instead.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "pwcode.h"

namespace {

const char key_text[] = "Ab3$xY!";
const unsigned char password[] = "correct horse battery";  // 21 bytes: 6 blocks

struct ready_key {
    pwcode_key* key = nullptr;
    ready_key() { pwcode_key_new(key_text, 7, &key); }
    ~ready_key() { pwcode_key_free(key); }
};

// The password's digit text, made once, and room for the password again.
struct encoded_sample {
    ready_key k;
    char digits[128];
    std::size_t length = 0;
    unsigned char back[64];
    std::size_t written = 0;
    encoded_sample() { pwcode_encode(k.key, password, sizeof password - 1, digits, sizeof digits, &length); }
};

void bm_key_new_and_free(benchmark::State& state) {
    for (auto _ : state) {
        pwcode_key* key = nullptr;
        benchmark::DoNotOptimize(pwcode_key_new(key_text, 7, &key));
        pwcode_key_free(key);
    }
}

void bm_encode_one(benchmark::State& state) {
    ready_key k;
    char digits[128];
    std::size_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pwcode_encode(k.key, password, sizeof password - 1, digits, sizeof digits, &written));
        benchmark::ClobberMemory();
    }
}

void bm_decode_one(benchmark::State& state) {
    encoded_sample s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pwcode_decode(s.k.key, s.digits, s.length, s.back, sizeof s.back, &s.written, nullptr));
        benchmark::ClobberMemory();
    }
}

// What an application does once: make the key, decode, free the key.
void bm_key_and_decode(benchmark::State& state) {
    encoded_sample s;
    for (auto _ : state) {
        pwcode_key* key = nullptr;
        pwcode_key_new(key_text, 7, &key);
        benchmark::DoNotOptimize(pwcode_decode(key, s.digits, s.length, s.back, sizeof s.back, &s.written, nullptr));
        pwcode_key_free(key);
    }
}

}  // namespace

BENCHMARK(bm_key_new_and_free);
BENCHMARK(bm_encode_one);
BENCHMARK(bm_decode_one);
BENCHMARK(bm_key_and_decode);
BENCHMARK_MAIN();
