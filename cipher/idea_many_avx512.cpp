// SPDX-License-Identifier: MIT
// The many-block transform with AVX-512BW: 32 blocks per vector.
// GCC 12's unpack intrinsics start from a deliberately undefined vector,
// which its uninitialised-use check reports as a fault of ours.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "idea_lanes.h"

namespace {

struct avx512 {
    using vec = __m512i;
    static constexpr std::size_t group = 32;

    // nonzero: all ones when the subkey is not 0; a zero subkey stands for
    // 65536.
    struct mul_key {
        vec value, one_minus, nonzero;
    };

    static vec set(std::uint16_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static mul_key mul_key_of(std::uint16_t k) {
        return {set(k), set(static_cast<std::uint16_t>(1 - k)), set(k == 0 ? 0 : 0xFFFF)};
    }
    static vec add(vec a, vec b) { return _mm512_add_epi16(a, b); }
    static vec bxor(vec a, vec b) { return _mm512_xor_si512(a, b); }

    // Multiplication modulo 65537. For nonzero operands the product
    // hi * 65536 + lo is congruent to lo - hi, to which 65537 is added when
    // it is negative: in 16 bits, one more. When an operand is 0 (65536,
    // which is -1), the product is 1 minus the other, that is 1 - x - k.
    static vec mul(vec x, const mul_key& k) {
        vec lo = _mm512_mullo_epi16(x, k.value);
        vec hi = _mm512_mulhi_epu16(x, k.value);
        vec t = _mm512_sub_epi16(lo, hi);
        t = _mm512_mask_add_epi16(t, _mm512_cmplt_epu16_mask(lo, hi), t, _mm512_set1_epi16(1));
        // The lanes where x is 0, or all of them when k is.
        __mmask32 zero = _mm512_testn_epi16_mask(x, k.nonzero);
        return _mm512_mask_sub_epi16(t, zero, k.one_minus, x);
    }

    static vec unpacklo16(vec a, vec b) { return _mm512_unpacklo_epi16(a, b); }
    static vec unpackhi16(vec a, vec b) { return _mm512_unpackhi_epi16(a, b); }
    static vec unpacklo32(vec a, vec b) { return _mm512_unpacklo_epi32(a, b); }
    static vec unpackhi32(vec a, vec b) { return _mm512_unpackhi_epi32(a, b); }
    static vec unpacklo64(vec a, vec b) { return _mm512_unpacklo_epi64(a, b); }
    static vec unpackhi64(vec a, vec b) { return _mm512_unpackhi_epi64(a, b); }

    static void load_blocks(const std::uint16_t* p, vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) v[i] = _mm512_loadu_si512(p + 32 * i);
    }
    static void store_blocks(std::uint16_t* p, const vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) _mm512_storeu_si512(p + 32 * i, v[i]);
    }
};

}  // namespace

extern const idea_lane_variant idea_lanes_avx512 = {avx512::group, prepare_schedule<avx512>, crypt_words<avx512, 4>};
