// SPDX-License-Identifier: MIT
// A path cut at its last slash: the directory that holds the final name,
// and that name, as openat wants them.
#pragma once

#include <string>
#include <string_view>

struct split_path {
    std::string dir, name;
};

// "a/b/c" -> "a/b" and "c"; "c" -> "." and "c"; "/c" -> "/" and "c".
inline split_path split(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string(1, '.'), std::string(path)};
    return {slash == 0 ? std::string(1, '/') : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}
