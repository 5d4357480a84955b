#include "key_location.h"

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

}  // namespace

std::string key_file_beside(std::string_view program_path) {
    if (!program_path.starts_with('/')) return std::string(system_key_file);
    std::string_view prefix = parent_of(parent_of(program_path));
    if (prefix.empty() || prefix == "/usr") return std::string(system_key_file);
    return std::string(prefix) + std::string(system_key_file);
}
