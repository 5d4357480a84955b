// SPDX-License-Identifier: MIT
// A key ring: the current key text and the older ones still accepted for
// decoding, and the one rule for using them: encode under the current key,
// decode under the one key that takes the text. Each further key is one
// more chance for a text that is not a digit text, or was made under
// another key, to pass: the chance of a false acceptance grows with the
// number of keys, which is why a ring is bounded. For the same reason a
// text made under one key of a ring may, rarely, decode under another as
// well, to another password; nothing then tells which one is meant, so
// such a text is refused as ambiguous rather than read under either.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "codec.h"

// Keys a ring holds at most, from every source together: a few rotations
// back, with room to spare.
constexpr std::size_t max_ring_keys = 16;

class key_ring {
public:
    key_ring() = default;
    // A ring of the one key text (7 characters and a zero byte).
    explicit key_ring(const char* key_text) { add(key_text); }

    // Adds a key after the others; false, and nothing added, when the ring
    // is full. May throw std::bad_alloc.
    bool add(const char* key_text);
    // Whether key i is the same key text as one before it: a text it
    // takes, the earlier one took already, to the same password.
    bool repeats(std::size_t i) const { return repeats_[i]; }

    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    // The key that encodes: the first. The ring must not be empty.
    const codec_key& current() const { return *keys_.front(); }
    const codec_key& operator[](std::size_t i) const { return *keys_[i]; }

private:
    std::vector<std::unique_ptr<codec_key>> keys_;
    std::vector<bool> repeats_;
};

// decode_text under the keys in order: the result of the one key that
// takes the text, else the refusal of the first key (a refusal of the
// text's form is the same under every key, and is not tried again), or
// ambiguous when two keys take it to different passwords (nothing is
// left in output then). On success *key_number, when not null, is the
// 1-based number of the key that took it; otherwise 0.
[[nodiscard]] decode_result decode_text(const char* digits, std::size_t n, char* output, std::size_t capacity,
                                        const key_ring& keys, std::size_t* key_number = nullptr);

// decode_texts under the keys: each text under the one key that takes it,
// a text that two keys take to different passwords refused as ambiguous.
// The texts go through the first key a batch at a time, as with one key,
// up to one that a later key takes (found by first_decoded, a block per
// text and key); that one is tried under every key, alone, and the batch
// goes on after it. With one key this is decode_texts. If key_numbers is
// not null, key_numbers[i] receives the 1-based number of the key that
// took text i.
texts_decoded decode_texts(const text_span* texts, std::size_t count, int terminator, char* out, std::size_t* lengths,
                           const key_ring& keys, std::size_t* key_numbers = nullptr);

// One digit text decoded as a value of its own: the way the command, the
// library and exec decode one. As decode_text under the ring (the same
// results, the ambiguity included), but quick with many keys: with room
// for every word (capacity at least a fifth of the digits) a batch of one
// straight into output, which then holds the password and may hold zero
// fill bytes after it. With less room, output receives the password (and
// what fill fits) only when the password fits it; otherwise nothing, and
// the result still tells its length. With status ok *key_number, when
// not null, is the 1-based number of the key that took it; otherwise 0.
[[nodiscard]] decode_result decode_single(const char* digits, std::size_t n, char* output, std::size_t capacity,
                                          const key_ring& keys, std::size_t* key_number = nullptr);
