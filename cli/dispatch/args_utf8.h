// SPDX-License-Identifier: MIT
// Windows hands a program its arguments as UTF-16; everything after main
// takes them as UTF-8, as on every other platform, so that a password
// typed on Windows gives the same digit text as on Linux. No Unicode
// normalisation is applied.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../../base/secret_buffer.h"

// The arguments in UTF-8, each in a buffer wiped when it goes (any of them
// may be a password), and an argument vector pointing into them.
struct utf8_argument_vector {
    bool ok = false;
    std::string error;                  // which argument was refused and why; never its content
    std::vector<secret_buffer> texts;   // each argument's bytes and a terminating zero byte
    std::vector<const char*> pointers;  // into texts, then a null pointer: argv

    int argc() const { return static_cast<int>(texts.size()); }
    const char* const* argv() const { return pointers.data(); }
};

// Converts arguments (the program name first) to UTF-8. An argument holding
// a surrogate without its partner has no UTF-8 form and is refused by its
// position; a program name without one reads "pwcode", as it names nothing
// pwcode acts on.
utf8_argument_vector utf8_arguments(std::span<const std::u16string_view> arguments);

// Converts and runs; a refused argument is reported with status 1.
int run_utf16(std::span<const std::u16string_view> arguments);
