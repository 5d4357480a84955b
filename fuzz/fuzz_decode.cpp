// SPDX-License-Identifier: MIT
// Any bytes as a digit text, under a key text taken from the input. The
// decoder must never crash or write past the size it announced; what it
// accepts must re-encode to the same digits, and what it refuses must be
// refused for a reason that is true of the text. The reasons are worked out
// here the plain way, the whole text at once, to compare with the decoder.
#include <algorithm>
#include <string>
#include <vector>

#include "../codec/codec.h"
#include "../tests/zero_terminated.h"
#include "fuzz_input.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct expectation {
    decode_status status = decode_status::ok;
    std::int64_t position = 0;
    std::string_view digits;  // without the white space around it
};

expectation expect(std::string_view text, const subkey_table& dec) {
    expectation e;
    std::size_t first = 0, last = text.size();
    while (first < last && is_space(text[first])) ++first;
    while (last > first && is_space(text[last - 1])) --last;
    e.digits = text.substr(first, last - first);
    for (std::size_t i = 0; i < e.digits.size(); ++i)
        if (!is_digit(e.digits[i])) return {decode_status::bad_character, static_cast<std::int64_t>(first + i + 1), {}};
    if (e.digits.size() % 20 != 0) return {decode_status::bad_length, static_cast<std::int64_t>(e.digits.size()), {}};

    std::vector<std::int32_t> words(e.digits.size() / 5);
    for (std::size_t g = 0; g < words.size(); ++g) {
        std::int32_t v = 0;
        for (std::size_t i = 0; i < 5; ++i) v = v * 10 + (e.digits[5 * g + i] - '0');
        if (v > 65535) return {decode_status::group_too_large, static_cast<std::int64_t>(g + 1), {}};
        words[g] = v;
    }
    // Under the right key the words decipher to bytes 1..255 and then at
    // most three zeros that filled the last block.
    std::vector<std::int32_t> plain(words.size());
    idea_crypt(words.data(), plain.data(), dec, static_cast<std::int32_t>(words.size()));
    std::size_t n = 0;
    while (n < plain.size() && plain[n] >= 1 && plain[n] <= 255) ++n;
    bool zeros_after = true;
    for (std::size_t i = n; i < plain.size(); ++i) zeros_after = zeros_after && plain[i] == 0;
    if (!zeros_after || plain.size() - n > 3) e.status = decode_status::wrong_key;
    return e;
}

void check(std::string_view text, const decode_result& r, const std::vector<char>& out, const std::string& key,
           const subkey_table& dec) {
    expectation e = expect(text, dec);
    FUZZ_CHECK(r.status == e.status);
    if (r.status != decode_status::ok) {
        if (r.status != decode_status::wrong_key) FUZZ_CHECK(r.position == e.position);
        FUZZ_CHECK(r.length == 0);
        FUZZ_CHECK(out[0] == '\0');
        // Nothing of the deciphered words may stay behind.
        if (r.status == decode_status::wrong_key)
            for (std::size_t i = 0; i < e.digits.size() / 5; ++i) FUZZ_CHECK(out[i] == '\0');
        return;
    }
    std::size_t words = e.digits.size() / 5;
    FUZZ_CHECK(r.length == static_cast<std::int64_t>(words));
    FUZZ_CHECK(r.password_length() == static_cast<std::int64_t>(std::strlen(out.data())));
    FUZZ_CHECK(out[words] == '\0');
    std::size_t n = std::strlen(out.data());
    FUZZ_CHECK(words - n <= 3);
    for (std::size_t i = n; i < words; ++i) FUZZ_CHECK(out[i] == '\0');

    // Accepted means it is exactly what the encoder writes for that password.
    std::vector<char> digits(static_cast<std::size_t>(encoded_size(out.data())));
    encode_password(out.data(), digits.data(), key.c_str());
    FUZZ_CHECK(std::string_view(digits.data()) == e.digits);
}

// The engine on all of bytes as one value, as the program decodes one: a
// batch of one, in the buffer the front end gives it.
void check_one(std::string_view bytes, const codec_key& ready, const subkey_table& dec) {
    expectation e = expect(bytes, dec);
    std::vector<char> out(bytes.size() / 5 + 1, '\x55');
    text_span one{bytes.data(), bytes.size()};
    std::size_t length = 0;
    texts_decoded d = decode_texts(&one, 1, no_terminator, out.data(), &length, ready);
    FUZZ_CHECK(d.converted <= 1);
    decode_status status = d.converted == 1 ? decode_status::ok : d.refusal.status;
    FUZZ_CHECK(status == e.status);
    if (status != decode_status::ok) {
        if (status != decode_status::wrong_key) FUZZ_CHECK(d.refusal.position == e.position);
        FUZZ_CHECK(d.written == 0);
        // Nothing of the deciphered words may stay behind.
        for (char c : out) FUZZ_CHECK(c == '\x55' || c == '\0');
        return;
    }
    FUZZ_CHECK(d.written == length);
    FUZZ_CHECK(e.digits.size() / 5 - length <= 3);
    std::string_view password(out.data(), length);
    FUZZ_CHECK(password.find('\0') == std::string_view::npos);
    // Accepted means it is exactly what the encoder writes for that password.
    std::vector<char> digits(digit_text_length(length));
    text_span p{password.data(), password.size()};
    FUZZ_CHECK(encode_texts(&p, 1, no_terminator, digits.data(), ready) == digits.size());
    FUZZ_CHECK(std::string_view(digits.data(), digits.size()) == e.digits);
}

// The batch decoder over the text cut at line feeds: each record must come
// out as the long-record path makes it alone, up to the first one refused.
void check_batch(std::string_view bytes, const codec_key& dec) {
    std::vector<text_span> records;
    std::size_t room = 0;
    for (std::size_t start = 0; start <= bytes.size();) {
        std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        records.push_back({bytes.data() + start, end - start});
        room += (end - start) / 5 + 1;
        start = end + 1;
    }
    std::vector<char> out(room);
    std::vector<std::size_t> lengths(records.size());
    texts_decoded d = decode_texts(records.data(), records.size(), '\n', out.data(), lengths.data(), dec);
    FUZZ_CHECK(d.converted <= records.size());

    std::size_t written = 0;
    for (std::size_t i = 0; i <= d.converted && i < records.size(); ++i) {
        std::vector<char> alone(records[i].size / 5 + 1);
        decode_result r = decode_text(records[i].data, records[i].size, alone.data(), alone.size(), dec);
        std::string_view password(alone.data(),
                                  r.status == decode_status::ok ? static_cast<std::size_t>(r.password_length()) : 0);
        if (i < d.converted) {
            FUZZ_CHECK(r.status == decode_status::ok);
            FUZZ_CHECK(lengths[i] == password.size());
            FUZZ_CHECK(std::string_view(out.data() + written, password.size()) == password);
            FUZZ_CHECK(out[written + password.size()] == '\n');
            written += password.size() + 1;
            continue;
        }
        // The first record refused: for the decoder's reason, or because its
        // password would not read back as one line.
        FUZZ_CHECK(d.refusal.status == r.status);
        if (r.status == decode_status::ok)
            FUZZ_CHECK(password.find('\n') != std::string_view::npos || (!password.empty() && password.back() == '\r'));
        else if (r.status != decode_status::wrong_key) FUZZ_CHECK(d.refusal.position == r.position);
    }
    FUZZ_CHECK(d.written == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    std::string key = in.key();
    std::string_view bytes = in.rest();
    subkey_table enc, dec;
    idea_expand_key(key.c_str(), enc);
    idea_invert_key(enc, dec);
    codec_key ready(key.c_str());

    // The zero-terminated entry sees the text up to its first zero byte, in
    // a buffer of exactly the size it announces.
    std::string text(bytes.substr(0, bytes.find('\0')));
    std::vector<char> out(static_cast<std::size_t>(decoded_size(text.c_str())), '\x55');
    check(text, decode_password(text.c_str(), out.data(), key.c_str()), out, key, dec);

    // The engine sees every byte, zero bytes included.
    check_one(bytes, ready, dec);

    check_batch(bytes, ready);
    return 0;
}
