// SPDX-License-Identifier: MIT
#include "utf16.h"

#include <cstdint>

namespace {

// A high unit (D800..DBFF) followed by a low unit (DC00..DFFF) forms one code point; either one on
// its own has no UTF-8 form.
bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Writes c as 1 to 4 UTF-8 bytes at p and returns how many, with no bounds check, since the caller
// has already sized out for them; for example, U+20AC comes out as E2 82 AC.
std::size_t put_utf8(char32_t c, char* p) {
    if (c < 0x80) {
        p[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        p[0] = static_cast<char>(0xC0 | (c >> 6));
        p[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        p[0] = static_cast<char>(0xE0 | (c >> 12));
        p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    p[0] = static_cast<char>(0xF0 | (c >> 18));
    p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The code point of the well-formed UTF-8 sequence at text (count bytes
// left), and its length; length 0 when the first byte starts none.
struct decoded {
    char32_t code;
    std::size_t length;
};

decoded next_code(const unsigned char* t, std::size_t count) {
    unsigned char b = t[0];
    if (b < 0x80) return {b, 1};
    std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // C0, C1 and F5..FF start no sequence, and a sequence longer than the bytes left is cut short;
    // both give length 0.
    if (length == 0 || length > count) return {0, 0};
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2, 0x0F for 3 and 0x07 for 4. E2
    // 82 AC builds 0x2, then 0x82, then 0x20AC.
    char32_t c = b & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((t[i] & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (t[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // well formed.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

}  // namespace

bool utf16_to_utf8(const char16_t* text, std::size_t count, secret_buffer& out) {
    // Checked first, so that a refused text leaves nothing behind.
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char16_t u = text[i];
        if (is_high(u) && i + 1 < count && is_low(text[i + 1])) {
            size += 4;
            ++i;
        } else if (is_high(u) || is_low(u)) {
            return false;
        } else {
            size += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }
    // The second pass relies on the first one having refused every lone surrogate, so a high unit
    // here always has its low partner at i + 1.
    std::size_t at = out.size();
    out.resize(at + size);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (is_high(text[i])) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        at += put_utf8(c, out.data() + at);
    }
    return true;
}

std::size_t utf8_to_utf16(const char* text, std::size_t count, char16_t* out) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count;) {
        decoded d = next_code(t + i, count - i);
        if (d.length == 0) {
            // Each byte outside a well-formed sequence becomes one U+FFFD, and decoding resumes at
            // the very next byte, so a bad byte never swallows valid bytes after it.
            out[written++] = u'\uFFFD';
            ++i;
            continue;
        }
        i += d.length;
        // Code points past U+FFFF take a surrogate pair, which is 2 units from 4 bytes, so the
        // number of units never exceeds count.
        if (d.code >= 0x10000) {
            out[written++] = static_cast<char16_t>(0xD800 + ((d.code - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + ((d.code - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(d.code);
        }
    }
    return written;
}
