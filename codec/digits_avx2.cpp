// SPDX-License-Identifier: MIT
// Five-digit groups with AVX2: 16 words formatted, or 4 groups parsed, per
// step.
#include <immintrin.h>

#include "digits_variants.h"

namespace {

// Plain arrays only: this file is compiled for AVX2, and no inline function
// it instantiates may be shared with code that runs without it.
struct byte_table {
    signed char b[32];
};

// Formatting packs the digits of 8 words per 128-bit lane into three
// sources: a = digits 0 and 1, b = digits 2 and 3, c = digit 4, each as 8
// bytes, one per word. Output byte p of the lane (5 per word) is digit
// p % 5 of word p / 5; this picks, for output bytes 16k..16k+15, the ones
// that source s holds, and zeros the rest (-128).
constexpr byte_table pick(int k, int s) {
    byte_table t{};
    for (int lane = 0; lane < 2; ++lane)
        for (int j = 0; j < 16; ++j) {
            int p = 16 * k + j, w = p / 5, d = p % 5;
            signed char index = -128;
            if (p < 40 && d / 2 == s) index = static_cast<signed char>(8 * (d % 2) + w);
            t.b[16 * lane + j] = index;
        }
    return t;
}

alignas(32) constexpr byte_table format_pick[3][3] = {
    {pick(0, 0), pick(0, 1), pick(0, 2)},
    {pick(1, 0), pick(1, 1), pick(1, 2)},
    {pick(2, 0), pick(2, 1), pick(2, 2)},
};

__m256i table(const byte_table& t) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.b)); }

// Parsing puts groups 0 and 1 of a block in the low lane (bytes 0..9) and
// groups 2 and 3 in the high one (bytes 2..11). Each group g0..g4 becomes
// the eight bytes g1 g2 g3 g4 g0 0 0 0, which two multiply-adds turn into
// (10 g1 + g2) * 100 + 10 g3 + g4 and g0 * 10000.
constexpr byte_table group_order() {
    byte_table t{};
    const int order[8] = {1, 2, 3, 4, 0, -1, -1, -1};
    for (int lane = 0; lane < 2; ++lane)
        for (int half = 0; half < 2; ++half)
            for (int j = 0; j < 8; ++j)
                t.b[16 * lane + 8 * half + j] =
                    static_cast<signed char>(order[j] < 0 ? -128 : order[j] + 5 * half + 2 * lane);
    return t;
}

constexpr byte_table group_bytes() {
    byte_table t{};
    for (int lane = 0; lane < 2; ++lane)
        for (int j = 0; j < 10; ++j) t.b[16 * lane + 2 * lane + j] = -1;
    return t;
}

alignas(32) constexpr byte_table parse_order = group_order();
alignas(32) constexpr byte_table parse_bytes = group_bytes();

}  // namespace

void format_digit_groups_avx2(const std::uint16_t* words, std::size_t n, char* out) {
    const __m256i zero = _mm256_setzero_si256(), ascii = _mm256_set1_epi8('0');
    // Division by a constant as a high multiplication and shifts, exact for
    // every word: v / 10000 is (v / 16) / 625.
    auto digit_and_rest = [](__m256i v, int pre, short magic, int shift, short unit, __m256i& rest) {
        __m256i q = _mm256_mulhi_epu16(_mm256_srli_epi16(v, pre), _mm256_set1_epi16(magic));
        q = _mm256_srli_epi16(q, shift);
        rest = _mm256_sub_epi16(v, _mm256_mullo_epi16(q, _mm256_set1_epi16(unit)));
        return q;
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16, out += 80) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)), r;
        __m256i d0 = digit_and_rest(v, 4, static_cast<short>(53688), 9, 10000, r);
        __m256i d1 = digit_and_rest(r, 0, static_cast<short>(33555), 9, 1000, r);
        __m256i d2 = digit_and_rest(r, 0, static_cast<short>(41944), 6, 100, r);
        __m256i d3 = digit_and_rest(r, 0, 6554, 0, 10, r);
        __m256i src[3] = {_mm256_add_epi8(_mm256_packus_epi16(d0, d1), ascii),
                          _mm256_add_epi8(_mm256_packus_epi16(d2, d3), ascii),
                          _mm256_add_epi8(_mm256_packus_epi16(r, zero), ascii)};
        __m256i chunk[3];
        for (int k = 0; k < 3; ++k)
            chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(src[0], table(format_pick[k][0])),
                                                       _mm256_shuffle_epi8(src[1], table(format_pick[k][1]))),
                                       _mm256_shuffle_epi8(src[2], table(format_pick[k][2])));
        // The low lane holds words 0..7 (output bytes 0..39), the high
        // lane words 8..15 (bytes 40..79).
        for (int k = 0; k < 2; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), _mm256_castsi256_si128(chunk[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 40 + 16 * k), _mm256_extracti128_si256(chunk[k], 1));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 32), _mm256_castsi256_si128(chunk[2]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 72), _mm256_extracti128_si256(chunk[2], 1));
    }
    format_digit_groups_scalar(words + i, n - i, out);
}

bool parse_digit_groups_avx2(const char* digits, std::size_t blocks, std::uint16_t* words) {
    const __m256i five_dwords = _mm256_setr_epi32(-1, -1, -1, -1, -1, 0, 0, 0);
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 4, 5);
    const __m256i nine = _mm256_set1_epi8(9), ascii = _mm256_set1_epi8('0');
    const __m256i pair_weights = _mm256_set1_epi64x(0x00000001010A010A);   // 10 1 10 1 1 0 0 0
    const __m256i group_weights = _mm256_set1_epi64x(0x0000271000010064);  // 100 1 10000 0
    const __m256i largest = _mm256_set1_epi32(65535);
    const __m256i gather =
        _mm256_setr_epi8(0, 1, 8, 9, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 1, 8, 9,
                         -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m256i order = table(parse_order), relevant = table(parse_bytes);
    int bad = 0;
    for (std::size_t b = 0; b < blocks; ++b, digits += 20, words += 4) {
        // Where fewer than 32 bytes of digits are left, a masked load reads
        // the block's 20 bytes and not one more.
        __m256i v = b + 2 <= blocks ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits))
                                    : _mm256_maskload_epi32(reinterpret_cast<const int*>(digits), five_dwords);
        __m256i t = _mm256_and_si256(_mm256_sub_epi8(_mm256_permutevar8x32_epi32(v, spread), ascii), relevant);
        bad |= ~_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(t, nine), nine));
        __m256i pairs = _mm256_maddubs_epi16(_mm256_shuffle_epi8(t, order), pair_weights);
        __m256i parts = _mm256_madd_epi16(pairs, group_weights);
        __m256i value = _mm256_add_epi32(parts, _mm256_srli_epi64(parts, 32));
        bad |= _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(value, largest))) & 0x55;
        __m256i packed = _mm256_shuffle_epi8(value, gather);
        std::uint64_t four = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(packed)) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4)))
                                 << 32;
        __builtin_memcpy(words, &four, sizeof four);
    }
    return bad == 0;
}
