// SPDX-License-Identifier: MIT
// What scan and rekey --in-place find in a file, and the one place where
// a finding becomes what the user sees: a line of the listing (or a
// message), or with --json an object on a line of its own.
//
// The objects, one a line, are for programs: stable field names, the file
// name as exact text where it is valid UTF-8, never a password or a key
// text (a digit text only with --diff, as the listing's diff shows it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a run of digits of the right shape is.
enum class finding_kind {
    text,            // a digit text: it decodes under a given key
    undecodable,     // some key could have made it, no given key decodes it
    ambiguous,       // two keys decode it, to different passwords: left as it is
    possible_split,  // a text and the next one are apart only by white space: perhaps one text split
};

// What became of it.
enum class finding_action {
    listed,         // scan: named, nothing else
    converted,      // rekey: moved to the new key, its file replaced
    would_convert,  // rekey --check: would be moved
    not_converted,  // rekey: would be moved, but its file was not replaced (named on standard error)
    current,        // rekey: under the new key already, left as it is
    left_alone,     // rekey: no given key decodes it, left as it is
};

struct finding {
    std::string_view file;   // as found: any bytes
    std::size_t line = 0;    // 1-based, LF line ends
    std::size_t column = 0;  // 1-based, bytes
    finding_kind kind = finding_kind::text;
    finding_action action = finding_action::listed;
    std::size_t key = 0;         // the first key of the ring it decodes under, 1-based; 0: none
    std::size_t other_key = 0;   // ambiguous: the other key that decodes it
    std::size_t other_line = 0;  // possible_split: where the next text starts
    std::size_t other_column = 0;
    std::size_t new_key = 0;      // rekey: the new key's number among the keys, to name it so
    bool baseline = false;        // --baseline records it: no digit text
    std::string_view digits;      // --diff only: the run as it stands
    std::string_view new_digits;  // --diff only: what replaces it
};

// Where a finding is shown in the human form.
enum class finding_target { none, listing, message };

// The human form, without its line end: "FILE:LINE:COLUMN: ..." with the
// name as printable() shows it; scan lists it on standard output, rekey
// names a run it leaves alone on standard error (target says which, or
// none: not shown, as a text that rekey converts or a run the baseline
// records).
std::string finding_text(const finding& f, bool rekeying, finding_target& target);

// The JSON form: one object and a line end.
std::string finding_json(const finding& f);

// The totals of a run, for its summary object.
struct finding_totals {
    bool rekeying = false;
    bool check = false;
    bool strict = false;
    bool written = false;  // rekey: every file that was to change was replaced (not --check, not refused)
    std::size_t files_scanned = 0;
    std::size_t files_changed = 0;
    std::size_t texts_converted = 0;
    std::size_t texts_current = 0;
    std::size_t runs_left_alone = 0;
    std::size_t runs_in_baseline = 0;
    std::size_t texts_behind = 0;
    std::size_t texts_ambiguous = 0;
    std::size_t possible_splits = 0;
    std::vector<std::size_t> texts_under_key;  // [n - 1]: texts found that key n decodes first
    bool failed = false;
    int status = 0;
};

// The summary object, the last line of a --json run, and a line end.
std::string summary_json(const finding_totals& t);

// text as a JSON string, quotes included: valid UTF-8 as it is, save for
// the quote, the backslash, controls (C0, DEL, C1), the line and paragraph
// separators and the bidirectional controls, which are written as \uXXXX
// (or \n, \t, \r, \", \\); each byte that is not part of valid UTF-8
// becomes U+FFFD. lossy, when given, says whether that happened.
std::string json_string(std::string_view text, bool* lossy = nullptr);
