// SPDX-License-Identifier: MIT
#include "text_hints.h"

#include <string>

#include "../../base/secret_buffer.h"
#include "../keys/convert.h"

std::string broken_text_hint(std::string_view text, const key_ring& keys) {
    std::size_t line = 1, line_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            if (text[i] == '\n') line_start = i + 1, ++line;
            ++i;
            continue;
        }
        std::size_t start = i, start_line = line, start_column = start - line_start + 1;
        while (i < text.size() && is_digit(text[i])) ++i;
        std::size_t end = i, gap = i;
        std::size_t gap_line = line, gap_start = line_start;
        while (gap < text.size() && is_space(text[gap])) {
            if (text[gap] == '\n') gap_start = gap + 1, ++gap_line;
            ++gap;
        }
        if (gap == end || gap == text.size() || !is_digit(text[gap])) continue;
        std::size_t second_end = gap;
        while (second_end < text.size() && is_digit(text[second_end])) ++second_end;
        std::size_t length = (end - start) + (second_end - gap);
        if (whole_blocks(end - start) || !whole_blocks(length)) continue;
        secret_buffer joined;
        joined.append(text.substr(start, end - start));
        joined.append(text.substr(gap, second_end - gap));
        secret_buffer password;
        if (decode_value(joined.view(), keys, password).status != decode_status::ok) continue;
        return "the digits at " + std::to_string(start_line) + ":" + std::to_string(start_column) + " and " +
               std::to_string(gap_line) + ":" + std::to_string(gap - gap_start + 1) +
               " make one digit text when joined: a text broken by a line break or a blank? Join them";
    }
    return {};
}

std::string single_text_hint(std::string_view value, const decode_result& refused) {
    if (refused.status != decode_status::bad_character) return {};
    text_span t = trim_space({value.data(), value.size()});
    bool digits_and_space = true;
    for (std::size_t i = 0; i < t.size; ++i)
        digits_and_space = digits_and_space && (is_digit(t.data[i]) || is_space(t.data[i]));
    if (digits_and_space)
        return "; it is digits broken by white space: a digit text split by a line break or a blank? Join it";
    return "; a password in clear is not taken: encode it first (pwcode encode) and give its digit text";
}
