// SPDX-License-Identifier: MIT
// IDEA throughput of our scalar reference and vector variants against
// Botan's best IDEA and libgcrypt's, all enciphering the same buffer.
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../cipher/idea_many.h"

namespace {

// The array holds seven characters and the terminating zero, which peer_key turns into a last key
// word of 0.
const char key_text[8] = "Ab3$xY!";

// IDEA's 16-byte key for our key text: one key byte per big-endian word.
std::vector<std::uint8_t> peer_key() {
    // Example: 'A' (0x41) goes to key[1], making the first big-endian key word 0x0041; the even
    // bytes stay 0.
    std::vector<std::uint8_t> key(16, 0);
    for (int i = 0; i < 8; ++i) key[2 * i + 1] = static_cast<std::uint8_t>(key_text[i]);
    return key;
}

// One buffer of random data for every contender; each reads it in its own
// form: we as 16-bit words, the peers as bytes.
struct shared_buffer {
    std::vector<std::uint16_t> words;
    std::vector<std::uint16_t> out;
    explicit shared_buffer(std::size_t bytes) : words(bytes / 2), out(bytes / 2) {
        // The seed is fixed, so every run and every size gets the same data.
        std::mt19937 gen(7);
        for (auto& w : words) w = static_cast<std::uint16_t>(gen());
    }
    // The peers read the same storage as bytes. The timed runs do no conversion, since only
    // throughput is measured, while contenders_agree converts to big-endian words for its
    // comparison.
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
    std::uint8_t* out_bytes() { return reinterpret_cast<std::uint8_t*>(out.data()); }
    std::size_t size() const { return 2 * words.size(); }
};

// Keeps one buffer per size, made on first request and kept for the program's life. The vector
// holds unique_ptrs so that references already handed out stay valid when it grows.
shared_buffer& buffer_of(std::int64_t bytes) {
    static std::vector<std::unique_ptr<shared_buffer>> made;
    for (auto& b : made)
        if (static_cast<std::int64_t>(b->size()) == bytes) return *b;
    made.push_back(std::make_unique<shared_buffer>(static_cast<std::size_t>(bytes)));
    return *made.back();
}

void bm_reference(benchmark::State& state) {
    shared_buffer& buf = buffer_of(state.range(0));
    subkey_table enc;
    idea_expand_key(key_text, enc);
    // The reference takes 32-bit ints, so the words are widened once, before the timed loop.
    std::vector<std::int32_t> in(buf.words.begin(), buf.words.end()), out(in.size());
    for (auto _ : state) {
        idea_crypt(in.data(), out.data(), enc, static_cast<std::int32_t>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    // Each iteration processes the whole buffer, so the report shows bytes per second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The codec's form: 16-bit words.
void bm_words(benchmark::State& state, idea_variant v) {
    if (!idea_variant_runs(v)) {
        state.SkipWithError("this processor lacks the variant");
        return;
    }
    shared_buffer& buf = buffer_of(state.range(0));
    subkey_table enc;
    idea_expand_key(key_text, enc);
    for (auto _ : state) {
        // Four 16-bit words make one 64-bit block, so the last argument is a block count.
        idea_crypt_words(v, buf.words.data(), buf.out.data(), enc, buf.words.size() / 4);
        benchmark::DoNotOptimize(buf.out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void bm_botan(benchmark::State& state) {
    shared_buffer& buf = buffer_of(state.range(0));
    auto cipher = Botan::BlockCipher::create_or_throw("IDEA");
    auto key = peer_key();
    cipher->set_key(key.data(), key.size());
    // The label shows which Botan implementation create_or_throw picked.
    state.SetLabel("Botan " + cipher->provider());
    for (auto _ : state) {
        // Botan counts in 8-byte blocks, whereas libgcrypt below takes byte lengths.
        cipher->encrypt_n(buf.bytes(), buf.out_bytes(), buf.size() / 8);
        benchmark::DoNotOptimize(buf.out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void bm_gcrypt(benchmark::State& state) {
    shared_buffer& buf = buffer_of(state.range(0));
    gcry_cipher_hd_t h;
    // The handle is opened before the loop so only enciphering is timed; a libgcrypt without IDEA
    // skips this contender instead of ending the run.
    if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0) {
        state.SkipWithError("libgcrypt has no IDEA");
        return;
    }
    auto key = peer_key();
    gcry_cipher_setkey(h, key.data(), key.size());
    for (auto _ : state) {
        gcry_cipher_encrypt(h, buf.out_bytes(), buf.size(), buf.bytes(), buf.size());
        benchmark::DoNotOptimize(buf.out.data());
    }
    gcry_cipher_close(h);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Before timing anything: every contender must produce the same cipher text
// from the buffer, or the race means nothing.
bool contenders_agree() {
    // 4096 bytes make 512 blocks of 8 bytes.
    shared_buffer buf(4096);
    auto key = peer_key();
    std::vector<std::uint8_t> botan(buf.size()), gcrypt(buf.size());
    auto cipher = Botan::BlockCipher::create_or_throw("IDEA");
    cipher->set_key(key.data(), key.size());
    cipher->encrypt_n(buf.bytes(), botan.data(), buf.size() / 8);
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0) return false;
    gcry_cipher_setkey(h, key.data(), key.size());
    gcry_cipher_encrypt(h, gcrypt.data(), gcrypt.size(), buf.bytes(), buf.size());
    gcry_cipher_close(h);
    // Botan and libgcrypt must agree with each other first; libgcrypt's output then serves as the
    // reference for every variant.
    if (botan != gcrypt) return false;

    // The peers read big-endian words from the bytes; give us the same words.
    std::vector<std::uint16_t> words(buf.words.size()), ours(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(buf.bytes()[2 * i] << 8 | buf.bytes()[2 * i + 1]);
    subkey_table enc;
    idea_expand_key(key_text, enc);
    for (idea_variant v : idea_variants) {
        // Variants this processor can't run are left out of the check, just as their timed runs
        // are skipped.
        if (!idea_variant_runs(v)) continue;
        idea_crypt_words(v, words.data(), ours.data(), enc, words.size() / 4);
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (ours[i] != (gcrypt[2 * i] << 8 | gcrypt[2 * i + 1])) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // libgcrypt is initialised before any cipher handle is opened, and contenders_agree opens one
    // right away.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    if (!contenders_agree()) {
        std::fprintf(stderr, "cipher_bench: the contenders disagree on the cipher text\n");
        return 1;
    }
    // 16 KiB stays in the first-level cache, 1 MiB in the second.
    const std::int64_t sizes[] = {16 << 10, 1 << 20};
    // Every contender is registered once for each buffer size.
    for (std::int64_t size : sizes) {
        benchmark::RegisterBenchmark("reference/idea_crypt", bm_reference)->Arg(size);
        for (idea_variant v : idea_variants) {
            std::string name = idea_variant_name(v);
            benchmark::RegisterBenchmark(("words/" + name).c_str(), bm_words, v)->Arg(size);
        }
        benchmark::RegisterBenchmark("peer/botan", bm_botan)->Arg(size);
        benchmark::RegisterBenchmark("peer/gcrypt", bm_gcrypt)->Arg(size);
    }
    // Initialize comes after registration so its command-line filters apply to the benchmarks
    // registered above.
    benchmark::Initialize(&argc, argv);
    // Any argument the library did not consume ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
