// SPDX-License-Identifier: MIT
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
#include "../../codec/key_ring.h"

struct digit_run {
    std::size_t offset;  // of the first digit, in bytes
    std::size_t length;  // a positive multiple of digit_block
    std::size_t line;    // 1-based; lines end with LF
    std::size_t column;  // 1-based, in bytes from the start of the line
};

// Any maximal run of digits, whatever its length.
struct digit_piece {
    std::size_t offset;
    std::size_t length;
};

// The runs of text that have the shape of a digit text, in order; when
// pieces is not null it receives every maximal run of digits, in order.
std::vector<digit_run> find_digit_runs(std::string_view text, std::vector<digit_piece>* pieces = nullptr);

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

// Whether runs a and b, a before b, have the shape of one digit text split
// in two by a line break or a blank pasted into it: nothing but white space
// between them, and not each alone on a line of its own, which is how
// digit texts stand one per line (encode --lines). A cut falls between two
// blocks, so the first part also decodes, without fill: the caller checks
// that part.
bool split_shape(std::string_view text, const digit_run& a, const digit_run& b);

// Follows the runs of a text in order to find the pairs that split_shape
// describes, the first of them decoded without fill.
class split_finder {
public:
    explicit split_finder(std::string_view text) : text_(text) {}
    // The next run, whether it decoded and, if so, with how many fill
    // words: the run before it when the two may be one text split in two,
    // else null. Every run is given, in order, the skipped ones as not
    // decoded.
    const digit_run* next(const digit_run& r, bool decoded, std::int64_t fill) {
        const digit_run* before = whole_;
        whole_ = decoded && fill == 0 ? &r : nullptr;
        return decoded && before != nullptr && split_shape(text_, *before, r) ? before : nullptr;
    }

private:
    std::string_view text_;
    const digit_run* whole_ = nullptr;
};

// What is said of the first run of a pair that split_finder or
// find_broken_texts found; second: the run after it.
std::string split_warning(const digit_run& second);

// One digit text perhaps broken at a column that is not a block's end:
// runs of digits from first to last, apart only by white space, whose
// digits joined decode under a key.
struct broken_text {
    digit_run first;  // length: any, as that of last
    digit_run last;
};

// The texts of the shape broken_text describes whose first run is not
// whole blocks long, in order; what split_finder finds (every piece whole
// blocks) is left to it. Runs are tried in chains apart only by white
// space: from each run of such a length, blocks of the joined digits are
// deciphered one at a time under every key that took all the blocks
// before, and the run is given up at the first block that no key takes,
// so that random digits cost one block per run. A text found is named once
// with its longest join, and the runs after it are tried afresh.
std::vector<broken_text> find_broken_texts(std::string_view text, const key_ring& keys);
// The same from the pieces of text that find_digit_runs gave.
std::vector<broken_text> find_broken_texts(std::string_view text, const std::vector<digit_piece>& pieces,
                                           const key_ring& keys);
