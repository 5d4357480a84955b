#include "digits.h"

#if defined(__x86_64__)
// In digits_avx2.cpp, compiled for AVX2; they finish with the scalar forms.
void format_digit_groups_avx2(const std::uint16_t* words, std::size_t n, char* out);
bool parse_digit_groups_avx2(const char* digits, std::size_t blocks, std::uint16_t* words);
#endif

namespace {

// Asked once: these run for every record of a filter.
bool have_avx2() {
#if defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

}  // namespace

// v * 429497 / 2^32 is v / 10000 with the remainder as a 32-bit fraction;
// each further digit is the integer part of ten times the fraction. The
// rounding error stays below every digit's margin for v < 65536.
void format_digit_groups_scalar(const std::uint16_t* words, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i, out += 5) {
        std::uint64_t t = std::uint64_t{words[i]} * 429497u;
        out[0] = static_cast<char>('0' + (t >> 32));
        for (int d = 1; d < 5; ++d) {
            t = (t & 0xFFFFFFFFu) * 10;
            out[d] = static_cast<char>('0' + (t >> 32));
        }
    }
}

bool parse_digit_groups_scalar(const char* digits, std::size_t blocks, std::uint16_t* words) {
    bool ok = true;
    for (std::size_t g = 0; g < 4 * blocks; ++g, digits += 5) {
        std::uint32_t value = 0;
        for (int d = 0; d < 5; ++d) {
            auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(digits[d]) - '0');
            ok &= digit <= 9;
            value = 10 * value + digit;
        }
        ok &= value <= 65535;
        words[g] = static_cast<std::uint16_t>(value);
    }
    return ok;
}

void format_digit_groups(const std::uint16_t* words, std::size_t n, char* out) {
#if defined(__x86_64__)
    if (have_avx2()) return format_digit_groups_avx2(words, n, out);
#endif
    format_digit_groups_scalar(words, n, out);
}

bool parse_digit_groups(const char* digits, std::size_t blocks, std::uint16_t* words) {
#if defined(__x86_64__)
    if (have_avx2()) return parse_digit_groups_avx2(digits, blocks, words);
#endif
    return parse_digit_groups_scalar(digits, blocks, words);
}
