// SPDX-License-Identifier: MIT
// The run of scan and rekey --in-place: its keys and baselines, the walk
// (twice with rekey --strict: everything looked at before anything is
// written), and how it ends.
#include "file_pass.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "../../platform/stream_output.h"
#include "../../platform/tree_walk.h"
#include "../common/status.h"
#include "file_pass_state.h"

namespace {

void walk(file_pass& r) {
    tree_visitor visitor;
    visitor.file = [&](walked_file& found) { r.file(found); };
    visitor.failure = [&](const std::string& message) { r.fail(message); };
    visitor.passed_over = [](const std::string& path) {
        report(printable(path) +
               ": a temporary file that a pwcode run left when it was killed, passed over; remove it once no "
               "pwcode runs");
    };
    // A lease from before the read: no write made after it goes unseen.
    if (r.writing && !r.args.check) visitor.lease_with = &r.ops;
    walk_paths(r.args.paths, r.args.recursive, visitor);
}

// Commits what scan --write-baseline recorded; only after a walk that
// read every file, since a baseline missing a file's runs would stop the
// next strict run for no reason it could name.
bool write_baseline(file_pass& r) {
    stream_output writer(r.ops);
    std::string text = r.recorded.text();
    if (writer.open(r.args.write_baseline) && writer.write({text.data(), text.size()}) && writer.commit()) return true;
    report(writer.error());
    return false;
}

}  // namespace

int run_file_pass(const arguments& args, const file_ops& ops) {
    file_pass r(args, ops);
    r.rekeying = args.command == command_word::rekey;
    int status = exit_ok;
    if (!load_pass_keys(args, r, status)) return status;
    std::string error;
    if (args.baseline != nullptr && !r.known.read(args.baseline, error)) {
        report(error);
        return exit_io;
    }
    if (args.write_baseline != nullptr) {
        if (!r.recorded.start_fresh()) {
            report(std::string("cannot make the baseline's salt: ") + std::strerror(errno));
            return exit_io;
        }
        r.recording = true;
    }
    // Through the writer, which refuses a standard output that was closed
    // when pwcode started: a listing or summary must not vanish.
    if (!r.listing.open("-")) {
        report(r.listing.error());
        return exit_io;
    }

    if (!r.rekeying) {
        walk(r);
        if (r.counts.failed) return summarize_pass(r, exit_io);
        if (r.recording && !write_baseline(r)) return summarize_pass(r, exit_io);
        bool doubtful = r.counts.ambiguous > 0 || (args.strict && r.counts.splits > 0);
        return summarize_pass(
            r, r.counts.behind > 0 || doubtful || (args.strict && r.counts.left > 0) ? exit_undecodable : exit_ok);
    }
    if (args.strict) {
        // Everything is looked at before anything is written: a run that
        // no key decodes stops the whole run, not just its file.
        walk(r);
        const pass_totals& c = r.counts;
        if (c.left + c.ambiguous + c.splits > 0 || c.failed) {
            if (c.left > 0)
                report(plural(c.left, "digit run", "digit runs") +
                       " that no given key decodes (--strict); nothing was written. Record the ones that are no "
                       "digit texts with pwcode scan --write-baseline and give that file as --baseline");
            if (c.ambiguous > 0)
                report(plural(c.ambiguous, "digit text", "digit texts") +
                       " that two keys decode to different passwords (--strict); nothing was written. Decode each "
                       "under the one key it was made with, and encode its password again");
            if (c.splits > 0)
                report(plural(c.splits, "pair", "pairs") +
                       " of digit texts apart only by white space, each perhaps half of one text (--strict); "
                       "nothing was written. Join the halves of each split text");
            return summarize_pass(r, c.failed ? exit_io : exit_undecodable);
        }
        r.counts = pass_totals{};
    }
    r.writing = true;
    walk(r);
    if (!args.json) r.emit(pass_summary(args, r.counts));
    if (r.counts.failed) return summarize_pass(r, exit_io);
    // A file that changed between the passes may hold such a run now.
    const pass_totals& c = r.counts;
    return summarize_pass(r, args.strict && c.left + c.ambiguous + c.splits > 0 ? exit_undecodable : exit_ok);
}
