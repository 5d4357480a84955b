// SPDX-License-Identifier: MIT
#include "record_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "../../base/wipe.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The scan looks at 64 bytes at a time and notes where a byte occurs as one
// bit per position: a record end costs a bit test, not a search of its own.
constexpr std::size_t window = 64;

constexpr std::size_t none = SIZE_MAX;

std::uint64_t positions_of(const char* p, char byte) {
#if defined(__SSE2__)
    const __m128i b = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, b))) & 0xFFFFu;
        mask |= std::uint64_t{m} << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < window; ++i) mask |= std::uint64_t{p[i] == byte} << i;
    return mask;
#endif
}

}  // namespace

record_reader::record_reader(std::span<const char> bytes, const record_reader_settings& settings)
    : settings_(settings),
      terminator_(settings.zero_terminated ? '\0' : '\n'),
      records_(settings.max_batch > 0 ? settings.max_batch : 1) {
    if (settings_.zero_terminated) settings_.note_zero_bytes = false;
    reset(bytes);
}

void record_reader::reset(std::span<const char> bytes) {
    bytes_ = bytes.data();
    filled_ = bytes.size();
    start_ = scanned_ = count_ = 0;
    zero_pending_ = unterminated_ = false;
}

void record_reader::cut() {
    // Locals, not members, in the loop: stores through record views could
    // otherwise be taken to change them.
    const char* base = bytes_;
    const bool zeros = settings_.note_zero_bytes, lines = !settings_.zero_terminated;
    const char terminator = terminator_;
    record_view* out = records_.data();
    std::size_t count = count_, max = records_.size(), start = start_, first_zero = first_zero_;
    bool pending = zero_pending_;
    std::size_t pos = scanned_;
    for (; pos < filled_ && count < max; pos += window) {
        std::size_t n = filled_ - pos < window ? filled_ - pos : window;
        const char* p = base + pos;
        char last[window];
        if (n < window) {
            // The end of the input so far: scanned from a copy, so that no
            // byte past it is looked at.
            std::memset(last, 'x', window);
            std::memcpy(last, p, n);
            p = last;
        }
        std::uint64_t ends = positions_of(p, terminator);
        std::uint64_t zero = zeros ? positions_of(p, '\0') : 0;
        if (n < window) wipe(last, window);
        while (ends != 0) {
            auto bit = static_cast<std::size_t>(std::countr_zero(ends));
            std::uint64_t before = (std::uint64_t{1} << bit) - 1;
            if ((pending || (zero & before) != 0) && first_zero == none) first_zero = count;
            std::size_t end = pos + bit, size = end - start;
            // The rule of lines: one carriage return at the end of a line
            // is dropped, whether a line feed followed it or the input
            // ended there (a CR LF whose LF was lost). Records ended by NUL
            // keep every byte.
            if (lines && size > 0 && base[end - 1] == '\r') --size;
            out[count++] = {base + start, size};
            start = end + 1;
            pending = false;
            zero &= ~before;
            ends &= ends - 1;
            if (count == max) {
                pos = start;
                break;
            }
        }
        if (count == max) break;
        if (zero != 0) pending = true;
    }
    scanned_ = pos < filled_ ? pos : filled_;
    count_ = count;
    start_ = start;
    first_zero_ = first_zero;
    zero_pending_ = pending;
}

void record_reader::next() {
    count_ = 0;
    unterminated_ = false;
    first_zero_ = none;
    cut();
    if (count_ == 0 && start_ < filled_) {
        // A last record without a terminator counts; a line ending in a
        // carriage return has the first half of its line end.
        unterminated_ = settings_.zero_terminated || bytes_[filled_ - 1] != '\r';
        std::size_t size = filled_ - start_;
        const char* data = bytes_ + start_;
        if (!settings_.zero_terminated && size > 0 && data[size - 1] == '\r') --size;
        if (zero_pending_) first_zero_ = 0;
        records_[count_++] = {data, size};
        start_ = filled_;
    }
    if (first_zero_ == none) first_zero_ = count_;
}
