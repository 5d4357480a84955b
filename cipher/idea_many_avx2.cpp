// SPDX-License-Identifier: MIT
// The many-block transform with AVX2: 16 blocks per vector.
#include <immintrin.h>

#include "idea_lanes.h"

namespace {

struct avx2 {
    using vec = __m256i;
    static constexpr std::size_t group = 16;

    // zero: all ones when the subkey is 0, which stands for 65536.
    struct mul_key {
        vec value, one_minus, zero;
    };

    static vec set(std::uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static mul_key mul_key_of(std::uint16_t k) {
        return {set(k), set(static_cast<std::uint16_t>(1 - k)), set(k == 0 ? 0xFFFF : 0)};
    }
    static vec add(vec a, vec b) { return _mm256_add_epi16(a, b); }
    static vec bxor(vec a, vec b) { return _mm256_xor_si256(a, b); }

    // Multiplication modulo 65537, as in the AVX-512 variant. lo equals hi
    // only when an operand is 0, a case mended at the end, so "lo <= hi",
    // which unsigned saturation tells, serves as "lo - hi borrowed".
    static vec mul(vec x, const mul_key& k) {
        vec zero = _mm256_setzero_si256();
        vec lo = _mm256_mullo_epi16(x, k.value);
        vec hi = _mm256_mulhi_epu16(x, k.value);
        vec borrow = _mm256_cmpeq_epi16(_mm256_subs_epu16(lo, hi), zero);
        vec t = _mm256_sub_epi16(_mm256_sub_epi16(lo, hi), borrow);
        vec operand_zero = _mm256_or_si256(_mm256_cmpeq_epi16(x, zero), k.zero);
        return _mm256_blendv_epi8(t, _mm256_sub_epi16(k.one_minus, x), operand_zero);
    }

    static vec unpacklo16(vec a, vec b) { return _mm256_unpacklo_epi16(a, b); }
    static vec unpackhi16(vec a, vec b) { return _mm256_unpackhi_epi16(a, b); }
    static vec unpacklo32(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
    static vec unpackhi32(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
    static vec unpacklo64(vec a, vec b) { return _mm256_unpacklo_epi64(a, b); }
    static vec unpackhi64(vec a, vec b) { return _mm256_unpackhi_epi64(a, b); }

    static void load_blocks(const std::uint16_t* p, vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_si256(reinterpret_cast<const vec*>(p + 16 * i));
    }
    static void store_blocks(std::uint16_t* p, const vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<vec*>(p + 16 * i), v[i]);
    }
};

}  // namespace

extern const idea_lane_variant idea_lanes_avx2 = {avx2::group, prepare_schedule<avx2>, crypt_words<avx2, 4>};
