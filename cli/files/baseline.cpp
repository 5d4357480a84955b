// SPDX-License-Identifier: MIT
#include "baseline.h"

#include <algorithm>
#include <cstring>

#include "../../base/secret_buffer.h"
#include "../../platform/descriptor.h"
#include "../../platform/private_file.h"
#include "../../platform/random_bytes.h"
#include "../../platform/read_at_most.h"
#include "../common/report.h"
#include "../common/size_limits.h"
#include "../common/status.h"
#include "sha256.h"

namespace {

// Holds a salt and a set of (name, hash) pairs, filled by start_fresh or read and written back by
// text. holds and add hash the digits with SHA-256 over the salt's hex text followed by the
// digits, so a hash only matches under the salt it was made with. read takes a salt line only
// while salt_ is empty and refuses hash lines that come before it.
constexpr std::size_t salt_bytes = 16;
// SHA-256 gives 32 bytes, two hex digits each.
constexpr std::size_t hash_digits = 64;

// Lowercase digits only and the exact length: "AB" or a 31-digit salt is refused.
bool is_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// High half of each byte first: 0x3f becomes "3f".
std::string hex_of(const unsigned char* bytes, std::size_t n) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace

bool baseline::start_fresh() {
    unsigned char salt[salt_bytes];
    if (!random_bytes(salt, sizeof salt)) return false;
    // 16 bytes become the 32 hex digits that read accepts for a salt.
    salt_ = hex_of(salt, sizeof salt);
    runs_.clear();
    return true;
}

bool baseline::read(const std::string& path, std::string& error) {
    const std::string shown = printable(path);
    private_file file = open_private_file(path);
    if (!file.refusal.empty()) {
        error = "the baseline " + shown + " " + file.refusal;
        return false;
    }
    if (file.fd < 0) {
        error = "cannot read the baseline " + shown + ": " + std::strerror(file.error);
        return false;
    }
    secret_buffer content;
    int read_error = 0;
    // One byte over the limit is read so that the check below can tell a file that is too large
    // from one exactly at the limit.
    bool read = read_at_most(file.fd, max_baseline_size + 1, content, read_error);
    close_descriptor(file.fd);
    if (!read) {
        error = "cannot read the baseline " + shown + ": " + std::strerror(read_error);
        return false;
    }
    if (content.size() > max_baseline_size) {
        error = "the baseline " + shown + " is larger than " + std::to_string(max_baseline_size) + " bytes";
        return false;
    }
    std::string_view text = content.view();
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line with no newline is taken whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // Skipped lines are still counted, so an error names the file's own line number.
        if (line.empty() || line.front() == '#') continue;
        std::size_t space = line.find(' ');
        std::string_view first = line.substr(0, space),
                         rest = space == std::string_view::npos ? "" : line.substr(space + 1);
        // Only the first salt line is taken; a second one falls through to the error, since "salt"
        // is not 64 hex digits.
        if (first == "salt" && salt_.empty() && is_hex(rest, 2 * salt_bytes)) {
            salt_ = rest;
            continue;
        }
        // The name is everything after the first space, so a name may itself hold spaces.
        if (!salt_.empty() && is_hex(first, hash_digits) && !rest.empty()) {
            runs_.emplace(rest, first);
            continue;
        }
        error =
            shown + ":" + std::to_string(number) + ": not a line of a baseline that pwcode scan --write-baseline wrote";
        return false;
    }
    if (salt_.empty()) {
        error = shown + " is not a baseline that pwcode scan --write-baseline wrote: it has no salt";
        return false;
    }
    return true;
}

std::string baseline::hash(std::string_view digits) const {
    sha256 h;
    h.update(salt_);
    h.update(digits);
    return h.hex_digest();
}

bool baseline::holds(std::string_view shown, std::string_view digits) const {
    // With no runs recorded, no hash is computed.
    return !runs_.empty() && runs_.contains({std::string(shown), hash(digits)});
}

void baseline::add(std::string_view shown, std::string_view digits) { runs_.emplace(shown, hash(digits)); }

std::string baseline::text() const {
    std::string out =
        "# pwcode baseline: runs of digits that are no digit texts, by file and a salted\n"
        "# SHA-256 of their digits. Written by pwcode scan --write-baseline.\n"
        "salt " +
        salt_ + "\n";
    // The set orders by name and then by hash, so the runs come out sorted by file, each as "HASH
    // NAME" for read to parse back.
    for (const auto& [name, hash] : runs_) out.append(hash).append(" ").append(name).append("\n");
    return out;
}
