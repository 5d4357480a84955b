// SPDX-License-Identifier: MIT
// The IDEA rounds written once over a set of lane operations L, so that
// every vector width runs the same code. Each vector holds one word
// position of L::group blocks, 16 bits per lane.
//
// Included only by the files that are compiled for one instruction set;
// everything here stays local to that file, so no copy built for a wider
// instruction set can be picked up by code that runs on a narrower one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "idea_variants.h"

namespace {  // NOLINT(cert-dcl59-cpp,google-build-namespaces): one private copy per instruction set, see above

// Every lane of a subkey vector holds the same subkey.
template <class L>
struct lane_keys {
    struct column {
        typename L::mul_key k0, k3, k4, k5;
        typename L::vec k1, k2;
    };
    column col[9];
};

template <class L>
void prepare_keys(const std::uint16_t* subkeys, lane_keys<L>& keys) {
    for (int c = 0; c < 9; ++c) {
        const std::uint16_t* k = subkeys + 6 * c;
        keys.col[c].k0 = L::mul_key_of(k[0]);
        keys.col[c].k1 = L::set(k[1]);
        keys.col[c].k2 = L::set(k[2]);
        keys.col[c].k3 = L::mul_key_of(k[3]);
        // The output transformation has no mixing step.
        keys.col[c].k4 = L::mul_key_of(c < 8 ? k[4] : 0);
        keys.col[c].k5 = L::mul_key_of(c < 8 ? k[5] : 0);
    }
}

// Four vectors of whole blocks, as they lie in memory, become one vector
// per word position: x[j] holds word j of every block. Within each 128-bit
// lane this transposes 8 blocks by 4 words; the order of the blocks across
// lanes does not matter as long as from_word_vectors undoes it.
template <class L>
void to_word_vectors(const typename L::vec (&v)[4], typename L::vec (&x)[4]) {
    auto a = L::unpacklo16(v[0], v[1]), b = L::unpackhi16(v[0], v[1]);
    auto c = L::unpacklo16(v[2], v[3]), d = L::unpackhi16(v[2], v[3]);
    auto e = L::unpacklo32(a, b), f = L::unpackhi32(a, b);
    auto g = L::unpacklo32(c, d), h = L::unpackhi32(c, d);
    x[0] = L::unpacklo64(e, g);
    x[1] = L::unpackhi64(e, g);
    x[2] = L::unpacklo64(f, h);
    x[3] = L::unpackhi64(f, h);
}

template <class L>
void from_word_vectors(const typename L::vec (&x)[4], typename L::vec (&v)[4]) {
    auto p = L::unpacklo16(x[0], x[1]), q = L::unpacklo16(x[2], x[3]);
    auto r = L::unpackhi16(x[0], x[1]), s = L::unpackhi16(x[2], x[3]);
    auto e = L::unpacklo32(p, q), f = L::unpackhi32(p, q);
    auto g = L::unpacklo32(r, s), h = L::unpackhi32(r, s);
    v[0] = L::unpacklo64(e, f);
    v[1] = L::unpackhi64(e, f);
    v[2] = L::unpacklo64(g, h);
    v[3] = L::unpackhi64(g, h);
}

// G groups side by side, so that the processor has independent work while
// one multiplication waits for the last.
template <class L, int G>
[[gnu::always_inline]] inline void crypt_groups(typename L::vec (&x)[G][4], const lane_keys<L>& keys) {
    using vec = typename L::vec;
    for (int c = 0; c < 8; ++c) {
        const auto& k = keys.col[c];
        for (int g = 0; g < G; ++g) {
            vec x1 = L::mul(x[g][0], k.k0);
            vec x2 = L::add(x[g][1], k.k1);
            vec x3 = L::add(x[g][2], k.k2);
            vec x4 = L::mul(x[g][3], k.k3);
            vec m = L::mul(L::bxor(x1, x3), k.k4);
            vec t = L::mul(L::add(m, L::bxor(x2, x4)), k.k5);
            vec u = L::add(m, t);
            x[g][0] = L::bxor(x1, t);
            x[g][1] = L::bxor(x3, t);
            x[g][2] = L::bxor(x2, u);
            x[g][3] = L::bxor(x4, u);
        }
    }
    // The output transformation undoes the last round's exchange of the
    // middle words.
    const auto& k = keys.col[8];
    for (int g = 0; g < G; ++g) {
        vec x2 = x[g][1];
        x[g][0] = L::mul(x[g][0], k.k0);
        x[g][1] = L::add(x[g][2], k.k1);
        x[g][2] = L::add(x2, k.k2);
        x[g][3] = L::mul(x[g][3], k.k3);
    }
}

template <class L, int G>
void words_step(const std::uint16_t* in, std::uint16_t* out, const lane_keys<L>& keys) {
    typename L::vec x[G][4];
    for (int g = 0; g < G; ++g) {
        typename L::vec v[4];
        L::load_blocks(in + 4 * L::group * g, v);
        to_word_vectors<L>(v, x[g]);
    }
    crypt_groups<L, G>(x, keys);
    for (int g = 0; g < G; ++g) {
        typename L::vec v[4];
        from_word_vectors<L>(x[g], v);
        L::store_blocks(out + 4 * L::group * g, v);
    }
}

template <class L>
void prepare_schedule(const std::uint16_t* subkeys, void* schedule) {
    static_assert(sizeof(lane_keys<L>) <= idea_schedule_bytes && alignof(lane_keys<L>) <= idea_schedule_align);
    // Every field is set by prepare_keys: no clearing beforehand.
    prepare_keys(subkeys, *new (schedule) lane_keys<L>);
}

template <class L, int G>
void crypt_words(const std::uint16_t* in, std::uint16_t* out, const void* schedule, std::size_t blocks) {
    const lane_keys<L>& keys = *std::launder(static_cast<const lane_keys<L>*>(schedule));
    std::size_t b = 0;
    for (; b + G * L::group <= blocks; b += G * L::group) words_step<L, G>(in + 4 * b, out + 4 * b, keys);
    for (; b < blocks; b += L::group) words_step<L, 1>(in + 4 * b, out + 4 * b, keys);
}

}  // namespace
