// SPDX-License-Identifier: MIT
#include "digit_runs.h"

#include <cstdint>
#include <utility>

std::vector<digit_run> find_digit_runs(std::string_view text, std::vector<digit_piece>* pieces) {
    std::vector<digit_run> runs;
    std::size_t line = 1, line_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            line_start = ++i;
            continue;
        }
        if (!is_digit(c)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        std::size_t length = i - start;
        if (pieces != nullptr) pieces->push_back({start, length});
        if (whole_blocks(length)) runs.push_back({start, length, line, start - line_start + 1});
    }
    return runs;
}

namespace {

// White space that does not end a line.
bool is_blank(char c) { return c != '\n' && is_space(c); }

// Whether the run has nothing but blanks beside it on its line.
bool alone_on_line(std::string_view text, const digit_run& r) {
    std::size_t before = r.offset;
    while (before > 0 && is_blank(text[before - 1])) --before;
    std::size_t after = r.offset + r.length;
    while (after < text.size() && is_blank(text[after])) ++after;
    return (before == 0 || text[before - 1] == '\n') && (after == text.size() || text[after] == '\n');
}

}  // namespace

bool split_shape(std::string_view text, const digit_run& a, const digit_run& b) {
    std::size_t end = a.offset + a.length;
    if (b.offset <= end) return false;
    for (std::size_t i = end; i < b.offset; ++i)
        if (!is_space(text[i])) return false;
    return !(alone_on_line(text, a) && alone_on_line(text, b));
}

bool looks_binary(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string split_warning(const digit_run& second) {
    return "a possible split: this digit text and the one at " + std::to_string(second.line) + ":" +
           std::to_string(second.column) +
           " are apart only by white space, as one text broken by a line break or a blank would be; if they are "
           "one, join them";
}

namespace {

// The keys that took every block so far, one bit each.
using key_set = std::uint32_t;
static_assert(max_ring_keys <= 32, "a key_set holds a bit for every key of a ring");

// The last piece of the longest join from chain[s] that decodes under a
// key, with at least one piece after chain[s]; s when none does. A later
// run reached at a block's end while every key still takes the digits
// before it is marked in aligned: joined from there the blocks would be
// the same, and so would their fate.
std::size_t longest_join(std::string_view text, const std::vector<digit_piece>& chain, std::size_t s,
                         const key_ring& keys, key_set every, std::vector<bool>& aligned) {
    char block[digit_block];
    std::size_t filled = 0, total = 0, longest = s;
    key_set alive = every;
    for (std::size_t j = s; j < chain.size() && alive != 0 && total <= max_digit_text_length; ++j) {
        if (j > s && filled == 0 && alive == every) aligned[j] = true;
        const digit_piece& p = chain[j];
        for (std::size_t k = 0; k < p.length && alive != 0; ++k) {
            block[filled++] = text[p.offset + k];
            if (filled < digit_block) continue;
            filled = 0;
            key_set taking = 0, ending = 0;
            for (std::size_t b = 0; b < keys.size(); ++b) {
                key_set bit = key_set(1) << b;
                if ((alive & bit) == 0) continue;
                decode_result r = decode_text(block, digit_block, nullptr, 0, keys[b]);
                if (r.status != decode_status::ok) continue;
                // Fill ends a text: its block is the last one.
                if (r.fill == 0) taking |= bit;
                else ending |= bit;
            }
            alive = taking;
            if (ending != 0 && k + 1 == p.length && j > s) longest = j;
        }
        total += p.length;
        if (filled == 0 && alive != 0 && j > s) longest = j;
    }
    return longest;
}

// The broken texts of one chain of runs apart only by white space:
// pieces[begin, end).
void search_chain(std::string_view text, const std::vector<digit_piece>& pieces, std::size_t begin, std::size_t end,
                  const key_ring& keys, key_set every, std::vector<std::pair<digit_piece, digit_piece>>& found) {
    std::vector<digit_piece> chain(pieces.begin() + static_cast<std::ptrdiff_t>(begin),
                                   pieces.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<bool> aligned(chain.size());
    for (std::size_t s = 0; s + 1 < chain.size(); ++s) {
        // A join whose first piece is whole blocks holds a shorter one
        // from its first piece that is not, which is tried on its own.
        if (aligned[s] || whole_blocks(chain[s].length)) continue;
        std::size_t last = longest_join(text, chain, s, keys, every, aligned);
        if (last == s) continue;
        found.emplace_back(chain[s], chain[last]);
        s = last;
    }
}

}  // namespace

std::vector<broken_text> find_broken_texts(std::string_view text, const key_ring& keys) {
    std::vector<digit_piece> pieces;
    find_digit_runs(text, &pieces);
    return find_broken_texts(text, pieces, keys);
}

std::vector<broken_text> find_broken_texts(std::string_view text, const std::vector<digit_piece>& pieces,
                                           const key_ring& keys) {
    key_set every = 0;
    for (std::size_t b = 0; b < keys.size(); ++b)
        if (!keys.repeats(b)) every |= key_set(1) << b;
    std::vector<std::pair<digit_piece, digit_piece>> found;
    if (every == 0) return {};
    // Chains of pieces apart only by white space; only one that holds a
    // piece of a length that is not whole blocks can hold a broken text
    // that split_finder does not find, with at least one piece after it.
    std::size_t begin = 0;
    bool broken_piece = false;  // in pieces[begin, i - 1)
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
        if (i > begin && i < pieces.size()) {
            std::size_t gap = pieces[i - 1].offset + pieces[i - 1].length;
            while (gap < pieces[i].offset && is_space(text[gap])) ++gap;
            if (gap == pieces[i].offset) {
                broken_piece = broken_piece || !whole_blocks(pieces[i - 1].length);
                continue;
            }
        }
        if (broken_piece) search_chain(text, pieces, begin, i, keys, every, found);
        begin = i;
        broken_piece = false;
    }

    // Lines and columns, in one pass: the places found are in order.
    std::vector<broken_text> texts;
    texts.reserve(found.size());
    std::size_t line = 1, line_start = 0, at = 0;
    auto place = [&](const digit_piece& p) {
        for (; at < p.offset; ++at)
            if (text[at] == '\n') ++line, line_start = at + 1;
        return digit_run{p.offset, p.length, line, p.offset - line_start + 1};
    };
    for (const auto& [first, last] : found) {
        digit_run a = place(first);
        texts.push_back({a, place(last)});
    }
    return texts;
}
