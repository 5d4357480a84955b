// SPDX-License-Identifier: MIT
// Digit runs found in any bytes and rewritten as rekey --in-place does:
// the runs are exactly the maximal runs of digits whose length is a
// positive multiple of 20, in order and in bounds, with the line and column
// their offset gives; rewriting keeps every byte outside a converted run;
// moving from one key to another and back gives the bytes back; every
// text found broken by white space is one, its digits joined decoding.
//
// Input: two key texts, then pieces of text, each a tag byte and a length
// byte: raw bytes, or a password turned into its digit text under one of
// the keys, so that decodable runs are common.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../base/secret_buffer.h"
#include "../cli/files/digit_runs.h"
#include "../cli/keys/convert.h"
#include "../keys/key_setting.h"
#include "fuzz_input.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

key_text as_key(const std::string& text) {
    key_text k;
    std::memcpy(k.bytes.data(), text.data(), k.bytes.size());
    return k;
}

// The runs worked out the plain way, with their place counted from the
// start of the text.
std::vector<digit_run> expected_runs(std::string_view text) {
    std::vector<digit_run> runs;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if ((i - start) % digit_block != 0) continue;
        std::size_t line = 1, line_start = 0;
        for (std::size_t j = 0; j < start; ++j)
            if (text[j] == '\n') {
                ++line;
                line_start = j + 1;
            }
        runs.push_back({start, i - start, line, start - line_start + 1});
    }
    return runs;
}

void check_runs(std::string_view text, const std::vector<digit_run>& runs) {
    std::vector<digit_run> expected = expected_runs(text);
    FUZZ_CHECK(runs.size() == expected.size());
    std::size_t end = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const digit_run& r = runs[i];
        FUZZ_CHECK(r.offset >= end && r.length > 0 && r.length <= text.size() - r.offset);
        end = r.offset + r.length;
        FUZZ_CHECK(r.offset == expected[i].offset && r.length == expected[i].length);
        FUZZ_CHECK(r.line == expected[i].line && r.column == expected[i].column);
    }
}

enum class fate { kept, current, converted };

struct pass {
    std::string text;
    std::vector<digit_run> runs;  // of the text the pass read
    std::vector<fate> fates;
};

// One rekey pass over text, from old_key to new_key, run by run as rekey
// --in-place does: a text the new key decodes stays, one the old key
// decodes is moved, any other stays.
pass rekey(std::string_view text, const key_text& old_key, const key_text& new_key) {
    pass p;
    p.runs = find_digit_runs(text);
    check_runs(text, p.runs);
    std::vector<std::string> replacements(p.runs.size());
    secret_buffer password;
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        std::string_view digits = text.substr(p.runs[i].offset, p.runs[i].length);
        if (decode_value(digits, new_key, password).status == decode_status::ok) {
            p.fates.push_back(fate::current);
            continue;
        }
        if (decode_value(digits, old_key, password).status != decode_status::ok) {
            p.fates.push_back(fate::kept);
            continue;
        }
        secret_buffer moved = encode_value(password.view(), new_key);
        replacements[i].assign(moved.data(), moved.size());
        p.fates.push_back(fate::converted);
    }
    secret_buffer out;
    rewrite_runs(text, p.runs, replacements, out);

    // Every byte outside a converted run is where it was, and a converted
    // run is its replacement.
    std::string_view written = out.view();
    std::size_t from = 0, to = 0;
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const digit_run& r = p.runs[i];
        std::string_view between = text.substr(from, r.offset - from);
        FUZZ_CHECK(written.substr(to, between.size()) == between);
        to += between.size();
        std::string_view run = replacements[i].empty() ? text.substr(r.offset, r.length) : replacements[i];
        FUZZ_CHECK(written.substr(to, run.size()) == run);
        to += run.size();
        from = r.offset + r.length;
    }
    FUZZ_CHECK(written.substr(to) == text.substr(from));
    p.text.assign(written);
    return p;
}

// Every broken text found is one: runs of digits from the first to the
// last, in order and apart, the first not whole blocks long, nothing but
// white space between them, whose digits joined decode under a key; with
// the line and column of their offsets.
void check_broken_texts(std::string_view text, const key_text& k1, const key_text& k2) {
    key_ring keys(k1.c_str());
    FUZZ_CHECK(keys.add(k2.c_str()));
    std::size_t end = 0;
    for (const broken_text& b : find_broken_texts(text, keys)) {
        FUZZ_CHECK(b.first.offset >= end && b.first.offset < b.last.offset);
        end = b.last.offset + b.last.length;
        FUZZ_CHECK(end <= text.size());
        FUZZ_CHECK(b.first.length % digit_block != 0);
        for (const digit_run* r : {&b.first, &b.last}) {
            FUZZ_CHECK(r->offset == 0 || !is_digit(text[r->offset - 1]));
            FUZZ_CHECK(r->offset + r->length == text.size() || !is_digit(text[r->offset + r->length]));
            std::size_t line = 1, line_start = 0;
            for (std::size_t j = 0; j < r->offset; ++j)
                if (text[j] == '\n') line = line + 1, line_start = j + 1;
            FUZZ_CHECK(r->line == line && r->column == r->offset - line_start + 1);
        }
        std::string joined;
        bool blank_between = false;
        for (std::size_t j = b.first.offset; j < end; ++j) {
            char c = text[j];
            if (is_digit(c)) {
                joined += c;
                continue;
            }
            FUZZ_CHECK(c == ' ' || (c >= '\t' && c <= '\r'));
            blank_between = true;
        }
        FUZZ_CHECK(blank_between);
        secret_buffer password;
        FUZZ_CHECK(decode_value(joined, keys, password).status != decode_status::bad_length);
        decode_result under_1 = decode_value(joined, k1, password);
        decode_result under_2 = decode_value(joined, k2, password);
        FUZZ_CHECK(under_1.status == decode_status::ok || under_2.status == decode_status::ok);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    key_text k1 = as_key(in.key());
    key_text k2 = as_key(in.key());
    std::string text;
    while (in.size > 0) {
        std::uint8_t tag = in.byte();
        std::string_view piece = in.take(in.byte() % 64);
        if (tag % 4 < 2) {
            secret_buffer digits = encode_value(piece, tag % 4 == 0 ? k1 : k2);
            text.append(digits.data(), digits.size());
        } else {
            text.append(piece);
        }
    }

    FUZZ_CHECK(looks_binary(text) == (text.find('\0') != std::string::npos));

    // Nothing to replace: the same bytes.
    std::vector<digit_run> runs = find_digit_runs(text);
    std::string same;
    rewrite_runs(text, runs, std::vector<std::string>(runs.size()), same);
    FUZZ_CHECK(same == text);

    pass there = rekey(text, k1, k2);
    // A decodable text re-encodes to digits of its own length, so the runs
    // stand where they stood.
    check_runs(there.text, there.runs);
    FUZZ_CHECK(there.text.size() == text.size());
    std::vector<digit_run> moved = find_digit_runs(there.text);
    FUZZ_CHECK(moved.size() == runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        FUZZ_CHECK(moved[i].offset == runs[i].offset && moved[i].length == runs[i].length);

    // And back: every text the first pass moved or kept returns byte for
    // byte. One only the second key decoded was current the first time and
    // is moved to the first key now, keeping its password.
    pass back = rekey(there.text, k2, k1);
    FUZZ_CHECK(back.text.size() == text.size());
    std::size_t from = 0;
    secret_buffer before, after;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const digit_run& r = runs[i];
        FUZZ_CHECK(std::string_view(back.text).substr(from, r.offset - from) ==
                   std::string_view(text).substr(from, r.offset - from));
        from = r.offset + r.length;
        std::string_view original = std::string_view(text).substr(r.offset, r.length);
        std::string_view returned = std::string_view(back.text).substr(r.offset, r.length);
        if (there.fates[i] != fate::current || back.fates[i] == fate::current) {
            FUZZ_CHECK(returned == original);
            continue;
        }
        FUZZ_CHECK(decode_value(original, k2, before).status == decode_status::ok);
        FUZZ_CHECK(decode_value(returned, k1, after).status == decode_status::ok);
        FUZZ_CHECK(before.view() == after.view());
    }
    FUZZ_CHECK(std::string_view(back.text).substr(from) == std::string_view(text).substr(from));

    check_broken_texts(text, k1, k2);
    return 0;
}
