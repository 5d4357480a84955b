// SPDX-License-Identifier: MIT
#include "segment_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../../platform/descriptor.h"

namespace {

// The end of the last whole record in bytes, or 0 for none. Records are
// short next to a segment: the search from the end stops soon.
std::size_t records_end(const char* bytes, std::size_t size, char terminator) {
    for (std::size_t i = size; i > 0; --i)
        if (bytes[i - 1] == terminator) return i;
    return 0;
}

}  // namespace

void fill_segment(int fd, const segment_settings& settings, const segment* before, segment& to) {
    const char terminator = settings.zero_terminated ? '\0' : '\n';
    const std::size_t usual = settings.size > 0 ? settings.size : 1;
    const char* carried = before != nullptr ? before->bytes.data() + before->size : nullptr;
    std::size_t carry = before != nullptr ? before->filled - before->size : 0;
    // A long record carried over starts with room to grow; a buffer grown
    // for one goes back to the usual size.
    std::size_t want = usual;
    if (carry >= want) want = std::max(carry + 1, std::min(2 * carry, settings.limit + 1));
    if (to.bytes.size() < want || (to.bytes.size() > 2 * usual && want == usual)) to.bytes = block_buffer(want);
    if (carry > 0) std::memcpy(to.bytes.data(), carried, carry);
    to.filled = carry;
    to.bytes.note_used(carry);
    to.size = 0;
    to.last = to.too_long = false;
    to.read_error = 0;
    for (;;) {
        bool ended = false;
        while (to.filled < to.bytes.size()) {
            auto n = read_descriptor(fd, to.bytes.data() + to.filled,
                                     std::min<std::size_t>(to.bytes.size() - to.filled, 1u << 30));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The records before the failure are still converted.
                to.read_error = errno;
                to.size = records_end(to.bytes.data(), to.filled, terminator);
                to.last = true;
                return;
            }
            if (n == 0) {
                ended = true;
                break;
            }
            std::size_t start = to.filled;
            to.filled += static_cast<std::size_t>(n);
            to.bytes.note_used(to.filled);
            if (settings.eager && std::memchr(to.bytes.data() + start, terminator, static_cast<std::size_t>(n))) break;
        }
        if (ended) {
            to.size = to.filled;
            to.last = true;
            return;
        }
        to.size = records_end(to.bytes.data(), to.filled, terminator);
        if (to.size > 0) return;
        if (to.filled < to.bytes.size()) continue;  // eager, and no record ended yet
        // One record fills the whole buffer.
        if (to.filled > settings.limit) {
            to.too_long = true;
            to.last = true;
            return;
        }
        std::size_t bigger = to.bytes.size() < (settings.limit + 1) / 2 ? 2 * to.bytes.size() : settings.limit + 1;
        to.bytes.reallocate(bigger, to.filled);
    }
}
