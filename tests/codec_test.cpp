// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../codec/codec.h"
#include "gcrypt_oracle.h"
#include "random.h"
#include "zero_terminated.h"

namespace {

// Two fixed keys of seven printable characters; key_b is used only to decode what key_a encoded,
// so a refusal is expected there.
const std::string key_a = "Ab3$xY!";
const std::string key_b = "Zq9#mN+";

std::string encode(const std::string& password, const std::string& key) {
    // Eight spare bytes preset to '#' act as a sentinel. written counts the terminating zero, so
    // for "abcd" both encoded_size and written are 21, out[20] holds the zero and out[21] must
    // still read '#'.
    std::vector<char> out(static_cast<std::size_t>(encoded_size(password.c_str())) + 8, '#');
    std::int32_t written = encode_password(password.c_str(), out.data(), key.c_str());
    EXPECT_EQ(written, encoded_size(password.c_str()));
    EXPECT_EQ(out[static_cast<std::size_t>(written)], '#') << "wrote past encoded_size";
    return std::string(out.data());
}

// Pairs the decoder's status, position and length with the text it left in the buffer.
struct decoded {
    decode_result result;
    std::string text;  // up to the first zero byte
};

// Sized by decoded_size plus the same eight spare bytes; the text stops at the first zero, so a
// refusal that zeroes the buffer yields "".
decoded decode(const std::string& digits, const std::string& key) {
    std::vector<char> out(static_cast<std::size_t>(decoded_size(digits.c_str())) + 8, '#');
    decode_result r = decode_password(digits.c_str(), out.data(), key.c_str());
    return {r, std::string(out.data())};
}

TEST(EncodedSize, TwentyDigitsPerStartedBlock) {
    struct {
        std::size_t length;
        std::int32_t size;
    } cases[] = {
        {0, 1}, {1, 21}, {3, 21}, {4, 21}, {5, 41}, {8, 41}, {52, 261}, {53, 281},
    };
    // Each started block of four bytes takes 20 digits, plus one byte for the terminator: 5 bytes
    // start 2 blocks, so 40 + 1 = 41; 53 bytes start 14, so 280 + 1 = 281; an empty password needs
    // the terminator alone.
    for (auto c : cases) EXPECT_EQ(encoded_size(std::string(c.length, 'x').c_str()), c.size) << c.length;
}

TEST(Encode, EmptyPasswordGivesEmptyText) { EXPECT_EQ(encode("", key_a), ""); }

// Each length from 0 to 300 gets a fresh random key and password from a fixed seed, so a mismatch
// is repeatable and the streamed length names it.
TEST(Encode, AgreesWithLibgcrypt) {
    test_random rnd(10);
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string key = rnd.key();
        std::string password = rnd.password(length);
        ASSERT_EQ(encode(password, key), oracle_encode(password, key.c_str())) << length;
    }
}

// Bytes 1 to 255 in one password, leaving out the zero byte, which a password may not hold; the
// text is checked against the oracle and read back.
TEST(Encode, EveryByteValue) {
    std::string all;
    for (int b = 1; b <= 255; ++b) all += static_cast<char>(b);
    EXPECT_EQ(encode(all, key_a), oracle_encode(all, key_a.c_str()));
    EXPECT_EQ(decode(encode(all, key_a), key_a).text, all);
}

// Equal four-byte blocks give equal 20-digit blocks under one key, and a fifth byte only adds a
// block, leaving the first unchanged: no block depends on another.
TEST(Encode, BlocksAreIndependent) {
    std::string digits = encode("abcdabcd", key_a);
    ASSERT_EQ(digits.size(), 40u);
    EXPECT_EQ(digits.substr(0, 20), digits.substr(20));
    EXPECT_EQ(encode("abcde", key_a).substr(0, 20), encode("abcd", key_a));
}

TEST(Decode, RoundTripsUnderRandomKeys) {
    test_random rnd(11);
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string key = rnd.key();
        std::string password = rnd.password(length);
        std::string digits = encode(password, key);
        decoded d = decode(digits, key);
        ASSERT_EQ(d.result.status, decode_status::ok) << length;
        ASSERT_EQ(d.text, password) << length;
        // The reported length counts every group, fill included: a 7-byte password gives 40 digits
        // and a length of 8.
        EXPECT_EQ(d.result.length, static_cast<std::int64_t>(digits.size() / 5));
    }
}

// Decodes texts made by the libgcrypt oracle rather than by encode, so the decoder is checked
// against more than its own encoder.
TEST(Decode, ReadsTheIndependentImplementationsTexts) {
    test_random rnd(12);
    for (int i = 0; i < 300; ++i) {
        std::string key = rnd.key();
        std::string password = rnd.password(static_cast<std::size_t>(rnd.between(0, 200)));
        decoded d = decode(oracle_encode(password, key.c_str()), key);
        ASSERT_EQ(d.result.status, decode_status::ok);
        ASSERT_EQ(d.text, password);
    }
}

// Blanks, tabs, carriage returns and newlines before or after the digits are dropped before
// decoding.
TEST(Decode, IgnoresSurroundingWhiteSpace) {
    std::string digits = encode("hunter2", key_a);
    for (const std::string& wrapped : {digits + "\n", digits + "\r\n", " \t" + digits + " \n", "\n" + digits}) {
        decoded d = decode(wrapped, key_a);
        EXPECT_EQ(d.result.status, decode_status::ok);
        EXPECT_EQ(d.text, "hunter2");
    }
}

// White space alone trims to nothing and reads as the empty password with length 0, not as a
// length error.
TEST(Decode, EmptyTextIsTheEmptyPassword) {
    for (std::string text : {"", " ", "\n", "\r\n"}) {
        decoded d = decode(text, key_a);
        EXPECT_EQ(d.result.status, decode_status::ok);
        EXPECT_EQ(d.text, "");
        EXPECT_EQ(d.result.length, 0);
    }
}

// Positions count from 1 in the untrimmed text for bad characters: "x" at index 6 is position 7,
// and two leading blanks push "." to index 6, so position 7. For a bad length the position is the
// digit count. For a group that is too large it is the group's number: digits 25 to 29 make group
// 6. For a wrong key it is 0.
TEST(Decode, RefusesMalformedTexts) {
    const std::string valid = encode("password", key_a);  // 40 digits
    struct {
        const char* what;
        std::string text;
        decode_status status;
        std::int64_t position;
    } cases[] = {
        {"a letter", valid.substr(0, 6) + "x" + valid.substr(7), decode_status::bad_character, 7},
        {"a sign in front", "+" + valid.substr(1), decode_status::bad_character, 1},
        {"a minus sign", valid.substr(0, 20) + "-" + valid.substr(21), decode_status::bad_character, 21},
        {"an inner blank", valid.substr(0, 20) + " " + valid.substr(20), decode_status::bad_character, 21},
        {"a NUL-free high byte", valid.substr(0, 3) + "\xE4" + valid.substr(4), decode_status::bad_character, 4},
        {"position counts leading blanks", "  " + valid.substr(0, 4) + "." + valid.substr(5),
         decode_status::bad_character, 7},
        {"19 digits", valid.substr(0, 19), decode_status::bad_length, 19},
        {"21 digits", valid.substr(0, 21), decode_status::bad_length, 21},
        {"45 digits", valid + "00000", decode_status::bad_length, 45},
        {"5 digits", "00042", decode_status::bad_length, 5},
        {"a group of 65536", valid.substr(0, 25) + "65536" + valid.substr(30), decode_status::group_too_large, 6},
        {"a group of 99999", "99999" + valid.substr(5), decode_status::group_too_large, 1},
        {"all zeros", std::string(20, '0'), decode_status::wrong_key, 0},
        // Four zero words fill no block: a text holds at most three.
        {"a forged block of fill words", encode("abcd", key_a) + oracle_digits({0, 0, 0, 0}, key_a.c_str()),
         decode_status::wrong_key, 0},
    };
    // Every refusal must leave an empty text, whatever the fault.
    for (const auto& c : cases) {
        decoded d = decode(c.text, key_a);
        EXPECT_EQ(d.result.status, c.status) << c.what;
        EXPECT_EQ(d.result.position, c.position) << c.what;
        EXPECT_EQ(d.text, "") << c.what;
    }
}

// The shape a run of digits needs for some key to have made it: what
// --strict looks at before counting a run that no given key decodes.
TEST(CouldBeDigitText, WholeBlocksOfGroupsUpTo65535) {
    const std::string valid = encode("password", key_a);  // 40 digits
    // Past the decoder's first chunk of words: the last group is read too.
    const std::string long_text = encode(std::string(1500, 'p'), key_a);
    struct {
        const char* what;
        std::string text;
        bool plausible;
    } cases[] = {
        {"a digit text", valid, true},
        {"groups of 65535", "65535655356553565535", true},
        {"all zeros", std::string(20, '0'), true},
        {"an account number whose groups stay low", "12345012340123401234", true},
        {"a group of 99999", "99999888887777766666", false},
        {"a group of 67890", "12345678901234567890", false},
        {"a group of 65536 in the second block", valid.substr(0, 25) + "65536" + valid.substr(30), false},
        {"a long text", long_text, true},
        {"a long text with its last group above 65535", long_text.substr(0, long_text.size() - 5) + "70000", false},
        {"nothing", "", false},
        {"19 digits", valid.substr(0, 19), false},
        {"21 digits", valid.substr(0, 21), false},
        {"a letter", valid.substr(0, 6) + "x" + valid.substr(7), false},
        {"a blank around it", " " + valid.substr(1), false},
    };
    // Only the bytes given are judged: a leading blank is a bad shape here, and an empty run is
    // false even though decode reads it as the empty password.
    for (const auto& c : cases) EXPECT_EQ(could_be_digit_text(c.text.data(), c.text.size()), c.plausible) << c.what;
}

// The one rule of a digit text's shape, and where its first fault is:
// a byte that is not a digit before a length that is not whole blocks,
// that before a group above 65535, each at its first place.
TEST(DigitTextShape, TheFirstFaultAndWhereItIs) {
    const std::string valid = encode("password", key_a);  // 40 digits
    // Past the first chunk of words that the fast reading takes at once.
    const std::string long_text = encode(std::string(1500, 'p'), key_a);
    // 1500 bytes make 375 blocks of 20 digits, 7500 digits in all, so the last group is number
    // 7500 / 5 = 1500, the position a fault there must report.
    const auto last_group = static_cast<std::int64_t>(long_text.size() / 5);
    struct {
        const char* what;
        std::string text;
        decode_status status;
        std::int64_t position;
    } cases[] = {
        {"nothing", "", decode_status::ok, 0},
        {"a digit text", valid, decode_status::ok, 0},
        {"groups of 65535", "65535655356553565535", decode_status::ok, 0},
        {"a long text", long_text, decode_status::ok, 0},
        {"a letter", valid.substr(0, 6) + "x" + valid.substr(7), decode_status::bad_character, 7},
        {"a blank in front", " " + valid.substr(1), decode_status::bad_character, 1},
        {"white space after it", valid.substr(0, 39) + "\n", decode_status::bad_character, 40},
        {"the last byte", valid.substr(0, 39) + ".", decode_status::bad_character, 40},
        {"a letter in a text of a wrong length", "12x45", decode_status::bad_character, 3},
        {"a letter after a group above 65535", "99999" + valid.substr(5, 14) + "x", decode_status::bad_character, 20},
        {"a letter at the end of a long text", long_text.substr(0, long_text.size() - 1) + "x",
         decode_status::bad_character, static_cast<std::int64_t>(long_text.size())},
        {"21 digits", valid.substr(0, 21), decode_status::bad_length, 21},
        {"a group above 65535 in a text of a wrong length", "99999", decode_status::bad_length, 5},
        {"a group of 65536", valid.substr(0, 25) + "65536" + valid.substr(30), decode_status::group_too_large, 6},
        {"two groups above 65535", valid.substr(0, 10) + "70000" + valid.substr(15, 15) + "99999" + valid.substr(35),
         decode_status::group_too_large, 3},
        {"the last group of a long text", long_text.substr(0, long_text.size() - 5) + "70000",
         decode_status::group_too_large, last_group},
    };
    for (const auto& c : cases) {
        decode_result r = digit_text_shape(c.text.data(), c.text.size());
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.position, c.position) << c.what;
        // The decoder refuses by the same rule, at the same place, but for
        // white space around a text, which it drops first.
        if (c.status != decode_status::ok && trim_space({c.text.data(), c.text.size()}).size == c.text.size()) {
            // No output buffer is passed, since only the status and position of the refusal are
            // compared.
            decode_result d = decode_text(c.text.data(), c.text.size(), nullptr, 0, codec_key(key_a.c_str()));
            EXPECT_EQ(d.status, c.status) << c.what;
            EXPECT_EQ(d.position, c.position) << c.what;
        }
    }
}

// What a password converted on its own may be: the length first, then a
// zero byte, which would read back as the fill of a last block.
TEST(PasswordFault, AtMostOneMebibyteAndNoZeroByte) {
    std::string longest(max_password_length, 'p');
    std::string too_long = longest + "p";
    std::string too_long_with_zero = std::string(1, '\0') + longest;
    struct {
        const char* what;
        const char* data;
        std::size_t size;
        password_fault fault;
    } cases[] = {
        {"empty", "", 0, password_fault::none},
        {"empty at null", nullptr, 0, password_fault::none},
        {"every other byte", "\x01\x7F\x80\xFF", 4, password_fault::none},
        {"the longest", longest.data(), longest.size(), password_fault::none},
        {"a byte longer", too_long.data(), too_long.size(), password_fault::too_long},
        {"a zero byte", "ab\0cd", 5, password_fault::zero_byte},
        {"a zero byte at the end", "abc\0", 4, password_fault::zero_byte},
        {"too long and a zero byte", too_long_with_zero.data(), too_long_with_zero.size(), password_fault::too_long},
        {"null with a length", nullptr, 3, password_fault::zero_byte},
        {"null with too great a length", nullptr, max_password_length + 1, password_fault::too_long},
    };
    // A null pointer is clean only with size 0. With a size it counts as holding a zero byte,
    // unless the size alone is too great.
    for (const auto& c : cases) EXPECT_EQ(password_fault_of(c.data, c.size), c.fault) << c.what;
}

// 2000 random key pairs, each with a 1 to 40 byte password; a text made under one key must be
// refused by the other.
TEST(Decode, RefusesOtherKeys) {
    test_random rnd(13);
    for (int i = 0; i < 2000; ++i) {
        std::string key = rnd.key(), other = rnd.key();
        // Skips the rare draw of the same key twice, which would decode.
        if (key == other) continue;
        std::string digits = encode(rnd.password(static_cast<std::size_t>(rnd.between(1, 40))), key);
        EXPECT_EQ(decode(digits, other).result.status, decode_status::wrong_key);
    }
}

TEST(Decode, RefusesDamage) {
    test_random rnd(14);
    std::string digits = encode("correct horse battery", key_a);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        std::string damaged = digits;
        // Adding 1 to 9 modulo 10 always gives a different digit, e.g. '7' plus 5 gives '2', so
        // each place really changes. A changed digit may also push its group above 65535, hence
        // the second allowed status.
        damaged[i] = static_cast<char>('0' + (damaged[i] - '0' + rnd.between(1, 9)) % 10);
        decode_status status = decode(damaged, key_a).result.status;
        EXPECT_TRUE(status == decode_status::wrong_key || status == decode_status::group_too_large) << i;
    }
    // A whole block dropped or repeated still has the right shape, but the
    // fill words are then out of place.
    std::string shifted = digits.substr(0, 20) + digits.substr(40) + digits.substr(20, 20);
    EXPECT_EQ(decode(shifted, key_a).result.status, decode_status::wrong_key);
}

// The output is preset to '#', so a wrong-key refusal must be seen to overwrite it: the first byte
// and every inner byte must be zero, while the last byte is not checked.
TEST(Decode, RefusalLeavesOnlyTheEmptyText) {
    std::string digits = encode("a secret password", key_a);
    std::vector<char> out(static_cast<std::size_t>(decoded_size(digits.c_str())), '#');
    decode_result r = decode_password(digits.c_str(), out.data(), key_b.c_str());
    ASSERT_EQ(r.status, decode_status::wrong_key);
    EXPECT_EQ(out[0], '\0');
    for (std::size_t i = 1; i < out.size() - 1; ++i) EXPECT_EQ(out[i], '\0') << i;
}

// Surrounding white space is trimmed first: two blanks, 20 digits and a newline give 20 / 5 + 1 =
// 5, and "1234" gives 0 + 1 = 1.
TEST(DecodedSize, FifthOfTheDigitsPlusOne) {
    struct {
        std::string text;
        std::int32_t size;
    } cases[] = {
        {"", 1},
        {"1234", 1},
        {"12345", 2},
        {std::string(20, '1'), 5},
        {std::string(260, '1'), 53},
        {"  " + std::string(20, '1') + "\n", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded_size(c.text.c_str()), c.size) << c.text.size();
}

}  // namespace
