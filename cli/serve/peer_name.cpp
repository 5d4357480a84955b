// SPDX-License-Identifier: MIT
#include "peer_name.h"

namespace {

constexpr std::string_view unit_marker = "/unit/";
// The longest run of hex digits accepted before /unit/; 16 hex digits hold a 64-bit value.
constexpr std::size_t max_hex_digits = 16;
// A unit name and a file name are at most this long.
constexpr std::size_t max_name_length = 255;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_unit_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.' || c == '\\' || c == '@';
}

// Unit characters only, with a dot that is neither first nor last: "app.service" passes, while
// ".service" and "app." do not.
bool valid_unit(std::string_view unit) {
    if (unit.empty() || unit.size() > max_name_length) return false;
    for (char c : unit)
        if (!is_unit_character(c)) return false;
    std::size_t dot = unit.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < unit.size();
}

// The ID must be a single path component: no slash, no zero byte, and neither "." nor "..".
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > max_name_length || id == "." || id == "..") return false;
    return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// Sets the reason and returns false, so each refusal below fits on one return line.
bool no(std::string& why, const char* what) {
    why = what;
    return false;
}

}  // namespace

bool parse_peer_name(std::string_view address, credential_request& request, std::string& why) {
    if (address.empty()) return no(why, "the peer bound no address (not systemd's LoadCredential=)");
    // An abstract socket address begins with a zero byte, which a path-name address never does.
    if (address[0] != '\0') return no(why, "the peer's address is not abstract (not systemd's LoadCredential=)");
    address.remove_prefix(1);
    std::size_t hex = 0;
    while (hex < address.size() && is_hex_digit(address[hex])) ++hex;
    // For example, a zero byte followed by "1a2b/unit/app.service/db-key" gives hex = 4, the rest
    // then starts with "/unit/", and the parse continues.
    if (hex == 0 || hex > max_hex_digits || !address.substr(hex).starts_with(unit_marker))
        return no(why, "the peer's address is not \"<hex>/unit/UNIT/ID\" (not systemd's LoadCredential=)");
    address.remove_prefix(hex + unit_marker.size());
    // The first slash after the marker ends the unit, so any further slash stays in the ID, where
    // valid_id refuses it; the example gives unit "app.service" and ID "db-key".
    std::size_t slash = address.find('/');
    if (slash == std::string_view::npos) return no(why, "the peer's address names no credential ID");
    std::string_view unit = address.substr(0, slash);
    std::string_view id = address.substr(slash + 1);
    if (!valid_unit(unit)) return no(why, "the peer's address does not hold a valid unit name");
    if (!valid_id(id)) return no(why, "the peer's address does not hold a valid credential ID");
    // request is written only after every check has passed, so a refusal leaves it as it was.
    request.unit = unit;
    request.id = id;
    return true;
}
