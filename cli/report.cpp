/*
 * Formats every message pwcode writes to standard error. report adds the "pwcode: " prefix,
 * escapes control bytes through append_quoted and ends the line; printable applies the same
 * escaping to names placed inside messages; and describe_refusal turns a decode status into words.
 */
#include "report.h"

#include "standard_streams.h"

namespace {

// A path may hold a line end or a terminal escape: shown as \n or \x1b, so
// that a message stays one line and cannot drive the terminal.
void append_quoted(std::string& line, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass through unchanged, so UTF-8 names stay readable; only the
        // bytes below 0x20 and DEL are escaped.
        if (u >= 0x20 && u != 0x7F) {
            line.push_back(c);
        } else if (c == '\n') {
            line.append("\\n");
        } else if (c == '\t') {
            line.append("\\t");
        } else if (c == '\r') {
            line.append("\\r");
        } else {
            // For example, ESC (0x1B) becomes \x1b: hex[1], then hex[0xB].
            line.append("\\x");
            line.push_back(hex[u >> 4]);
            line.push_back(hex[u & 0xF]);
        }
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string line;
    append_quoted(line, text);
    return line;
}

void report(std::string_view message) {
    std::string line = "pwcode: ";
    // Escaping the whole message keeps it on one line even where a caller skipped printable, and
    // text already escaped comes through unchanged because a backslash is not escaped.
    append_quoted(line, message);
    line.push_back('\n');
    write_standard_error(line);
}

std::string describe_refusal(const decode_result& result) {
    // position means a character index, a digit count or a group number, depending on the status.
    std::string where = std::to_string(result.position);
    switch (result.status) {
    case decode_status::ok:
        return "decoded";
    case decode_status::bad_character:
        return "the digit text has a character that is not a digit at position " + where;
    case decode_status::bad_length:
        return "the digit text has " + where + " digits; a digit text has a multiple of 20";
    case decode_status::group_too_large:
        return "the digit text's group " + where + " is above 65535";
    case decode_status::wrong_key:
        return "the digit text does not decode under this key (wrong key, or a damaged text)";
    }
    // Reached only by a status value outside the listed cases.
    return "the digit text cannot be decoded";
}
