// SPDX-License-Identifier: MIT
// The lines of an environment file, as exec --env-file reads them:
// NAME=digit text, blank lines and lines that begin with # (after blanks
// and tabs). Around a value, blanks, tabs and one pair of quotes are
// dropped; a line may end in CR LF.
//
// A value may be a password written in clear, a name part of one: a
// refusal names nothing of a line but its number, not even how long a
// value is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct environment_line {
    std::size_t number = 0;  // 1-based
    std::string_view name;
    std::string_view value;  // the shape of a digit text, or empty
};

class environment_lines {
public:
    explicit environment_lines(std::string_view text) : rest_(text) {}

    // The next NAME=value line into out: true; false at the end, or at a
    // line that is none (error then says why, after the line's number as
    // "LINE: ", and nothing more is read).
    bool next(environment_line& out, std::string& error);

private:
    std::string_view rest_;
    std::size_t number_ = 0;
};
