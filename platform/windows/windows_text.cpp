// SPDX-License-Identifier: MIT
#include "windows_text.h"

#include <vector>

#include "../../base/utf16.h"
#include "../../base/wipe.h"

// One UTF-16 unit per UTF-8 byte is always room enough: an n-byte UTF-8 sequence gives at most n
// units (a 4-byte character gives 2). Only the count returned is kept.
std::wstring wide_path(std::string_view path) {
    std::vector<char16_t> units(path.size());
    std::size_t count = utf8_to_utf16(path.data(), path.size(), units.data());
    return std::wstring(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string windows_error(DWORD code) {
    wchar_t* text = nullptr;
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD size = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (size == 0) size = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (size > 0) {
        // Trims trailing CR, LF, periods and spaces, so "Access is denied.\r\n" becomes "Access is
        // denied".
        while (size > 0 &&
               (text[size - 1] == L'\n' || text[size - 1] == L'\r' || text[size - 1] == L'.' || text[size - 1] == L' '))
            --size;
        std::u16string units(text, text + size);
        secret_buffer utf8;
        if (utf16_to_utf8(units.data(), units.size(), utf8)) result.assign(utf8.data(), utf8.size());
    }
    if (text != nullptr) LocalFree(text);
    // This covers a code with no system text and a message that would not convert to UTF-8.
    if (result.empty()) result = "Windows error " + std::to_string(code);
    return result;
}

bool write_console(HANDLE console, std::string_view text) {
    std::vector<char16_t> units(text.size());
    std::size_t count = utf8_to_utf16(text.data(), text.size(), units.data());
    bool ok = true;
    // Writes at most 8192 units per call and moves on by what was written. It stops on a failed
    // call or one that wrote nothing, so the loop cannot spin. For example, 20000 units go as
    // 8192, 8192 and 3616.
    for (std::size_t done = 0; done < count && ok;) {
        // A console takes a limited amount at a time.
        DWORD chunk = static_cast<DWORD>(count - done < 8192 ? count - done : 8192);
        DWORD written = 0;
        ok = WriteConsoleW(console, units.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    wipe(units.data(), units.size() * sizeof(char16_t));
    return ok;
}
