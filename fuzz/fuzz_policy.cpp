// SPDX-License-Identifier: MIT
// Any bytes as the credential server's policy. Either the whole policy is
// refused, with a message that names a line the text has and shows only
// printable characters, or every rule it gives is one the server can act
// on: a unit pattern of unit-name characters, a credential name that is a
// file name, an absolute FILE with no '.', '..' or empty part, NAME without
// '=', owner-may-write only with NAME=, rules in the order of their lines.
// Written out again in the policy's own syntax the rules parse to the
// same rules; and the first rule that fits each rule's own request is
// never a later one.
#include <cstdint>
#include <string>
#include <string_view>

#include "../cli/serve/policy.h"
#include "fuzz_input.h"

namespace {

bool printable_only(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::size_t lines_of(std::string_view text) {
    std::size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

bool is_unit_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(":-_.\\@*?").find(c) != std::string_view::npos;
}

bool sound_path(std::string_view path) {
    if (!path.starts_with('/') || path.ends_with('/')) return false;
    std::string with_slash = std::string(path) + "/";
    return with_slash.find("//") == std::string::npos && with_slash.find("/./") == std::string::npos &&
           with_slash.find("/../") == std::string::npos;
}

bool same(const policy_rule& a, const policy_rule& b) {
    return a.unit == b.unit && a.id == b.id && a.file == b.file && a.name == b.name && a.allow_empty == b.allow_empty &&
           a.owner_may_write == b.owner_may_write;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    policy p;
    std::string error;
    if (!parse_policy(text, p, error)) {
        FUZZ_CHECK(error.starts_with("line "));
        std::size_t line = std::stoul(error.substr(5));
        FUZZ_CHECK(line >= 1 && line <= lines_of(text));
        FUZZ_CHECK(printable_only(error));
        return 0;
    }
    std::string again;
    std::size_t previous = 0;
    for (const policy_rule& r : p.rules) {
        FUZZ_CHECK(r.line > previous && r.line <= lines_of(text));
        previous = r.line;
        FUZZ_CHECK(!r.unit.empty());
        for (char c : r.unit) FUZZ_CHECK(is_unit_character(c));
        FUZZ_CHECK(!r.id.empty() && r.id != "." && r.id != "..");
        FUZZ_CHECK(r.id.find('/') == std::string::npos && r.id.find('#') != 0);
        FUZZ_CHECK(sound_path(r.file));
        FUZZ_CHECK(r.name.find('=') == std::string::npos);
        FUZZ_CHECK(!r.owner_may_write || !r.name.empty());
        // The first rule for this rule's own request: this one or an earlier.
        if (r.unit.find_first_of("*?") == std::string::npos) {
            const policy_rule* first = find_rule(p, r.unit, r.id);
            FUZZ_CHECK(first != nullptr && first->line <= r.line);
        }
        again += r.unit + "\t" + r.id + "\t" + r.file;
        if (!r.name.empty()) again += "\t" + r.name + "=";
        if (r.owner_may_write) again += " owner-may-write";
        if (r.allow_empty) again += " allow-empty";
        again += "\n";
    }
    policy q;
    FUZZ_CHECK(parse_policy(again, q, error));
    FUZZ_CHECK(q.rules.size() == p.rules.size());
    for (std::size_t i = 0; i < p.rules.size(); ++i) FUZZ_CHECK(same(p.rules[i], q.rules[i]));
    return 0;
}
