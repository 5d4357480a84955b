// SPDX-License-Identifier: MIT
#include "environment_lines.h"

#include "../keys/convert.h"
#include "exec.h"

namespace {

// A value without the white space around it and without one pair of
// quotes around that.
std::string_view unquoted(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

bool environment_lines::next(environment_line& out, std::string& error) {
    error.clear();
    while (!rest_.empty()) {
        ++number_;
        std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::string at = std::to_string(number_) + ": ";
        auto refuse = [&](std::string_view why) {
            error = at + std::string(why);
            rest_ = {};
            return false;
        };
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return refuse("not NAME=digit text (an environment file's line is a name, '=' and a digit text)");
        std::string_view name = line.substr(0, eq);
        if (!is_variable_name(name))
            return refuse(
                "what comes before '=' is not a variable name (letters, digits and '_', not beginning with a "
                "digit)");
        std::string_view value = unquoted(line.substr(eq + 1));
        // A value in clear may be a number: neither its length nor any of
        // its groups is named, and every value not of a digit text's shape
        // gets the one message.
        bool shaped = digit_text_shape(value.data(), value.size()).status == decode_status::ok;
        for (char c : value) shaped = shaped && is_digit(c);
        if (!shaped)
            return refuse(
                "the value is not a digit text; a password must be encoded first (pwcode encode), never written in "
                "clear");
        out = {number_, name, value};
        return true;
    }
    return false;
}
