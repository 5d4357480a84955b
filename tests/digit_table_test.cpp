// SPDX-License-Identifier: MIT
// The same digits on every architecture. A table of passwords and keys
// (bytes above 0x7F, every way the last block is filled, 1 MiB values) is
// encoded here and compared with digit_table.txt, the texts as made on
// x86-64 and checked there against libgcrypt; a value too large to keep in
// the repository is kept as the SHA-256 of its digit text.
//
// With PWCODE_DIGIT_TABLE_OUT=FILE the table made here is written to FILE,
// in the same form; with PWCODE_DIGIT_TABLES_IN=FILE[:FILE...] the tables
// other architectures wrote are decoded here. .ci/cross-check.sh uses both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../cli/files/sha256.h"
#include "../codec/codec.h"
#include "gcrypt_oracle.h"
#include "zero_terminated.h"

namespace {

// Digit texts longer than this are kept as their digest.
constexpr std::size_t longest_kept = 4000;

// Bytes 1..255 from a fixed formula (no library generator, whose sequence
// is the library's own choice).
std::string pattern(std::size_t n, unsigned step, unsigned start) {
    std::string p(n, '\0');
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>(1 + (start + i * step) % 255);
    return p;
}

std::string all_bytes() {
    std::string p;
    for (int b = 1; b <= 255; ++b) p += static_cast<char>(b);
    return p;
}

struct table_case {
    std::string name;
    std::string password;
    std::string key;  // 7 characters 0x01..0x7F
};

std::vector<table_case> table() {
    std::vector<table_case> cases = {
        {"readme", "correct horse", "Exampl3"},
        {"one-byte-low", "\x01", "Exampl3"},
        {"one-byte-high", "\xff", "Exampl3"},
        {"utf8", "p\xc3\xa4ssw\xc3\xb6rd \xe5\xaf\x86\xe7\xa0\x81 \xf0\x9f\x94\x91", "Ab3$xY!"},
        {"word-edges", "\x7f\x80\x01\xff\xfe\x81\x7e\x02", "Zq9#mN+"},
        {"all-bytes", all_bytes(), "Ab3$xY!"},
        {"all-bytes-key-low", all_bytes(), "\x01\x02\x03\x04\x05\x06\x07"},
        {"all-bytes-key-high", all_bytes(), "\x7f\x7f\x7f\x7f\x7f\x7f\x7f"},
        {"longest", pattern(max_password_length, 131, 7), "Exampl3"},
        {"longest-less-one", pattern(max_password_length - 1, 97, 200), "Zq9#mN+"},
        {"longest-less-three", pattern(max_password_length - 3, 251, 1), "\x7f\x01~ !z\x10"},
    };
    // Every way the last block of four bytes is filled, twice over, with
    // bytes above 0x7F.
    for (std::size_t n = 1; n <= 9; ++n)
        cases.push_back({"fill-" + std::to_string(n), pattern(n, 37, 128), "Pw0rd\x7f\x01"});
    return cases;
}

std::string encode(const table_case& c) {
    std::string out(static_cast<std::size_t>(encoded_size(c.password.c_str())), '\0');
    std::int32_t written = encode_password(c.password.c_str(), out.data(), c.key.c_str());
    EXPECT_EQ(written, encoded_size(c.password.c_str())) << c.name;
    out.resize(out.size() - 1);  // the terminator
    return out;
}

// The password a digit text decodes to under key, or why not.
std::string decode(const std::string& digits, const std::string& key, const std::string& name) {
    std::string out(static_cast<std::size_t>(decoded_size(digits.c_str())), '\0');
    decode_result r = decode_password(digits.c_str(), out.data(), key.c_str());
    EXPECT_EQ(r.status, decode_status::ok) << name << " at " << r.position;
    out.erase(out.find('\0'));  // the fill bytes and the terminator
    return out;
}

// What the table keeps of a digit text: the text, or "sha256:" and its digest.
std::string kept(const std::string& digits) {
    if (digits.size() <= longest_kept) return digits;
    sha256 h;
    h.update(digits);
    return "sha256:" + h.hex_digest();
}

// A table file: one "NAME KEPT" line per case, in the table's order.
std::map<std::string, std::string> read_table(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::map<std::string, std::string> lines;
    std::string name, value;
    while (in >> name >> value) lines[name] = value;
    return lines;
}

TEST(DigitTable, MatchesTheTextsMadeOnX8664AndLibgcrypt) {
    auto reference = read_table(PWCODE_DIGIT_TABLE);
    std::ostringstream made;
    for (const auto& c : table()) {
        std::string digits = encode(c);
        EXPECT_EQ(digits, oracle_encode(c.password, c.key.c_str())) << c.name;
        EXPECT_EQ(kept(digits), reference[c.name]) << c.name;
        EXPECT_EQ(decode(digits, c.key, c.name), c.password) << c.name;
        made << c.name << ' ' << kept(digits) << '\n';
    }
    if (const char* out = std::getenv("PWCODE_DIGIT_TABLE_OUT")) {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file << made.str();
        file.close();
        EXPECT_TRUE(file) << "cannot write " << out;
    }
}

// Each text kept in full decodes here to its password: the reference, and
// the tables of other architectures when named.
TEST(DigitTable, DecodesTheTablesOfEveryArchitecture) {
    std::vector<std::string> paths = {PWCODE_DIGIT_TABLE};
    if (const char* in = std::getenv("PWCODE_DIGIT_TABLES_IN")) {
        std::istringstream names(in);
        for (std::string path; std::getline(names, path, ':');)
            if (!path.empty()) paths.push_back(path);
    }
    auto cases = table();
    auto reference = read_table(PWCODE_DIGIT_TABLE);
    for (const auto& path : paths) {
        auto lines = read_table(path);
        EXPECT_EQ(lines.size(), cases.size()) << path;
        for (const auto& c : cases) {
            const std::string& value = lines[c.name];
            if (value.rfind("sha256:", 0) == 0) {
                // Too long to keep: the same digest is the same text, which
                // the test above made and decoded here.
                EXPECT_EQ(value, reference[c.name]) << path << ": " << c.name;
                continue;
            }
            EXPECT_EQ(decode(value, c.key, c.name), c.password) << path << ": " << c.name;
        }
    }
}

}  // namespace
