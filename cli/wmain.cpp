// SPDX-License-Identifier: MIT
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "../base/wipe.h"
#include "../platform/standard_streams.h"
#include "dispatch/args_utf8.h"
#include "dispatch/run.h"

// Windows gives the arguments as UTF-16 in wchar_t, split as main's would
// be; they are copied out as char16_t (the same 16 bits) and run as UTF-8.
int wmain(int argc, wchar_t** argv) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    if (!prepare_process()) return exit_io;
    std::size_t total = 0;
    for (int i = 0; i < argc; ++i) total += std::wcslen(argv[i]);
    std::vector<char16_t> units(total);
    std::vector<std::u16string_view> arguments;
    std::size_t at = 0;
    for (int i = 0; i < argc; ++i) {
        std::size_t length = std::wcslen(argv[i]);
        if (length > 0) std::memcpy(units.data() + at, argv[i], length * sizeof(char16_t));
        arguments.emplace_back(units.data() + at, length);
        at += length;
    }
    int status = run_utf16(arguments);
    wipe(units.data(), units.size() * sizeof(char16_t));
    return status;
}
