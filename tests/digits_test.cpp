// SPDX-License-Identifier: MIT
// The five-digit group conversions, vector and scalar, against printf and
// against each other, over every word.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../codec/digits.h"
#include "random.h"

namespace {

// Builds the expected text by giving each word exactly five zero-padded decimal digits, so 42
// becomes "00042" and 65535 stays "65535"; group holds the five digits plus the terminator.
std::string printf_groups(const std::vector<std::uint16_t>& words) {
    std::string s;
    char group[8];
    for (auto w : words) {
        (void)std::snprintf(group, sizeof group, "%05u", static_cast<unsigned>(w));
        s += group;
    }
    return s;
}

// All 65536 values in order, so all[i] == i; that count is a multiple of four, giving 16384
// four-word blocks.
std::vector<std::uint16_t> every_word() {
    std::vector<std::uint16_t> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i);
    return all;
}

// Keeps only the variants that digit_variant_runs accepts on this machine, so no test calls code
// the processor cannot execute.
std::vector<digit_variant> variants_here() {
    std::vector<digit_variant> here;
    for (digit_variant v : digit_variants)
        if (digit_variant_runs(v)) here.push_back(v);
    return here;
}

TEST(DigitGroups, FormatsEveryWordLikePrintf) {
    auto all = every_word();
    std::string expected = printf_groups(all);
    for (digit_variant v : variants_here()) {
        // Prefilled with '#', so any byte the formatter fails to write shows up as a mismatch.
        std::string out(expected.size(), '#');
        format_digit_groups(v, all.data(), all.size(), out.data());
        ASSERT_EQ(out, expected) << digit_variant_name(v);
    }
}

TEST(DigitGroups, FormatsEveryCountWithoutWritingPastIt) {
    // Counts 0 through 70 cover empty input and every tail length beside whole steps; the eight
    // trailing '#' bytes must survive, proving nothing is written past 5 * n.
    test_random rnd(30);
    for (digit_variant v : variants_here())
        for (std::size_t n = 0; n <= 70; ++n) {
            std::vector<std::uint16_t> words(n);
            for (auto& w : words) w = static_cast<std::uint16_t>(rnd.between(0, 65535));
            std::string out(5 * n + 8, '#');
            format_digit_groups(v, words.data(), n, out.data());
            ASSERT_EQ(out, printf_groups(words) + "########") << digit_variant_name(v) << ", " << n;
        }
}

TEST(DigitGroups, ParsesEveryWord) {
    auto all = every_word();
    std::string text = printf_groups(all);
    for (digit_variant v : variants_here()) {
        std::vector<std::uint16_t> back(all.size());
        // The count is in blocks of 20 digits, each making four words: 65536 words are 16384
        // blocks.
        ASSERT_TRUE(parse_digit_groups(v, text.data(), all.size() / 4, back.data())) << digit_variant_name(v);
        ASSERT_EQ(back, all) << digit_variant_name(v);
        // Every count of blocks, for the variants that take several a step.
        for (std::size_t blocks = 0; blocks <= 9; ++blocks) {
            // One spare block of four words past the parsed ones, holding 0xABCD so that a stray
            // write is caught.
            std::vector<std::uint16_t> some(4 * blocks + 4, 0xABCD);
            // Begins at block number `blocks` of the text (20 characters each), so the words
            // expected are all[4 * blocks + i].
            ASSERT_TRUE(parse_digit_groups(v, text.data() + 20 * blocks, blocks, some.data()));
            for (std::size_t i = 0; i < 4 * blocks; ++i) ASSERT_EQ(some[i], all[4 * blocks + i]);
            for (std::size_t i = 4 * blocks; i < some.size(); ++i) ASSERT_EQ(some[i], 0xABCD) << "written past the end";
        }
    }
}

TEST(DigitGroups, RefusesNonDigitsAndGroupsAbove65535) {
    test_random rnd(31);
    for (digit_variant v : variants_here()) {
        auto parse = [v](const char* d, std::size_t b, std::uint16_t* w) { return parse_digit_groups(v, d, b, w); };
        std::vector<std::uint16_t> words(12);
        const std::string valid =
            "12345000006553500042"
            "99999000000000000000"
            "00001000020000300004";
        // The third block alone ("00001000020000300004") is valid, so each failure below comes
        // from the single changed group or byte.
        ASSERT_TRUE(parse(valid.c_str() + 20 * 2, 1, words.data()));
        ASSERT_FALSE(parse(valid.c_str(), 3, words.data()));  // 99999 in block 1
        // Every byte that is not a digit, at every position of a block.
        std::string text = valid.substr(40) + valid.substr(40) + valid.substr(40);
        for (int c = 0; c < 256; ++c) {
            if (c >= '0' && c <= '9') continue;
            // One random position for each non-digit byte; the loop below then puts '/' and ':',
            // the bytes just below '0' and just above '9', at every position.
            std::size_t at = static_cast<std::size_t>(rnd.between(0, 59));
            std::string bad = text;
            bad[at] = static_cast<char>(c);
            ASSERT_FALSE(parse(bad.data(), 3, words.data())) << c << " at " << at;
        }
        for (std::size_t at = 0; at < 60; ++at) {
            std::string bad = text;
            bad[at] = '/';
            ASSERT_FALSE(parse(bad.data(), 3, words.data())) << at;
            bad[at] = ':';
            ASSERT_FALSE(parse(bad.data(), 3, words.data())) << at;
        }
        // Every value from 65536 to 99999, in every group position.
        for (int v = 65536; v <= 99999; ++v) {
            std::string bad = text;
            char group[8];
            (void)std::snprintf(group, sizeof group, "%05d", v);
            // v % 12 chooses one of the 12 groups (three blocks of four), so 65536 % 12 = 4 writes
            // at offset 20, the first group of the second block.
            std::memcpy(bad.data() + 5 * (v % 12), group, 5);
            ASSERT_FALSE(parse(bad.data(), 3, words.data())) << v;
        }
    }
}

// Two pages, the second unreadable, so that reading past the end of the
// first faults.
class guarded_page {
public:
    guarded_page() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_ = info.dwPageSize;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // If the second page cannot be made inaccessible, the mapping is released so that ready()
        // reports false instead of the test running without a guard.
        if (base_ != nullptr && VirtualProtect(base_ + size_, size_, PAGE_NOACCESS, &old) == 0) release();
#else
        size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* p = ::mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        if (base_ != nullptr && ::mprotect(base_ + size_, size_, PROT_NONE) != 0) release();
#endif
    }
    ~guarded_page() { release(); }
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;

    bool ready() const { return base_ != nullptr; }
    // The last readable byte is end() - 1.
    char* end() const { return base_ + size_; }  // where the unreadable page begins

private:
    void release() {
        if (base_ == nullptr) return;
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        ::munmap(base_, 2 * size_);
#endif
        base_ = nullptr;
    }
    std::size_t size_ = 0;
    char* base_ = nullptr;
};

TEST(DigitGroups, ReadsNothingPastTheLastBlock) {
    guarded_page page;
    ASSERT_TRUE(page.ready());
    for (digit_variant v : variants_here())
        for (std::size_t blocks = 1; blocks <= 5; ++blocks) {
            // The final block ends exactly where the inaccessible page begins, so any read past it
            // faults instead of passing unnoticed.
            char* digits = page.end() - 20 * blocks;
            std::memset(digits, '1', 20 * blocks);
            std::vector<std::uint16_t> words(4 * blocks);
            ASSERT_TRUE(parse_digit_groups(v, digits, blocks, words.data())) << digit_variant_name(v);
            // Twenty '1' digits per block split into four groups of "11111".
            for (auto w : words) ASSERT_EQ(w, 11111);
        }
}

}  // namespace
