// Finding digit texts inside other text: the maximal runs of ASCII digits
// whose length is a positive multiple of 20, and where they stand.
//
// Only maximal runs count: twenty digits taken out of a longer run of
// digits (an account number, a timestamp run together with a date) would
// be a cut through something else, so a run is taken whole or not at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "../../codec/codec.h"

struct digit_run {
    std::size_t offset;  // of the first digit, in bytes
    std::size_t length;  // a positive multiple of digit_block
    std::size_t line;    // 1-based; lines end with LF
    std::size_t column;  // 1-based, in bytes from the start of the line
};

// The runs of text that have the shape of a digit text, in order.
std::vector<digit_run> find_digit_runs(std::string_view text);

// Whether text looks binary: it holds a zero byte, which no configuration
// file in a text encoding that pwcode can read does.
bool looks_binary(std::string_view text);

// text with each run replaced by the text at the same index of
// replacements (an empty replacement keeps the run); every other byte is
// copied as it is.
template <class Buffer>
void rewrite_runs(std::string_view text, const std::vector<digit_run>& runs,
                  const std::vector<std::string>& replacements, Buffer& out) {
    std::size_t copied = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const digit_run& r = runs[i];
        out.append(text.substr(copied, r.offset - copied));
        out.append(replacements[i].empty() ? text.substr(r.offset, r.length) : std::string_view(replacements[i]));
        copied = r.offset + r.length;
    }
    out.append(text.substr(copied));
}
