// SPDX-License-Identifier: MIT
// Runs of digits known not to be digit texts: an account number or a
// serial whose five-digit groups all happen to stay at most 65535, so that
// no key can be ruled out for it. scan --write-baseline records them, and
// --strict then passes over them instead of stopping.
//
// A run is recorded by the file it is in (its name as the listings show
// it) and a hash of its digits, never by where it stands: an edit
// elsewhere in the file leaves the record good. The hash is SHA-256 of a
// salt, random for each baseline, and the digits, so that the file holds
// neither the digits nor a hash that could be looked up elsewhere.
//
// The file: '#' lines are comments; one line "salt HEX"; then one line a
// run, "HASH NAME". It is read only when others may neither read nor write
// it, as a key file is.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

class baseline {
public:
    // A baseline with no runs and a new random salt; false when the
    // system's random source fails.
    bool start_fresh();
    // Reads the baseline at path; false with error set (the name quoted)
    // when it cannot be read, is open to others or is not one.
    bool read(const std::string& path, std::string& error);

    // shown: the file's name as printable() shows it.
    bool holds(std::string_view shown, std::string_view digits) const;
    void add(std::string_view shown, std::string_view digits);
    bool empty() const { return runs_.empty(); }

    // The file's text, runs sorted by file.
    std::string text() const;

private:
    std::string hash(std::string_view digits) const;
    std::string salt_;
    std::set<std::pair<std::string, std::string>> runs_;  // (name, hash)
};
