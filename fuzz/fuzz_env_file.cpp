// SPDX-License-Identifier: MIT
// An environment file of exec --env-file, any bytes: each line read is a
// NAME=value line of the file, at its own line number, its name a variable
// name and its value the shape of a digit text (whole blocks of five-digit
// groups of at most 65535), taken from the file as it stands; a refusal
// says only the line's number and one of the reader's own sentences,
// never a byte of the file; once the reader stops it stays stopped.
#include <cstdint>
#include <string>
#include <string_view>

#include "../cli/exec/environment_lines.h"
#include "fuzz_input.h"

namespace {

const std::string_view reasons[] = {
    "not NAME=digit text (an environment file's line is a name, '=' and a digit text)",
    "what comes before '=' is not a variable name (letters, digits and '_', not beginning with a digit)",
    "the value is not a digit text; a password must be encoded first (pwcode encode), never written in clear",
};

bool digit(char c) { return c >= '0' && c <= '9'; }

bool variable_name(std::string_view n) {
    if (n.empty() || digit(n[0])) return false;
    for (char c : n)
        if (!(digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

bool digit_text_shaped(std::string_view v) {
    if (v.size() % 20 != 0) return false;
    for (std::size_t g = 0; g < v.size(); g += 5) {
        unsigned long n = 0;
        for (char c : v.substr(g, 5)) {
            if (!digit(c)) return false;
            n = n * 10 + static_cast<unsigned long>(c - '0');
        }
        if (n > 65535) return false;
    }
    return true;
}

std::size_t line_of(std::string_view text, const char* at) {
    std::size_t line = 1;
    for (const char* p = text.data(); p < at; ++p) line += *p == '\n';
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    environment_lines lines(text);
    environment_line line;
    std::string error;
    std::size_t last = 0;
    while (lines.next(line, error)) {
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(line.name.data() >= text.data() && line.name.data() + line.name.size() <= text.data() + size);
        FUZZ_CHECK(line.value.empty() || (line.value.data() > line.name.data() &&
                                          line.value.data() + line.value.size() <= text.data() + size));
        FUZZ_CHECK(line.number > last && line.number == line_of(text, line.name.data()));
        last = line.number;
        FUZZ_CHECK(variable_name(line.name));
        FUZZ_CHECK(digit_text_shaped(line.value));
        // Nothing but blanks and tabs before the name on its line.
        for (const char* p = line.name.data(); p > text.data() && p[-1] != '\n'; --p)
            FUZZ_CHECK(p[-1] == ' ' || p[-1] == '\t');
        FUZZ_CHECK(line.name.data()[line.name.size()] == '=');
    }
    if (!error.empty()) {
        std::size_t colon = error.find(": ");
        FUZZ_CHECK(colon != std::string::npos);
        std::string number = error.substr(0, colon);
        FUZZ_CHECK(number == std::to_string(std::stoul(number)) && std::stoul(number) > last);
        bool known = false;
        for (std::string_view r : reasons) known = known || error.substr(colon + 2) == r;
        FUZZ_CHECK(known);
    }
    FUZZ_CHECK(!lines.next(line, error) && error.empty());
    return 0;
}
