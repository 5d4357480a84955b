// SPDX-License-Identifier: MIT
// IDEA on many blocks at once, with the processor's vector instructions.
//
// The results are those of idea_crypt, word for word. idea_crypt stays the
// readable reference; this is the fast path for long runs of blocks. The
// best variant the processor runs is chosen at run time; tests and
// benchmarks can name one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "idea.h"

struct idea_lane_variant;

// Room for the subkeys laid out for the widest vectors.
constexpr std::size_t idea_schedule_bytes = 9 * 14 * 64;
constexpr std::size_t idea_schedule_align = 64;

enum class idea_variant {
    portable,  // the compiler's generic vectors, on any processor
    sse2,      // 8 blocks per vector
    avx2,      // 16 blocks per vector
    avx512,    // 32 blocks per vector (AVX-512BW)
};

// The variants from slowest to fastest, for looping over them.
constexpr idea_variant idea_variants[] = {idea_variant::portable, idea_variant::sse2, idea_variant::avx2,
                                          idea_variant::avx512};

const char* idea_variant_name(idea_variant v);

// Whether this build has the variant and this processor can run it.
bool idea_variant_runs(idea_variant v);

// The fastest variant that runs here.
idea_variant idea_best_variant();

// Whole blocks of 16-bit words, four per block: the compact form for bulk
// work. in and out hold 4 * blocks words and may be the same array; every
// entry of table is a word, as idea_expand_key and idea_invert_key make
// them. The first form takes the best variant, or idea_crypt for a few
// blocks.
void idea_crypt_words(const std::uint16_t* in, std::uint16_t* out, const subkey_table& table, std::size_t blocks);
void idea_crypt_words(idea_variant v, const std::uint16_t* in, std::uint16_t* out, const subkey_table& table,
                      std::size_t blocks);

// idea_crypt_words for many calls under one table, as a run of records
// makes them: the subkeys are laid out for the vectors once, at the first
// call with enough blocks to need them, and wiped when it goes. A few
// blocks take idea_crypt. Holds a reference to table.
class idea_words_key {
public:
    explicit idea_words_key(const subkey_table& table) : table_(&table) {}
    idea_words_key(const idea_words_key&) = delete;
    idea_words_key& operator=(const idea_words_key&) = delete;
    ~idea_words_key();

    void crypt(const std::uint16_t* in, std::uint16_t* out, std::size_t blocks);

private:
    const subkey_table* table_;
    const idea_lane_variant* lanes_ = nullptr;  // once prepared
    alignas(idea_schedule_align) unsigned char schedule_[idea_schedule_bytes];
};
