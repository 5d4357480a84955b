// SPDX-License-Identifier: MIT
// The conversion engine: many records in one call against libgcrypt and
// against each record alone, around and across the engine's chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../codec/codec.h"
#include "../codec/key_ring.h"
#include "../codec/records.h"
#include "gcrypt_oracle.h"
#include "random.h"
#include "zero_terminated.h"

namespace {

const char key_a[8] = "Ab3$xY!";
const char key_b[8] = "Zq9#mN+";

// The key as the engine takes it, under the names of its two uses.
struct tables {
    codec_key enc;
    const codec_key& dec = enc;
    explicit tables(const char* key) : enc(key) {}
};

// One value, as the program encodes it: a batch of one.
std::string encode_one(const std::string& password, const codec_key& enc) {
    std::string out(digit_text_length(password.size()), '#');
    text_span one{password.data(), password.size()};
    out.resize(encode_texts(&one, 1, no_terminator, out.data(), enc));
    return out;
}

std::vector<text_span> spans(const std::vector<std::string>& texts) {
    std::vector<text_span> s;
    s.reserve(texts.size());
    for (const auto& t : texts) s.push_back({t.data(), t.size()});
    return s;
}

std::string encode_all(const std::vector<std::string>& passwords, char terminator, const codec_key& enc) {
    std::size_t size = 0;
    for (const auto& p : passwords) size += digit_text_length(p.size()) + 1;
    std::string out(size + 8, '#');
    auto s = spans(passwords);
    std::size_t written = encode_texts(s.data(), s.size(), terminator, out.data(), enc);
    EXPECT_EQ(written, size);
    EXPECT_EQ(out.substr(size), "########") << "written past the end";
    out.resize(written);
    return out;
}

struct decoded_all {
    texts_decoded result;
    std::string out;
    std::vector<std::size_t> lengths;
};

decoded_all decode_all(const std::vector<std::string>& texts, char terminator, const codec_key& dec) {
    std::size_t size = 0;
    for (const auto& t : texts) size += t.size() / 5 + 1;
    decoded_all d;
    d.out.assign(size + 8, '#');
    d.lengths.assign(texts.size(), 0);
    auto s = spans(texts);
    d.result = decode_texts(s.data(), s.size(), terminator, d.out.data(), d.lengths.data(), dec);
    EXPECT_EQ(d.out.substr(size), "########") << "written past the end";
    d.out.resize(d.result.written);
    return d;
}

// Lengths around and far past the engine's chunk of words, so that records straddle and
// exceed it, and many short ones.
std::vector<std::string> mixed_passwords(test_random& rnd, std::size_t count) {
    std::vector<std::string> p;
    for (std::size_t i = 0; i < count; ++i) {
        int kind = rnd.between(0, 20);
        std::size_t n = kind == 0   ? static_cast<std::size_t>(rnd.between(8000, 20000))
                        : kind == 1 ? 0
                        // Around the most words whose digits are made at once.
                        : kind == 2 ? static_cast<std::size_t>(rnd.between(1000, 1100))
                                    : static_cast<std::size_t>(rnd.between(1, 64));
        p.push_back(rnd.password(n));
    }
    return p;
}

TEST(EncodeTexts, EachRecordAsLibgcryptMakesIt) {
    test_random rnd(40);
    tables t(key_a);
    for (int round = 0; round < 5; ++round) {
        auto passwords = mixed_passwords(rnd, 3000);
        std::string expected;
        for (const auto& p : passwords) expected += oracle_encode(p, key_a) + '\n';
        ASSERT_EQ(encode_all(passwords, '\n', t.enc), expected);
    }
}

TEST(DecodeTexts, GivesEveryPasswordBack) {
    test_random rnd(41);
    tables t(key_a);
    for (char terminator : {'\n', '\0'}) {
        auto passwords = mixed_passwords(rnd, 3000);
        // Bytes 1..255 include line ends, which only -z records can hold.
        if (terminator == '\n')
            for (auto& p : passwords) {
                std::replace(p.begin(), p.end(), '\n', 'x');
                if (!p.empty() && p.back() == '\r') p.back() = 'x';
            }
        std::vector<std::string> texts;
        std::string expected;
        for (const auto& p : passwords) {
            texts.push_back(encode_one(p, t.enc));
            expected += p + terminator;
        }
        decoded_all d = decode_all(texts, terminator, t.dec);
        ASSERT_EQ(d.result.converted, texts.size());
        ASSERT_EQ(d.out, expected);
        for (std::size_t i = 0; i < passwords.size(); ++i) ASSERT_EQ(d.lengths[i], passwords[i].size()) << i;
    }
}

TEST(DecodeTexts, WhiteSpaceAroundAndEmptyTexts) {
    tables t(key_a);
    std::string digits = encode_one("hunter2", t.enc);
    decoded_all d = decode_all({" " + digits, "", digits + "\t", "  ", digits}, '\n', t.dec);
    EXPECT_EQ(d.result.converted, 5u);
    EXPECT_EQ(d.out, "hunter2\n\nhunter2\n\nhunter2\n");
}

TEST(DecodeTexts, StopsAtTheFirstRefusedText) {
    test_random rnd(42);
    tables t(key_a), other(key_b);
    std::string good = encode_one("correct horse", t.enc);
    // Long enough to go alone, and without line ends.
    auto long_password = [&rnd] {
        std::string p(30000, ' ');
        for (auto& c : p) c = static_cast<char>(rnd.between('a', 'z'));
        return p;
    };
    std::string long_good = encode_one(long_password(), t.enc);
    struct {
        const char* what;
        std::string text;
        decode_status status;
        std::int64_t position;
    } cases[] = {
        {"a letter", good.substr(0, 6) + "x" + good.substr(7), decode_status::bad_character, 7},
        {"a blank inside", good.substr(0, 20) + " " + good.substr(20), decode_status::bad_character, 21},
        {"19 digits", good.substr(0, 19), decode_status::bad_length, 19},
        {"a group of 65536", good.substr(0, 25) + "65536" + good.substr(30), decode_status::group_too_large, 6},
        {"another key", encode_one("correct horse", other.enc), decode_status::wrong_key, 0},
        {"all zeros", std::string(20, '0'), decode_status::wrong_key, 0},
        // Four zero words fill no block: a text holds at most three.
        {"a forged block of fill words", encode_one("abcd", t.enc) + oracle_digits({0, 0, 0, 0}, key_a),
         decode_status::wrong_key, 0},
        {"a long text with a letter at the end", long_good.substr(0, long_good.size() - 1) + "x",
         decode_status::bad_character, static_cast<std::int64_t>(long_good.size())},
        {"a long text under another key", encode_one(long_password(), other.enc), decode_status::wrong_key, 0},
    };
    for (const auto& c : cases) {
        for (std::size_t at : {0u, 1u, 7u, 2500u}) {
            std::vector<std::string> texts(at, good);
            if (at == 7) texts[3] = long_good;
            texts.push_back(c.text);
            texts.push_back(good);
            decoded_all d = decode_all(texts, '\n', t.dec);
            EXPECT_EQ(d.result.converted, at) << c.what << " at " << at;
            EXPECT_EQ(d.result.refusal.status, c.status) << c.what;
            EXPECT_EQ(d.result.refusal.position, c.position) << c.what;
            std::string before;
            for (std::size_t i = 0; i < at; ++i) before += (i == 3 && at == 7 ? std::string() : "correct horse") + "\n";
            if (at == 7) {
                decoded_all alone = decode_all({long_good}, '\n', t.dec);
                before = "correct horse\ncorrect horse\ncorrect horse\n" + alone.out +
                         "correct horse\ncorrect horse\ncorrect horse\n";
            }
            EXPECT_EQ(d.out, before) << c.what << " at " << at;
        }
    }
}

// A zero word may only end a text. A text longer than the engine's chunk
// of words is deciphered a chunk at a time, and short texts fill a chunk
// together, so the words around the ends of a chunk are where a zero could
// be taken for fill: every entry to the engine, and the question of the
// size alone, must refuse the text there as anywhere.
TEST(DecodeTexts, AZeroWordBeforeAnotherWordIsRefusedAtEveryChunkEnd) {
    const std::size_t chunk = engine_chunk_words;
    struct {
        const char* what;
        std::size_t words;               // in the text, a multiple of four
        std::size_t zero_from, zero_to;  // the zero words
        std::int32_t last;               // the last word before the fill, if not a letter
        bool accepted;
    } cases[] = {
        {"zero at 1022, word at 1023", chunk, chunk - 2, chunk - 1, 0, false},
        {"zero at 1023, word at 1024", chunk + 4, chunk - 1, chunk, 0, false},
        {"zeros at 1021 to 1023, word at 1024", chunk + 4, chunk - 3, chunk, 0, false},
        {"zero at 1024, word at 1025", chunk + 4, chunk, chunk + 1, 0, false},
        {"zero at 2047, word at 2048", 2 * chunk + 4, 2 * chunk - 1, 2 * chunk, 0, false},
        {"zero at 2047, word at 2048, longer", 3 * chunk, 2 * chunk - 1, 2 * chunk, 0, false},
        {"a whole chunk of zeros, then a word", 2 * chunk + 4, chunk - 4, 2 * chunk, 0, false},
        {"five zeros across the end of a chunk", chunk + 4, chunk - 1, chunk + 4, 0, false},
        {"not a byte just before the end of a chunk", chunk, chunk, chunk, 0x161, false},
        {"not a byte just after the end of a chunk", chunk + 4, chunk + 1, chunk + 4, 0x161, false},
        // 256, whose low byte would be a zero byte inside the password.
        {"the word 256 in a short text", 8, 7, 8, 0x100, false},
        {"the word 256 just before the end of a chunk", chunk, chunk, chunk, 0x100, false},
        // The same places as fill, which is what a password gives.
        {"fill at 1023", chunk, chunk - 1, chunk, 0, true},
        {"fill at 1021 to 1023", chunk, chunk - 3, chunk, 0, true},
        {"fill at 1025 to 1027", chunk + 4, chunk + 1, chunk + 4, 0, true},
        {"fill at 2046 and 2047", 2 * chunk, 2 * chunk - 2, 2 * chunk, 0, true},
        // Between a text of four words before and one after, this text ends
        // the chunk of the batch: its last words are the chunk's.
        {"zero at 1018, word at 1019, the chunk's last", chunk - 4, chunk - 6, chunk - 5, 0, false},
        {"fill at 1019, the chunk's last", chunk - 4, chunk - 5, chunk - 4, 0, true},
    };
    tables t(key_a);
    std::string good = encode_one("fine", t.enc);
    for (const auto& c : cases) {
        std::vector<std::int32_t> words(c.words);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = i >= c.zero_from && i < c.zero_to ? 0 : 'a' + static_cast<std::int32_t>(i % 26);
        std::size_t length = c.words;
        while (length > 0 && words[length - 1] == 0) --length;
        if (c.last != 0) words[length - 1] = c.last;
        std::string digits = oracle_digits(words, key_a);
        std::string password;
        for (std::size_t i = 0; i < length; ++i) password += static_cast<char>(words[i]);
        decode_status status = c.accepted ? decode_status::ok : decode_status::wrong_key;

        // Only the answer, with nowhere to write.
        decode_result sized = decode_text(digits.data(), digits.size(), nullptr, 0, t.dec);
        EXPECT_EQ(sized.status, status) << c.what;
        if (c.accepted) {
            EXPECT_EQ(sized.password_length(), static_cast<std::int64_t>(length)) << c.what;
        }

        std::vector<char> out(c.words + 1, '#');
        decode_result whole = decode_password(digits.c_str(), out.data(), key_a);
        EXPECT_EQ(whole.status, status) << c.what;
        EXPECT_TRUE(std::string(out.data()) == (c.accepted ? password : "")) << c.what;

        // Alone, and between texts decoded in the same chunk.
        decoded_all alone = decode_all({digits}, '\n', t.dec);
        EXPECT_EQ(alone.result.converted, c.accepted ? 1u : 0u) << c.what;
        EXPECT_EQ(alone.result.refusal.status, status) << c.what;
        decoded_all among = decode_all({good, digits, good}, '\n', t.dec);
        EXPECT_EQ(among.result.converted, c.accepted ? 3u : 1u) << c.what;
        EXPECT_TRUE(among.out == (c.accepted ? "fine\n" + password + "\nfine\n" : "fine\n")) << c.what;

        // Through a key ring, as every command that decodes calls the engine.
        key_ring ring(key_a);
        text_span one{digits.data(), digits.size()};
        std::vector<char> room(c.words + 1);
        EXPECT_EQ(decode_texts(&one, 1, '\n', room.data(), nullptr, ring).converted, c.accepted ? 1u : 0u) << c.what;
    }
}

TEST(DecodeTexts, RefusesPasswordsThatWouldNotReadBackAsOneRecord) {
    tables t(key_a);
    for (const std::string& password : {std::string("two\nlines"), std::string("ends in\r"), std::string(9000, '\n')}) {
        std::vector<std::string> texts = {encode_one("fine", t.enc), encode_one(password, t.enc)};
        decoded_all lines = decode_all(texts, '\n', t.dec);
        EXPECT_EQ(lines.result.converted, 1u);
        EXPECT_EQ(lines.result.refusal.status, decode_status::ok);
        EXPECT_EQ(lines.out, "fine\n");
        decoded_all zero = decode_all(texts, '\0', t.dec);
        EXPECT_EQ(zero.result.converted, 2u);
        EXPECT_EQ(zero.out, std::string("fine") + '\0' + password + '\0');
    }
}

}  // namespace
