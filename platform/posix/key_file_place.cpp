// SPDX-License-Identifier: MIT
#include "key_file_place.h"

namespace {

constexpr std::string_view system_key_file = "/etc/pwcode/key";

// The part of path before its last '/', without trailing slashes; empty
// for "/" or a name in the root.
std::string_view parent_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    path = path.substr(0, slash);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// The key file of the installation in prefix.
std::string key_file_in(std::string_view prefix) {
    if (prefix.empty() || prefix == "/usr") return std::string(system_key_file);
    return std::string(prefix) + std::string(system_key_file);
}

}  // namespace

std::string key_file_beside(std::string_view program_path) {
    if (!program_path.starts_with('/')) return std::string(system_key_file);
    return key_file_in(parent_of(parent_of(program_path)));
}

std::string key_file_beside_library(std::string_view library_path, std::string_view libdir) {
    if (!library_path.starts_with('/')) return std::string(system_key_file);
    std::string_view directory = parent_of(library_path);
    while (libdir.ends_with('/')) libdir.remove_suffix(1);
    // directory is PREFIX/libdir: libdir whole, after a '/'.
    if (!libdir.empty() && !libdir.starts_with('/') && directory.size() > libdir.size() &&
        directory.ends_with(libdir) && directory[directory.size() - libdir.size() - 1] == '/') {
        std::string_view prefix = directory.substr(0, directory.size() - libdir.size());
        while (prefix.ends_with('/')) prefix.remove_suffix(1);
        return key_file_in(prefix);
    }
    return key_file_in(parent_of(directory));
}
