// A key ring: the current key text and the older ones still accepted for
// decoding, and the one rule for using them: encode under the current key,
// decode under the first key, in order, that takes the text. Each further
// key is one more chance for a text that is not a digit text, or was made
// under another key, to pass: the chance of a false acceptance grows with
// the number of keys, which is why a ring is bounded.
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

    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    // The key that encodes: the first. The ring must not be empty.
    const codec_key& current() const { return *keys_.front(); }
    const codec_key& operator[](std::size_t i) const { return *keys_[i]; }

private:
    std::vector<std::unique_ptr<codec_key>> keys_;
};

// decode_text under the keys in order: the result of the first key that
// takes the text, else the refusal of the first key (a refusal of the
// text's form is the same under every key, and is not tried again). On
// success *key_number, when not null, is the 1-based number of that key.
[[nodiscard]] decode_result decode_text(const char* digits, std::size_t n, char* output, std::size_t capacity,
                                        const key_ring& keys, std::size_t* key_number = nullptr);

// decode_texts under the keys in order. The texts go through the first key
// a batch at a time, as with one key; only a text it refuses as made under
// another key is tried under the next keys, alone, and the batch goes on
// after it under the first key again. With one key this is decode_texts.
texts_decoded decode_texts(const text_span* texts, std::size_t count, int terminator, char* out, std::size_t* lengths,
                           const key_ring& keys);
