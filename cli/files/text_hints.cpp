// SPDX-License-Identifier: MIT
#include "text_hints.h"

#include <string>
#include <vector>

#include "digit_runs.h"

// Only the first broken text that find_broken_texts returns is named, by the line:column of its
// first and last runs.
std::string broken_text_hint(std::string_view text, const key_ring& keys) {
    std::vector<broken_text> broken = find_broken_texts(text, keys);
    if (broken.empty()) return {};
    const broken_text& b = broken.front();
    return "the digits at " + std::to_string(b.first.line) + ":" + std::to_string(b.first.column) + " and " +
           std::to_string(b.last.line) + ":" + std::to_string(b.last.column) +
           " make one digit text when joined: a text broken by a line break or a blank? Join them";
}

// Only a bad_character refusal gets a hint; any other status gives an empty string.
std::string single_text_hint(std::string_view value, const decode_result& refused) {
    if (refused.status != decode_status::bad_character) return {};
    text_span t = trim_space({value.data(), value.size()});
    bool digits_and_space = true;
    // This stays true only if every trimmed byte is a digit or white space. For example, "123 456"
    // gets the split hint, while "12a" gets the clear-password hint.
    for (std::size_t i = 0; i < t.size; ++i)
        digits_and_space = digits_and_space && (is_digit(t.data[i]) || is_space(t.data[i]));
    if (digits_and_space)
        return "; it is digits broken by white space: a digit text split by a line break or a blank? Join it";
    return "; a password in clear is not taken: encode it first (pwcode encode) and give its digit text";
}
