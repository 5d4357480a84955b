// SPDX-License-Identifier: MIT
// Any password (bytes 1..255) under any valid key text: the digit text has
// the promised shape, and decoding it gives the password back.
#include <algorithm>
#include <string>
#include <vector>

#include "../codec/codec.h"
#include "../tests/zero_terminated.h"
#include "fuzz_input.h"

namespace {

void check_digit_text(const char* digits, std::size_t password_length) {
    std::size_t blocks = (password_length + 3) / 4;
    FUZZ_CHECK(std::strlen(digits) == 20 * blocks);
    for (std::size_t g = 0; g < 4 * blocks; ++g) {
        long value = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            char c = digits[5 * g + i];
            FUZZ_CHECK(c >= '0' && c <= '9');
            value = value * 10 + (c - '0');
        }
        FUZZ_CHECK(value <= 65535);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    std::string key = in.key();
    std::string password;
    for (char c : in.rest())
        if (c != '\0') password += c;
    std::size_t blocks = (password.size() + 3) / 4;

    // Buffers of exactly the announced size, so that an overrun is caught.
    std::int32_t size_needed = encoded_size(password.c_str());
    FUZZ_CHECK(size_needed == static_cast<std::int32_t>(20 * blocks + 1));
    std::vector<char> digits(static_cast<std::size_t>(size_needed));
    FUZZ_CHECK(encode_password(password.c_str(), digits.data(), key.c_str()) == size_needed);
    check_digit_text(digits.data(), password.size());

    // The engine, as the program encodes one value, writes the same text.
    codec_key enc(key.c_str());
    std::vector<char> again(digit_text_length(password.size()));
    text_span all{password.data(), password.size()};
    FUZZ_CHECK(encode_texts(&all, 1, no_terminator, again.data(), enc) == 20 * blocks);
    FUZZ_CHECK(std::string_view(again.data(), again.size()) == std::string_view(digits.data(), 20 * blocks));

    std::vector<char> back(static_cast<std::size_t>(decoded_size(digits.data())));
    FUZZ_CHECK(back.size() == 4 * blocks + 1);
    decode_result r = decode_password(digits.data(), back.data(), key.c_str());
    FUZZ_CHECK(r.status == decode_status::ok);
    FUZZ_CHECK(r.length == static_cast<std::int64_t>(4 * blocks));
    FUZZ_CHECK(std::memcmp(back.data(), password.data(), password.size()) == 0);
    // The zero words that filled the last block, then the terminator.
    for (std::size_t i = password.size(); i < back.size(); ++i) FUZZ_CHECK(back[i] == '\0');

    // The batch forms, on the password cut at line feeds: each record's
    // digit text is what the engine makes of it alone, and decoding the
    // batch gives the records back.
    std::vector<text_span> records;
    std::string expected;
    for (std::size_t start = 0; start <= password.size();) {
        std::size_t end = std::min(password.find('\n', start), password.size());
        records.push_back({password.data() + start, end - start});
        std::vector<char> alone(digit_text_length(end - start));
        encode_texts(&records.back(), 1, no_terminator, alone.data(), enc);
        expected.append(alone.data(), alone.size());
        expected += '\n';
        start = end + 1;
    }
    std::vector<char> batch(expected.size());
    FUZZ_CHECK(encode_texts(records.data(), records.size(), '\n', batch.data(), enc) == expected.size());
    FUZZ_CHECK(std::string_view(batch.data(), batch.size()) == expected);

    std::vector<text_span> texts;
    std::size_t room = 0;
    for (std::size_t start = 0; start < expected.size();) {
        std::size_t end = expected.find('\n', start);
        texts.push_back({expected.data() + start, end - start});
        room += (end - start) / 5 + 1;
        start = end + 1;
    }
    const codec_key& dec = enc;
    std::vector<char> plain(room);
    texts_decoded d = decode_texts(texts.data(), texts.size(), '\n', plain.data(), nullptr, dec);
    // A record ending in a carriage return would not read back as the same
    // line, and is refused; every record before it comes back.
    std::size_t whole = 0;
    while (whole < records.size() && !(records[whole].size > 0 && records[whole].data[records[whole].size - 1] == '\r'))
        ++whole;
    FUZZ_CHECK(d.converted == whole);
    std::size_t back_length = 0;
    for (std::size_t i = 0; i < whole; ++i) back_length += records[i].size + 1;
    FUZZ_CHECK(d.written == back_length);
    // The records are the password's lines, so what comes back is the
    // password up to there, each line ended.
    if (back_length > 0) {
        FUZZ_CHECK(std::string_view(plain.data(), back_length - 1) ==
                   std::string_view(password).substr(0, back_length - 1));
        FUZZ_CHECK(plain[back_length - 1] == '\n');
    }
    return 0;
}
