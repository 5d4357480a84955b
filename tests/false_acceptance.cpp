// SPDX-License-Identifier: MIT
// Measures how often a digit text is accepted under a key text other than
// the one it was made with, and how often a run of 20 random digits (an
// account number, a timestamp: a decoy in a configuration file) passes the
// key check, alone and under key rings of 1, 2, 4 and 8 keys. Not part of
// the suite: run it by hand,
//   build/<preset>/tests/false_acceptance [keys] [texts] [runs] [ring runs]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../codec/codec.h"
#include "../codec/key_ring.h"
#include "random.h"
#include "zero_terminated.h"

namespace {

// Whether n bytes of digits decode under key, through the engine as the
// program runs it; out holds n / 5 bytes.
bool decodes(const char* digits, std::size_t n, const codec_key& key, char* out) {
    text_span one{digits, n};
    return decode_texts(&one, 1, no_terminator, out, nullptr, key).converted == 1;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 2000;
    int texts = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 20000;
    test_random rnd(99);
    // Digit texts of 1..16 characters (one to four blocks) under random keys.
    std::vector<std::string> digit_texts;
    std::vector<std::string> made_with;
    for (int t = 0; t < texts; ++t) {
        std::string key = rnd.key();
        std::string password = rnd.password(static_cast<std::size_t>(rnd.between(1, 16)));
        std::vector<char> out(static_cast<std::size_t>(encoded_size(password.c_str())));
        encode_password(password.c_str(), out.data(), key.c_str());
        digit_texts.emplace_back(out.data());
        made_with.push_back(key);
    }
    long long tried = 0, accepted = 0, one_block = 0, one_block_accepted = 0;
    std::vector<char> out(100);
    for (int k = 0; k < keys; ++k) {
        std::string key = rnd.key();
        codec_key dec(key.c_str());
        for (int t = 0; t < texts; ++t) {
            if (made_with[static_cast<std::size_t>(t)] == key) continue;
            const std::string& d = digit_texts[static_cast<std::size_t>(t)];
            ++tried;
            bool ok = decodes(d.data(), d.size(), dec, out.data());
            accepted += ok;
            if (d.size() == 20) {
                ++one_block;
                one_block_accepted += ok;
            }
        }
    }
    std::printf("%lld of %lld wrong-key decodes accepted (%lld of %lld one-block texts)\n", accepted, tried,
                one_block_accepted, one_block);

    // Runs of 20 random digits. Each must first read as four groups of at
    // most 65535 (chance 0.65536^4), then decipher to the pattern of a
    // password: bytes 1..255, then at most three zero words. The whole
    // chance, near 4e-11, is too small to hit; its factors are measured
    // instead: the groups, one word in 1..255, and two such words in a row
    // (which shows that the words pass on their own, so the chances multiply).
    long long runs = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 100000000;
    long long fit = 0, one_word = 0, two_words = 0, run_accepted = 0;
    std::unique_ptr<codec_key> key;
    for (long long i = 0; i < runs; ++i) {
        if (i % 100000 == 0) key = std::make_unique<codec_key>(rnd.key().c_str());
        char digits[21];
        std::int32_t words[4], plain[4];
        bool fits = true;
        for (int w = 0; w < 4; ++w) {
            std::int32_t group = 0;
            for (int d = 0; d < 5; ++d) {
                int digit = rnd.between(0, 9);
                digits[5 * w + d] = static_cast<char>('0' + digit);
                group = 10 * group + digit;
            }
            fits &= group <= 65535;
            words[w] = group;
        }
        if (!fits) continue;
        ++fit;
        idea_crypt(words, plain, key->dec(), 4);
        bool first = plain[0] >= 1 && plain[0] <= 255;
        one_word += first;
        two_words += first && plain[1] >= 1 && plain[1] <= 255;
        run_accepted += decodes(digits, 20, *key, out.data());
    }
    double groups = static_cast<double>(fit) / static_cast<double>(runs);
    double p = static_cast<double>(one_word) / static_cast<double>(fit);
    double q = 1.0 / 65536;  // a zero word, which may fill the end
    double block = p * (p * p * p + p * p * q + p * q * q + q * q * q);
    std::printf("random 20-digit runs: %lld of %lld read as four groups (%.5f; 0.65536^4 = %.5f)\n", fit, runs, groups,
                std::pow(0.65536, 4));
    std::printf("  a deciphered word in 1..255: %.6f (255/65536 = %.6f); two in a row: %.3g (its square %.3g)\n", p,
                255.0 / 65536, static_cast<double>(two_words) / static_cast<double>(fit), p * p);
    std::printf(
        "  accepted: %lld; chance per 20-digit run: %.3g (groups x the block's pattern), per run of "
        "20k digits about that to the power k\n",
        run_accepted, groups * block);

    // Rings. A run passes a ring when any of its keys takes it, and the keys
    // decipher it to unrelated words, so a ring of n keys passes about n
    // times as many runs as one key: 1 - (1 - P)^n, nearly nP. The whole
    // chance is still too small to hit; the factors are counted again, now
    // for "some key of the ring": a first word in 1..255, and the first two.
    // Runs of four groups of at most 65535 (each such word equally likely).
    long long ring_runs = argc > 4 ? std::strtoll(argv[4], nullptr, 10) : 20000000;
    double per_run = groups * block;
    for (std::size_t n : {1, 2, 4, 8}) {
        key_ring ring;
        std::vector<std::string> texts;
        for (std::size_t k = 0; k < n; ++k) {
            texts.push_back(rnd.key());
            ring.add(texts.back().c_str());
        }
        long long first = 0, two = 0, ring_accepted = 0;
        for (long long i = 0; i < ring_runs; ++i) {
            char digits[21];
            std::int32_t words[4], plain[4];
            for (int w = 0; w < 4; ++w) {
                words[w] = rnd.between(0, 65535);
                (void)std::snprintf(digits + 5 * w, 6, "%05d", words[w]);
            }
            bool any_first = false, any_two = false;
            for (std::size_t k = 0; k < n; ++k) {
                idea_crypt(words, plain, ring[k].dec(), 4);
                bool one = plain[0] >= 1 && plain[0] <= 255;
                any_first |= one;
                any_two |= one && plain[1] >= 1 && plain[1] <= 255;
            }
            first += any_first;
            two += any_two;
            ring_accepted += decode_text(digits, 20, nullptr, 0, ring).status == decode_status::ok;
        }
        double r = static_cast<double>(ring_runs);
        std::printf(
            "ring of %zu: a first word in 1..255 under some key %.6f (n x %.6f = %.6f), the first two %.3g "
            "(n x p^2 = %.3g); accepted %lld of %lld; chance per 20-digit run about %.3g\n",
            n, static_cast<double>(first) / r, p, static_cast<double>(n) * p, static_cast<double>(two) / r,
            static_cast<double>(n) * p * p, ring_accepted, ring_runs,
            1 - std::pow(1 - per_run, static_cast<double>(n)));
    }
    return 0;
}
