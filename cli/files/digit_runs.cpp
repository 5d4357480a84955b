// SPDX-License-Identifier: MIT
#include "digit_runs.h"

std::vector<digit_run> find_digit_runs(std::string_view text) {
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
