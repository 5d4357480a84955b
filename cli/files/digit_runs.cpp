#include "digit_runs.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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
        if (length % digit_block == 0) runs.push_back({start, length, line, start - line_start + 1});
    }
    return runs;
}

bool looks_binary(std::string_view text) { return text.find('\0') != std::string_view::npos; }
