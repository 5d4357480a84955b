// SPDX-License-Identifier: MIT
// The C interface over the conversion engine. Every status is decided here
// from what the engine reports; the rules of the digit text stay in codec/.
#include "pwcode.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../base/wipe.h"
#include "../codec/codec.h"
#include "../codec/key_ring.h"
#include "../keys/key_setting.h"
#include "../platform/installation_key.h"

#ifndef PWCODE_VERSION
#error "PWCODE_VERSION must be defined by the build"
#endif

static_assert(PWCODE_MAX_PASSWORD_LENGTH == max_password_length);
static_assert(PWCODE_MAX_DIGITS_LENGTH == max_digit_text_length);
static_assert(PWCODE_KEY_LENGTH == key_text_length);
// Callers size static buffers with the header's macro: it must be the
// codec's rule.
static_assert([] {
    for (std::size_t n = 0; n <= 64; ++n)
        if (PWCODE_ENCODED_LENGTH(n) != digit_text_length(n)) return false;
    return PWCODE_ENCODED_LENGTH(max_password_length) == digit_text_length(max_password_length);
}());

// A ring of keys: the first encodes, all are tried in order to decode.
struct pwcode_key {
    key_ring keys;
};

namespace {

int status_of(decode_status s) {
    switch (s) {
    case decode_status::ok: return PWCODE_OK;
    case decode_status::bad_character: return PWCODE_E_CHARACTER;
    case decode_status::bad_length: return PWCODE_E_LENGTH;
    case decode_status::group_too_large: return PWCODE_E_GROUP;
    // Two keys of the ring read the text as two passwords (ambiguous):
    // neither is returned, as though no key took it.
    case decode_status::wrong_key:
    case decode_status::ambiguous: return PWCODE_E_WRONG_KEY;
    }
    return PWCODE_E_WRONG_KEY;
}

int refused(const decode_result& r, size_t* position) {
    bool placed = r.status != decode_status::wrong_key && r.status != decode_status::ambiguous;
    if (position != nullptr && placed) *position = static_cast<size_t>(r.position);
    return status_of(r.status);
}

// A new key object holding ring. Plain malloc: callers in C link no C++
// handler, and nothing thrown may reach them.
int make_key(key_ring&& ring, pwcode_key** key) {
    void* memory = std::malloc(sizeof(pwcode_key));
    if (memory == nullptr) return PWCODE_E_MEMORY;
    *key = new (memory) pwcode_key{std::move(ring)};
    return PWCODE_OK;
}

int status_of(const key_ring_result& r) {
    switch (r.failure) {
    case key_failure::none: return PWCODE_OK;
    case key_failure::unreadable: errno = r.error_number; return PWCODE_E_FILE;
    case key_failure::not_private: return PWCODE_E_NOT_PRIVATE;
    case key_failure::invalid: return PWCODE_E_KEY;
    case key_failure::sealed: return PWCODE_E_SEALED;
    }
    return PWCODE_E_KEY;
}

}  // namespace

extern "C" {

int pwcode_key_new(const char* key_text, size_t length, pwcode_key** key) {
    if (key == nullptr || !is_key_text(key_text, length)) return PWCODE_E_KEY;
    // The object first: with no memory at all, nothing is thrown (a
    // runtime may need memory to throw).
    pwcode_key* made = nullptr;
    if (make_key(key_ring(), &made) != PWCODE_OK) return PWCODE_E_MEMORY;
    char text[key_text_length + 1] = {};
    std::memcpy(text, key_text, key_text_length);
    int status = PWCODE_OK;
    try {
        made->keys.add(text);
    } catch (...) {
        pwcode_key_free(made);
        status = PWCODE_E_MEMORY;
    }
    wipe(text, sizeof text);
    if (status == PWCODE_OK) *key = made;
    return status;
}

int pwcode_key_load(const char* path, pwcode_key** key) {
    if (key == nullptr) return PWCODE_E_KEY;
    // What reads the setting is the command's, written in C++: nothing it
    // throws may reach a caller in C.
    try {
        key_ring_result r;
        if (path != nullptr) {
            add_key_file(r, path, "pwcode_key_load");
        } else {
            key_sources sources = key_sources_from_environment();
            sources.find_installation_file = library_key_file;
            r = load_key_ring(sources);
        }
        if (!r.ok) return status_of(r);
        return make_key(std::move(r.ring), key);
    } catch (...) {
        return PWCODE_E_MEMORY;
    }
}

size_t pwcode_key_count(const pwcode_key* key) { return key == nullptr ? 0 : key->keys.size(); }

void pwcode_key_free(pwcode_key* key) {
    if (key == nullptr) return;
    key->~pwcode_key();
    wipe(key, sizeof *key);
    std::free(key);
}

size_t pwcode_encoded_length(size_t password_length) { return digit_text_length(password_length); }

size_t pwcode_decoded_length_max(size_t digits_length) { return digits_length / word_digits; }

int pwcode_encode(const pwcode_key* key, const unsigned char* password, size_t length, char* digits, size_t capacity,
                  size_t* written) {
    if (key == nullptr) return PWCODE_E_KEY;
    switch (password_fault_of(reinterpret_cast<const char*>(password), length)) {
    case password_fault::none: break;
    case password_fault::too_long: return PWCODE_E_TOO_LONG;
    case password_fault::zero_byte: return PWCODE_E_ZERO_BYTE;
    }
    // Where only the status is wanted, the count goes here.
    size_t ignored = 0;
    if (written == nullptr) written = &ignored;
    size_t needed = pwcode_encoded_length(length);
    if (digits == nullptr) capacity = 0;
    if (capacity < needed) {
        *written = needed;
        return PWCODE_E_BUFFER;
    }
    text_span one{reinterpret_cast<const char*>(password), length};
    *written = encode_texts(&one, 1, no_terminator, digits, key->keys.current());
    return PWCODE_OK;
}

int pwcode_decode(const pwcode_key* key, const char* digits, size_t length, unsigned char* password, size_t capacity,
                  size_t* written, size_t* position) {
    if (key == nullptr) return PWCODE_E_KEY;
    if (length > PWCODE_MAX_DIGITS_LENGTH) return PWCODE_E_TOO_LONG;
    if (digits == nullptr && length != 0) return PWCODE_E_CHARACTER;
    // Where only the status is wanted, the count goes here.
    size_t ignored = 0;
    if (written == nullptr) written = &ignored;
    if (length == 0) {
        *written = 0;
        return PWCODE_OK;
    }
    if (password == nullptr) capacity = 0;
    // A ring's reading may need room of its own for a long text; no
    // exception crosses the C interface.
    decode_result r{};
    try {
        r = decode_single(digits, length, reinterpret_cast<char*>(password), capacity, key->keys);
    } catch (const std::bad_alloc&) {
        return PWCODE_E_MEMORY;
    }
    if (r.status != decode_status::ok) return refused(r, position);
    *written = static_cast<size_t>(r.password_length());
    // A password longer than the room was not written: *written is the
    // room it needs.
    return capacity < *written ? PWCODE_E_BUFFER : PWCODE_OK;
}

const char* pwcode_strerror(int status) {
    switch (status) {
    case PWCODE_OK: return "Success.";
    case PWCODE_E_KEY:
        return "The key text is not 7 characters from 0x01 to 0x7F (or a key file holds a blank line, or more "
               "keys than a ring holds).";
    case PWCODE_E_BUFFER: return "The output buffer is too small.";
    case PWCODE_E_ZERO_BYTE: return "The password holds a zero byte, which cannot be encoded.";
    case PWCODE_E_TOO_LONG: return "The password or digit text is longer than the limit.";
    case PWCODE_E_CHARACTER: return "The digit text holds a character that is not a digit.";
    case PWCODE_E_LENGTH: return "The number of digits is not a multiple of 20.";
    case PWCODE_E_GROUP: return "A group of five digits is above 65535.";
    case PWCODE_E_WRONG_KEY: return "The digit text does not decode under this key: another key, or damaged.";
    case PWCODE_E_MEMORY: return "Not enough memory.";
    case PWCODE_E_FILE: return "The key file cannot be read.";
    case PWCODE_E_NOT_PRIVATE:
        return "Others may read or write the key file: it must be private to its owner (and group).";
    case PWCODE_E_SEALED:
        return "The key file is sealed to a machine and cannot be unsealed here: only root may unseal it, on the "
               "machine that sealed it, with systemd-creds.";
    default: return "Unknown status.";
    }
}

const char* pwcode_version(void) { return PWCODE_VERSION; }

}  // extern "C"
