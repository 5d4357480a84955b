// SPDX-License-Identifier: MIT
// One scan or rekey --in-place run as its parts share it: the keys, the
// totals, the listing, and what each part does (file_pass.cpp drives the
// run, pass_file.cpp reads one file, pass_rewrite.cpp replaces it,
// pass_keys.cpp loads the keys, pass_summary.cpp sums it up).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "../../base/secret_buffer.h"
#include "../../codec/key_ring.h"
#include "../../platform/stream_output.h"
#include "../../platform/walked_file.h"
#include "../common/report.h"
#include "../common/request.h"
#include "../value/output.h"
#include "baseline.h"
#include "digit_runs.h"
#include "findings.h"

struct pass_totals {
    std::size_t files = 0;               // text files scanned
    std::size_t changed = 0;             // files replaced (or, with --check, that would be)
    std::size_t converted = 0;           // texts moved to the new key
    std::size_t current = 0;             // rekey: texts under the new key already
    std::size_t left = 0;                // runs no given key decodes, not in the baseline
    std::size_t in_baseline = 0;         // runs no given key decodes that the baseline records
    std::size_t behind = 0;              // scan: texts only an older key decodes
    std::size_t ambiguous = 0;           // texts two keys decode, to different passwords: left alone
    std::size_t splits = 0;              // pairs of texts that may be one text split by white space
    std::size_t unreplaced = 0;          // rekey: files that were to change but could not be replaced
    std::vector<std::size_t> under_key;  // [n - 1]: texts key n decodes first
    bool failed = false;                 // a file could not be read or replaced
};

struct file_pass {
    file_pass(const arguments& a, const file_ops& o) : args(a), ops(o) {}
    const arguments& args;
    const file_ops& ops;
    key_ring keys;     // key 1 first: the current one
    key_ring new_key;  // rekey: the one key the texts move to
    // rekey: the keys and the new key, which comes last unless it is one
    // of them; new_number is its number in this ring.
    key_ring rekey_keys;
    std::size_t new_number = 0;
    bool rekeying = false;
    bool writing = false;  // false: the first pass of --strict, which only looks
    pass_totals counts;
    baseline known;     // --baseline: runs that are no digit texts
    baseline recorded;  // scan --write-baseline
    bool recording = false;
    stream_output listing;  // standard output: what scan lists, the diff, the summary

    void fail(const std::string& message) {
        report(message);
        counts.failed = true;
    }

    void emit(std::string_view text) {
        if (!listing.write({text.data(), text.size()})) fail(listing.error());
    }

    // A file's findings, each as a line of the listing, a message or a
    // JSON object: the one place where one becomes what is shown.
    void show(const std::vector<finding>& found) {
        std::string out;
        for (const finding& f : found) {
            if (args.json) {
                out += finding_json(f);
                continue;
            }
            finding_target target = finding_target::none;
            std::string line = finding_text(f, rekeying, target);
            if (target == finding_target::listing) out += line + "\n";
            else if (target == finding_target::message) report(line);
        }
        if (!out.empty()) emit(out);
    }

    void count_key(std::size_t key) {
        if (key == 0) return;
        if (counts.under_key.size() < key) counts.under_key.resize(key);
        ++counts.under_key[key - 1];
    }

    void file(walked_file& found);
    bool rewrite(walked_file& found, const std::string& shown, std::string_view text,
                 const std::vector<digit_run>& runs, const std::vector<std::string>& replacements);
};

// The keys of the run into r (see pass_keys.cpp); false, with status set
// and a message given, when one cannot be used.
bool load_pass_keys(const arguments& args, file_pass& r, int& status);

// "1 file", "2 files": n and the word for it.
std::string plural(std::size_t n, const char* one, const char* many);

// The summary line of rekey --in-place.
std::string pass_summary(const arguments& args, const pass_totals& t);

// The summary object of --json, with the status the run ends with.
int summarize_pass(file_pass& r, int status);

// The whole file, through its one descriptor; false when it cannot be read
// or is too large (reason says which).
bool read_whole_file(int fd, secret_buffer& content, std::string& reason);
