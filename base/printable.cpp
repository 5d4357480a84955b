// SPDX-License-Identifier: MIT
// Text as it is shown (printable, report_line), apart from the writing of
// it: what reads a key file is built into the library too, which writes
// nothing.
#include "printable.h"

#include "utf8.h"

namespace {

// The length of the printable UTF-8 sequence that text starts with, or 0
// when its first byte is to be escaped: no valid shortest-form sequence
// starts there, or its code point is shown escaped.
std::size_t printable_length(std::string_view text) {
    char32_t c = 0;
    std::size_t length = utf8_sequence(text, c);
    return length == 0 || shown_escaped(c) ? 0 : length;
}

void append_hex(std::string& line, unsigned char b) {
    constexpr char hex[] = "0123456789abcdef";
    line.append("\\x");
    line.push_back(hex[b >> 4]);
    line.push_back(hex[b & 0xF]);
}

// The one rule by which text reaches standard output or standard error.
// escape_backslash: false only for report(), whose message holds names
// quoted already (each backslash in it is the start of an escape or an
// escaped backslash) besides the program's own words.
void append_quoted(std::string& line, std::string_view text, bool escape_backslash) {
    while (!text.empty()) {
        std::size_t length = printable_length(text);
        if (length > 0) {
            if (text[0] == '\\' && escape_backslash) line.append("\\\\");
            else line.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        char c = text[0];
        if (c == '\n') line.append("\\n");
        else if (c == '\t') line.append("\\t");
        else if (c == '\r') line.append("\\r");
        else append_hex(line, static_cast<unsigned char>(c));
        text.remove_prefix(1);
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    append_quoted(line, text, true);
    return line;
}

std::string report_line(std::string_view message) {
    std::string line = "pwcode: ";
    append_quoted(line, message, false);
    line.push_back('\n');
    return line;
}
