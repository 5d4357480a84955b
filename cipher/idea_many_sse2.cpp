// SPDX-License-Identifier: MIT
// The many-block transform with SSE2: 8 blocks per vector. Every x86-64
// processor has it.
#include <emmintrin.h>

#include "idea_lanes.h"

namespace {

struct sse2 {
    using vec = __m128i;
    static constexpr std::size_t group = 8;

    // zero: all ones when the subkey is 0, which stands for 65536.
    struct mul_key {
        vec value, one_minus, zero;
    };

    static vec set(std::uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static mul_key mul_key_of(std::uint16_t k) {
        // one_minus holds 1 - k for the case where an operand is 0; for k = 0 it is 1.
        return {set(k), set(static_cast<std::uint16_t>(1 - k)), set(k == 0 ? 0xFFFF : 0)};
    }
    static vec add(vec a, vec b) { return _mm_add_epi16(a, b); }
    static vec bxor(vec a, vec b) { return _mm_xor_si128(a, b); }

    // Multiplication modulo 65537, as in the AVX2 variant, with the final
    // choice made by masks.
    static vec mul(vec x, const mul_key& k) {
        vec zero = _mm_setzero_si128();
        vec lo = _mm_mullo_epi16(x, k.value);
        vec hi = _mm_mulhi_epu16(x, k.value);
        // subs_epu16 saturates to 0 exactly when lo <= hi, so borrow is -1 there, and subtracting
        // it adds the 1 that 65537 leaves in 16 bits. Example: x = 2 and k = 32768 give lo 0 and
        // hi 1, so t = 0.
        vec borrow = _mm_cmpeq_epi16(_mm_subs_epu16(lo, hi), zero);
        vec t = _mm_sub_epi16(_mm_sub_epi16(lo, hi), borrow);
        vec operand_zero = _mm_or_si128(_mm_cmpeq_epi16(x, zero), k.zero);
        // 1 - k - x: for x = 0 this is the product 1 - k, for k = 0 it is 1 - x, and for both it
        // is 1.
        vec fix = _mm_sub_epi16(k.one_minus, x);
        // SSE2 has no byte blend (blendv comes with SSE4.1), so and, andnot and or make the
        // choice.
        return _mm_or_si128(_mm_andnot_si128(operand_zero, t), _mm_and_si128(operand_zero, fix));
    }

    static vec unpacklo16(vec a, vec b) { return _mm_unpacklo_epi16(a, b); }
    static vec unpackhi16(vec a, vec b) { return _mm_unpackhi_epi16(a, b); }
    static vec unpacklo32(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
    static vec unpackhi32(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
    static vec unpacklo64(vec a, vec b) { return _mm_unpacklo_epi64(a, b); }
    static vec unpackhi64(vec a, vec b) { return _mm_unpackhi_epi64(a, b); }

    static void load_blocks(const std::uint16_t* p, vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const vec*>(p + 8 * i));
    }
    static void store_blocks(std::uint16_t* p, const vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<vec*>(p + 8 * i), v[i]);
    }
};

}  // namespace

// crypt_words<sse2, 4> takes 32 blocks a step, then single groups of 8; crypt_prepared passes it
// only whole multiples of 8.
extern const idea_lane_variant idea_lanes_sse2 = {sse2::group, prepare_schedule<sse2>, crypt_words<sse2, 4>};
