// SPDX-License-Identifier: MIT
// The C interface's buffer contracts, at every capacity that matters: none,
// one short of what is needed, exactly that, and more. Every output buffer
// is a heap block of exactly its capacity, so that AddressSanitizer stops a
// write past it, and is filled with a mark first: a refusal leaves it as it
// was, or wiped (no password byte in it); a success writes only as far as
// it says. The statuses are the documented ones, a refused text is refused
// alike at any capacity, and the capacity a refusal asks for is enough.
//
// Input: a length byte and a key text (any bytes, often not a key), a mode
// byte, then the password or digit text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../lib/pwcode.h"
#include "fuzz_input.h"

namespace {

constexpr unsigned char mark = 0xA5;
// What *written and *position hold before a call: no count or place a
// call could give.
constexpr std::size_t unset = ~std::size_t(0) - 0x5EED;

// A buffer of exactly capacity bytes, each the mark; or none at all.
struct buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity;
    buffer(std::size_t n, bool null) : bytes(null ? nullptr : new unsigned char[n]), capacity(n) {
        if (bytes) std::memset(bytes.get(), mark, n);
    }
    unsigned char* data() const { return bytes.get(); }
    bool untouched_from(std::size_t from) const {
        for (std::size_t i = from; bytes && i < capacity; ++i)
            if (bytes[i] != mark) return false;
        return true;
    }
    // A decoder that refuses may have deciphered into the buffer, and then
    // wipes what it wrote.
    bool wiped_or_untouched() const {
        for (std::size_t i = 0; bytes && i < capacity; ++i)
            if (bytes[i] != mark && bytes[i] != 0) return false;
        return true;
    }
};

bool valid_key_text(std::string_view text) {
    if (text.size() != 7) return false;
    for (char c : text)
        if (c == 0 || static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

// The capacities to try around needed: the edges and one more from the
// input, with a null buffer for none.
std::vector<std::size_t> capacities(std::size_t needed, std::size_t most, std::uint8_t extra) {
    std::vector<std::size_t> c{0, needed, needed + 1, needed + extra, most, most + 1};
    if (needed > 0) c.push_back(needed - 1);
    if (most > 0) c.push_back(most - 1);
    return c;
}

void check_encode(const pwcode_key* key, std::string_view password, std::uint8_t extra, std::string& digits) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(password.data());
    std::size_t needed = pwcode_encoded_length(password.size());
    FUZZ_CHECK(needed == 20 * ((password.size() + 3) / 4));
    bool zero = password.find('\0') != std::string_view::npos;
    for (std::size_t capacity : capacities(needed, needed, extra)) {
        for (bool null : {false, true}) {
            if (null && capacity != 0) continue;
            buffer out(capacity, null);
            std::size_t written = unset;
            int status =
                pwcode_encode(key, bytes, password.size(), reinterpret_cast<char*>(out.data()), capacity, &written);
            if (zero) {
                FUZZ_CHECK(status == PWCODE_E_ZERO_BYTE && written == unset && out.untouched_from(0));
                continue;
            }
            if (capacity < needed) {
                FUZZ_CHECK(status == PWCODE_E_BUFFER && written == needed && out.untouched_from(0));
                continue;
            }
            FUZZ_CHECK(status == PWCODE_OK && written == needed && out.untouched_from(needed));
            for (std::size_t i = 0; i < needed; ++i) FUZZ_CHECK(out.bytes[i] >= '0' && out.bytes[i] <= '9');
            std::string text(reinterpret_cast<const char*>(out.data()), needed);
            if (needed > 0 && !digits.empty()) FUZZ_CHECK(text == digits);
            digits = text;
        }
    }
    // Refused before the password is looked at: no key, a length past the
    // limit (the pointer holds far fewer bytes).
    char one = 'x';
    std::size_t written = unset;
    FUZZ_CHECK(pwcode_encode(nullptr, bytes, password.size(), &one, 1, &written) == PWCODE_E_KEY);
    FUZZ_CHECK(pwcode_encode(key, bytes, PWCODE_MAX_PASSWORD_LENGTH + 1, &one, 1, &written) == PWCODE_E_TOO_LONG);
    FUZZ_CHECK(written == unset && one == 'x');
    // No place for the count: the status it would have come with.
    int status = pwcode_encode(key, bytes, password.size(), &one, 1, nullptr);
    FUZZ_CHECK(status == (zero ? PWCODE_E_ZERO_BYTE : needed <= 1 ? PWCODE_OK : PWCODE_E_BUFFER));
    FUZZ_CHECK(one == 'x');
}

void check_decode(const pwcode_key* key, std::string_view digits, std::uint8_t extra, const std::string* password) {
    std::size_t most = pwcode_decoded_length_max(digits.size());
    FUZZ_CHECK(most == digits.size() / 5);

    // What a buffer of every word's room gives: the reference.
    buffer roomy(most + 1, false);
    std::size_t length = unset, where = unset;
    int expected = pwcode_decode(key, digits.data(), digits.size(), roomy.data(), roomy.capacity, &length, &where);
    FUZZ_CHECK(expected != PWCODE_E_BUFFER);
    if (password != nullptr) FUZZ_CHECK(expected == PWCODE_OK);
    if (expected == PWCODE_OK) {
        FUZZ_CHECK(where == unset && length <= most);
        if (password != nullptr)
            FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(roomy.data()), length) == *password);
        for (std::size_t i = 0; i < length; ++i) FUZZ_CHECK(roomy.bytes[i] != 0);
    } else {
        FUZZ_CHECK(length == unset && roomy.wiped_or_untouched());
        FUZZ_CHECK(expected == PWCODE_E_CHARACTER || expected == PWCODE_E_LENGTH || expected == PWCODE_E_GROUP ||
                   expected == PWCODE_E_WRONG_KEY);
        FUZZ_CHECK((where == unset) == (expected == PWCODE_E_WRONG_KEY));
    }
    std::size_t needed = expected == PWCODE_OK ? length : 0;

    for (std::size_t capacity : capacities(needed, most, extra)) {
        for (bool null : {false, true}) {
            if (null && capacity != 0) continue;
            for (bool with_position : {true, false}) {
                buffer out(capacity, null);
                std::size_t written = unset, position = unset;
                int status = pwcode_decode(key, digits.data(), digits.size(), out.data(), capacity, &written,
                                           with_position ? &position : nullptr);
                if (expected != PWCODE_OK) {
                    // The same refusal at any capacity, nothing written.
                    FUZZ_CHECK(status == expected && written == unset && out.wiped_or_untouched());
                    FUZZ_CHECK(position == (with_position ? where : unset));
                    continue;
                }
                FUZZ_CHECK(position == unset);
                if (capacity < needed) {
                    FUZZ_CHECK(status == PWCODE_E_BUFFER && written == needed && out.untouched_from(0));
                    continue;
                }
                FUZZ_CHECK(status == PWCODE_OK && written == needed);
                FUZZ_CHECK(needed == 0 || std::memcmp(out.data(), roomy.data(), needed) == 0);
                // Past the password, at most the zero bytes that filled its
                // last block.
                for (std::size_t i = needed; i < capacity; ++i) FUZZ_CHECK(out.bytes[i] == mark || out.bytes[i] == 0);
            }
        }
    }

    std::size_t written = unset, position = unset;
    unsigned char one = mark;
    FUZZ_CHECK(pwcode_decode(nullptr, digits.data(), digits.size(), &one, 1, &written, &position) == PWCODE_E_KEY);
    FUZZ_CHECK(pwcode_decode(key, digits.data(), PWCODE_MAX_DIGITS_LENGTH + 1, &one, 1, &written, &position) ==
               PWCODE_E_TOO_LONG);
    if (!digits.empty())
        FUZZ_CHECK(pwcode_decode(key, nullptr, digits.size(), &one, 1, &written, &position) == PWCODE_E_CHARACTER);
    // A refusal before any byte is read names none.
    FUZZ_CHECK(written == unset && position == unset && one == mark);
    FUZZ_CHECK(pwcode_decode(key, nullptr, 0, nullptr, 0, &written, &position) == PWCODE_OK && written == 0);
    // No place for the count: the same status, position and output as
    // with one.
    for (std::size_t capacity : capacities(needed, most, extra)) {
        buffer with(capacity, false), without(capacity, false);
        std::size_t count = unset, where_with = unset, where_without = unset;
        int status = pwcode_decode(key, digits.data(), digits.size(), with.data(), capacity, &count, &where_with);
        FUZZ_CHECK(pwcode_decode(key, digits.data(), digits.size(), without.data(), capacity, nullptr,
                                 &where_without) == status);
        FUZZ_CHECK(where_with == where_without);
        FUZZ_CHECK(capacity == 0 || std::memcmp(with.data(), without.data(), capacity) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    std::string key_text(in.take(in.byte() % 10));
    std::uint8_t mode = in.byte();
    std::string_view rest = in.rest();

    pwcode_key* const none = reinterpret_cast<pwcode_key*>(&key_text);
    pwcode_key* key = none;
    int made = pwcode_key_new(key_text.data(), key_text.size(), &key);
    FUZZ_CHECK(pwcode_key_new(key_text.data(), key_text.size(), nullptr) == PWCODE_E_KEY);
    if (!valid_key_text(key_text)) {
        FUZZ_CHECK(made == PWCODE_E_KEY && key == none);
        // Any refused text stands for a key the rest can use.
        key_text.resize(7);
        for (char& c : key_text) c = static_cast<char>(1 + static_cast<unsigned char>(c) % 127);
        FUZZ_CHECK(pwcode_key_new(nullptr, 7, &key) == PWCODE_E_KEY && key == none);
        made = pwcode_key_new(key_text.data(), key_text.size(), &key);
    }
    FUZZ_CHECK(made == PWCODE_OK && key != none && key != nullptr);

    std::uint8_t extra = mode >> 1;
    if (mode % 2 == 0) {
        // rest is a password: its digit text decodes back to it, with
        // white space around it too.
        std::string digits;
        check_encode(key, rest, extra, digits);
        if (rest.find('\0') == std::string_view::npos) {
            std::string password(rest);
            check_decode(key, digits, extra, &password);
            check_decode(key, " \t" + digits + "\r\n", extra, &password);
        }
    } else {
        check_decode(key, rest, extra, nullptr);
    }

    for (int status = -12; status <= 2; ++status) {
        const char* text = pwcode_strerror(status);
        FUZZ_CHECK(text != nullptr && *text != '\0');
    }
    pwcode_key_free(key);
    pwcode_key_free(nullptr);
    return 0;
}
