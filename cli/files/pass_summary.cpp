// SPDX-License-Identifier: MIT
#include <string>

#include "../common/status.h"
#include "file_pass_state.h"

// Puts the count before the word and picks the singular only for exactly one. For example, 1 gives
// "1 file", and both 0 and 2 give the plural.
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// With --check the verbs become "would change" and "to convert". The "left alone" figure adds the
// ambiguous runs to the undecoded ones. "; nothing to change" is added only when no text was
// converted and nothing failed.
std::string pass_summary(const arguments& args, const pass_totals& t) {
    std::string line = args.check ? "rekey --check, nothing written: " : "rekey: ";
    line += plural(t.files, "file", "files") + " scanned, " + std::to_string(t.changed) +
            (args.check ? " would change, " : " changed, ") + plural(t.converted, "text", "texts") +
            (args.check ? " to convert, " : " converted, ") + std::to_string(t.current) +
            " under the new key already, " + plural(t.left + t.ambiguous, "run", "runs") + " left alone";
    if (t.converted == 0 && !t.failed) line += "; nothing to change";
    return line + "\n";
}

// Without --json the status passes through untouched and nothing is written here.
int summarize_pass(file_pass& r, int status) {
    if (!r.args.json) return status;
    const pass_totals& t = r.counts;
    finding_totals f;
    f.rekeying = r.rekeying;
    f.check = r.args.check;
    f.strict = r.args.strict;
    // Written: every file that was to change was replaced.
    f.written = r.rekeying && r.writing && !r.args.check && t.unreplaced == 0;
    f.files_scanned = t.files;
    f.files_changed = t.changed;
    f.texts_converted = t.converted;
    f.texts_current = t.current;
    f.runs_left_alone = t.left;
    f.runs_in_baseline = t.in_baseline;
    f.texts_behind = t.behind;
    f.texts_ambiguous = t.ambiguous;
    f.possible_splits = t.splits;
    f.texts_under_key = t.under_key;
    // Makes the vector hold one entry per key of the ring; any entries the resize adds read zero.
    f.texts_under_key.resize(r.keys.size());
    // This is copied before emit. If writing the summary fails afterwards, the return below sees
    // counts.failed differ from this copy.
    f.failed = t.failed;
    f.status = status;
    r.emit(summary_json(f));
    // A summary that could not be written leaves the run without its result.
    return r.counts.failed && !f.failed ? exit_io : status;
}
