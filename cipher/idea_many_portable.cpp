// SPDX-License-Identifier: MIT
// The many-block transform on the compiler's generic vectors, 8 blocks per
// vector: the fallback for processors without a variant of their own.
#include <cstring>

#include "idea_lanes.h"

namespace {

struct portable {
    using vec = std::uint16_t __attribute__((vector_size(16)));
    using wide = std::uint32_t __attribute__((vector_size(32)));
    static constexpr std::size_t group = 8;

    // zero: all ones when the subkey is 0, which stands for 65536.
    struct mul_key {
        vec value, one_minus, zero;
    };

    static vec set(std::uint16_t v) {
        vec r;
        for (int i = 0; i < 8; ++i) r[i] = v;
        return r;
    }
    static mul_key mul_key_of(std::uint16_t k) {
        return {set(k), set(static_cast<std::uint16_t>(1 - k)), set(k == 0 ? 0xFFFF : 0)};
    }
    static vec add(vec a, vec b) { return a + b; }
    static vec bxor(vec a, vec b) { return a ^ b; }

    // Multiplication modulo 65537, as in the other variants; comparisons
    // give all-ones lanes where they hold.
    static vec mul(vec x, const mul_key& k) {
        vec lo = x * k.value;
        wide product = __builtin_convertvector(x, wide) * __builtin_convertvector(k.value, wide);
        vec hi = __builtin_convertvector(product >> 16, vec);
        vec t = lo - hi - (vec)(lo < hi);
        vec operand_zero = (vec)(x == vec{}) | k.zero;
        return (t & ~operand_zero) | ((k.one_minus - x) & operand_zero);
    }

    static vec unpacklo16(vec a, vec b) { return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11); }
    static vec unpackhi16(vec a, vec b) { return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15); }
    static vec unpacklo32(vec a, vec b) { return __builtin_shufflevector(a, b, 0, 1, 8, 9, 2, 3, 10, 11); }
    static vec unpackhi32(vec a, vec b) { return __builtin_shufflevector(a, b, 4, 5, 12, 13, 6, 7, 14, 15); }
    static vec unpacklo64(vec a, vec b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11); }
    static vec unpackhi64(vec a, vec b) { return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15); }

    static void load_blocks(const std::uint16_t* p, vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) std::memcpy(&v[i], p + 8 * i, sizeof(vec));
    }
    static void store_blocks(std::uint16_t* p, const vec (&v)[4]) {
        for (int i = 0; i < 4; ++i) std::memcpy(p + 8 * i, &v[i], sizeof(vec));
    }
};

}  // namespace

extern const idea_lane_variant idea_lanes_portable = {portable::group, prepare_schedule<portable>,
                                                      crypt_words<portable, 4>};
