// SPDX-License-Identifier: MIT
// Five-digit groups with AVX-512BW and VBMI: 32 words formatted, or 8
// groups parsed, per step. VBMI's byte permutes move every digit straight
// to its place.
// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector,
// which its uninitialised-use checks report as a fault of ours.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "digits_variants.h"

namespace {

// Plain arrays only: this file is compiled for AVX-512, and no inline
// function it instantiates may be shared with code that runs without it.
struct byte_table {
    unsigned char b[64];
};

// Formatting puts the digits of 32 words, one byte each, in two sources:
// a = digits 0 and 1, b = digits 2 and 3 (32 bytes per digit), and digit 4
// in a third. Output byte p of a step (5 per word) is digit p % 5 of word
// p / 5; from_ab picks it out of a and b as one 128-byte table, from_c out
// of the third.
constexpr byte_table from_ab(int chunk) {
    byte_table t{};
    for (int j = 0; j < 64; ++j) {
        int p = 64 * chunk + j, w = p / 5 % 32, d = p % 5;
        t.b[j] = static_cast<unsigned char>(d < 4 ? 32 * d + w : 0);
    }
    return t;
}

constexpr byte_table from_c(int chunk) {
    byte_table t{};
    for (int j = 0; j < 64; ++j) t.b[j] = static_cast<unsigned char>((64 * chunk + j) / 5 % 32);
    return t;
}

constexpr __mmask64 digit_four(int chunk) {
    __mmask64 m = 0;
    for (int j = 0; j < 64; ++j)
        if ((64 * chunk + j) % 5 == 4) m |= __mmask64{1} << j;
    return m;
}

// Parsing turns each of 8 groups g0..g4 into the eight bytes
// g1 g2 g3 g4 g0 0 0 0, which two multiply-adds turn into
// (10 g1 + g2) * 100 + 10 g3 + g4 and g0 * 10000.
constexpr byte_table group_order() {
    byte_table t{};
    const int order[5] = {1, 2, 3, 4, 0};
    for (int q = 0; q < 8; ++q)
        for (int j = 0; j < 5; ++j) t.b[8 * q + j] = static_cast<unsigned char>(5 * q + order[j]);
    return t;
}

alignas(64) constexpr byte_table format_ab[3] = {from_ab(0), from_ab(1), from_ab(2)};
alignas(64) constexpr byte_table format_c[3] = {from_c(0), from_c(1), from_c(2)};
constexpr __mmask64 format_four[3] = {digit_four(0), digit_four(1), digit_four(2)};
alignas(64) constexpr byte_table parse_order = group_order();

__m512i table(const byte_table& t) { return _mm512_load_si512(t.b); }

__m512i two_halves(__m256i low, __m256i high) { return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1); }

}  // namespace

void format_digit_groups_avx512(const std::uint16_t* words, std::size_t n, char* out) {
    // Division by a constant as a high multiplication and shifts, exact for
    // every word: v / 10000 is (v / 16) / 625.
    auto digit_and_rest = [](__m512i v, int pre, short magic, int shift, short unit, __m512i& rest) {
        __m512i q = _mm512_mulhi_epu16(_mm512_srli_epi16(v, pre), _mm512_set1_epi16(magic));
        q = _mm512_srli_epi16(q, shift);
        rest = _mm512_sub_epi16(v, _mm512_mullo_epi16(q, _mm512_set1_epi16(unit)));
        return q;
    };
    const __m512i ascii = _mm512_set1_epi8('0');
    for (std::size_t i = 0; i < n; i += 32, out += 160) {
        // The last step may be short: masked loads and stores touch its
        // words and digits and nothing past them.
        std::size_t m = n - i < 32 ? n - i : 32;
        __m512i v = m == 32 ? _mm512_loadu_si512(words + i)
                            : _mm512_maskz_loadu_epi16(static_cast<__mmask32>((std::uint64_t{1} << m) - 1), words + i);
        __m512i r;
        __m512i d0 = digit_and_rest(v, 4, static_cast<short>(53688), 9, 10000, r);
        __m512i d1 = digit_and_rest(r, 0, static_cast<short>(33555), 9, 1000, r);
        __m512i d2 = digit_and_rest(r, 0, static_cast<short>(41944), 6, 100, r);
        __m512i d3 = digit_and_rest(r, 0, 6554, 0, 10, r);
        __m512i a = _mm512_add_epi8(two_halves(_mm512_cvtepi16_epi8(d0), _mm512_cvtepi16_epi8(d1)), ascii);
        __m512i b = _mm512_add_epi8(two_halves(_mm512_cvtepi16_epi8(d2), _mm512_cvtepi16_epi8(d3)), ascii);
        __m512i c = _mm512_add_epi8(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(r)), ascii);
        std::size_t bytes = 5 * m;
        for (std::size_t k = 0; k < 3 && 64 * k < bytes; ++k) {
            __m512i chunk = _mm512_permutex2var_epi8(a, table(format_ab[k]), b);
            chunk = _mm512_mask_permutexvar_epi8(chunk, format_four[k], table(format_c[k]), c);
            // Masked stores are slow on some processors: only the last,
            // short one is masked.
            std::size_t left = bytes - 64 * k;
            if (left >= 64) _mm512_storeu_si512(out + 64 * k, chunk);
            else _mm512_mask_storeu_epi8(out + 64 * k, (__mmask64{1} << left) - 1, chunk);
        }
    }
}

bool parse_digit_groups_avx512(const char* digits, std::size_t blocks, std::uint16_t* words) {
    const __m512i nine = _mm512_set1_epi8(9), ascii = _mm512_set1_epi8('0');
    const __m512i pair_weights = _mm512_set1_epi64(0x00000001010A010A);   // 10 1 10 1 1 0 0 0
    const __m512i group_weights = _mm512_set1_epi64(0x0000271000010064);  // 100 1 10000 0
    const __m512i largest = _mm512_set1_epi32(65535);
    const __m512i order = table(parse_order);
    const __mmask64 five_of_eight = 0x1F1F1F1F1F1F1F1F;
    __mmask64 bad = 0;
    for (std::size_t b = 0; b < blocks; b += 2, digits += 40, words += 8) {
        // Two blocks a step, or the last one alone; a masked load reads
        // their digits and not one byte more.
        bool both = b + 1 < blocks;
        __mmask64 present = both ? 0xFFFFFFFFFF : 0xFFFFF;
        __m512i t = _mm512_sub_epi8(_mm512_maskz_loadu_epi8(present, digits), ascii);
        bad |= _mm512_mask_cmpgt_epu8_mask(present, t, nine);
        __m512i pairs = _mm512_maddubs_epi16(_mm512_maskz_permutexvar_epi8(five_of_eight, order, t), pair_weights);
        __m512i parts = _mm512_madd_epi16(pairs, group_weights);
        __m512i value = _mm512_add_epi32(parts, _mm512_srli_epi64(parts, 32));
        bad |= _mm512_mask_cmpgt_epu32_mask(both ? 0x5555 : 0x55, value, largest);
        if (both) _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm512_cvtepi64_epi16(value));
        else _mm_mask_storeu_epi16(words, 0x0F, _mm512_cvtepi64_epi16(value));
    }
    return bad == 0;
}
