// SPDX-License-Identifier: MIT
#include "digits.h"

#include "../cipher/processor.h"
#include "digits_variants.h"

namespace {

// The format and parse functions of one variant, called through pointers.
struct digit_functions {
    void (*format)(const std::uint16_t*, std::size_t, char*);
    bool (*parse)(const char*, std::size_t, std::uint16_t*);
};

// Only maps a variant to its functions and asks nothing of the processor. Outside x86-64 builds
// every variant maps to the scalar pair.
digit_functions functions_of(digit_variant v) {
#if defined(__x86_64__)
    if (v == digit_variant::avx512) return {format_digit_groups_avx512, parse_digit_groups_avx512};
    if (v == digit_variant::avx2) return {format_digit_groups_avx2, parse_digit_groups_avx2};
#endif
    (void)v;
    return {format_digit_groups_scalar, parse_digit_groups_scalar};
}

// A variant the processor lacks falls back to scalar instead of faulting.
digit_functions usable(digit_variant v) { return functions_of(digit_variant_runs(v) ? v : digit_variant::scalar); }

// Chosen once: these run for every record of a filter.
const digit_functions& best() {
    // A function-local static is set up on first use, once even across threads. The loop keeps the
    // last runnable entry of digit_variants, so avx512 wins over avx2 and avx2 over scalar.
    static const digit_functions chosen = [] {
        digit_variant best = digit_variant::scalar;
        for (digit_variant v : digit_variants)
            if (digit_variant_runs(v)) best = v;
        return functions_of(best);
    }();
    return chosen;
}

}  // namespace

const char* digit_variant_name(digit_variant v) {
    switch (v) {
    case digit_variant::scalar: return "scalar";
    case digit_variant::avx2: return "avx2";
    case digit_variant::avx512: return "avx512";
    }
    // Reached only for a value that is none of the enumerators.
    return "unknown";
}

bool digit_variant_runs(digit_variant v) {
#if defined(__x86_64__)
    const processor_features& p = processor();
    switch (v) {
    case digit_variant::scalar: return true;
    case digit_variant::avx2: return p.avx2;
    case digit_variant::avx512: return p.avx512bw && p.avx512vl && p.avx512vbmi;
    }
    return false;
#else
    return v == digit_variant::scalar;
#endif
}

// v * 429497 / 2^32 is v / 10000 with the remainder as a 32-bit fraction;
// each further digit is the integer part of ten times the fraction. The
// rounding error stays below every digit's margin for v < 65536.
void format_digit_groups_scalar(const std::uint16_t* words, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i, out += 5) {
        // Worked example, v = 12345: t = 5302140465, whose high 32 bits give 1. Each step then
        // multiplies the low 32 bits by ten and takes the next high part, giving 2, 3, 4 and 5.
        std::uint64_t t = std::uint64_t{words[i]} * 429497u;
        out[0] = static_cast<char>('0' + (t >> 32));
        for (int d = 1; d < 5; ++d) {
            // The mask drops the digit just written and keeps the fraction.
            t = (t & 0xFFFFFFFFu) * 10;
            out[d] = static_cast<char>('0' + (t >> 32));
        }
    }
}

bool parse_digit_groups_scalar(const char* digits, std::size_t blocks, std::uint16_t* words) {
    bool ok = true;
    // &= instead of an early return: every group is still read into words, and the result is false
    // if any one failed.
    for (std::size_t g = 0; g < 4 * blocks; ++g, digits += 5) ok &= parse_digit_group(digits, words[g]);
    return ok;
}

// best() is resolved once, so each call costs one indirect call.
void format_digit_groups(const std::uint16_t* words, std::size_t n, char* out) { best().format(words, n, out); }

bool parse_digit_groups(const char* digits, std::size_t blocks, std::uint16_t* words) {
    return best().parse(digits, blocks, words);
}

void format_digit_groups(digit_variant v, const std::uint16_t* words, std::size_t n, char* out) {
    usable(v).format(words, n, out);
}

bool parse_digit_groups(digit_variant v, const char* digits, std::size_t blocks, std::uint16_t* words) {
    return usable(v).parse(digits, blocks, words);
}
