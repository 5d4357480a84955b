// SPDX-License-Identifier: MIT
// The name the writer gives a replacement while it writes it, beside the
// file it replaces: this prefix and six letters or digits. A run that was
// killed before it could remove its temporary file leaves one of these
// behind; the tree walk knows them by that name, and passes them over.
#pragma once

#include <cstddef>
#include <string_view>

constexpr std::string_view temporary_prefix = ".pwcode-";
constexpr std::size_t temporary_suffix_length = 6;

// Whether name (a directory entry's, without a directory) has the shape
// of such a temporary file's name.
constexpr bool is_temporary_name(std::string_view name) {
    if (name.size() != temporary_prefix.size() + temporary_suffix_length || !name.starts_with(temporary_prefix))
        return false;
    for (char c : name.substr(temporary_prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}
