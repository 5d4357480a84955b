#include "rotate.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../common/read_at_most.h"
#include "../common/report.h"
#include "../common/secret.h"
#include "../common/status.h"
#include "../keys/convert.h"
#include "../keys/key_setting.h"
#include "../platform/file_lease.h"
#include "../platform/stream_output.h"
#include "../platform/tree_walk.h"
#include "baseline.h"
#include "digit_runs.h"
#include "findings.h"

namespace {

struct totals {
    std::size_t files = 0;               // text files scanned
    std::size_t changed = 0;             // files replaced (or, with --check, that would be)
    std::size_t converted = 0;           // texts moved to the new key
    std::size_t current = 0;             // rekey: texts under the new key already
    std::size_t left = 0;                // runs no given key decodes, not in the baseline
    std::size_t in_baseline = 0;         // runs no given key decodes that the baseline records
    std::size_t behind = 0;              // scan: texts only an older key decodes
    std::vector<std::size_t> under_key;  // [n - 1]: texts key n decodes first
    bool failed = false;                 // a file could not be read or replaced
};

struct rotation {
    rotation(const arguments& a, const file_ops& o) : args(a), ops(o) {}
    const arguments& args;
    const file_ops& ops;
    key_ring keys;     // key 1 first: the current one
    key_ring new_key;  // rekey: the one key the texts move to
    bool rekeying = false;
    bool writing = false;  // false: the first pass of --strict, which only looks
    totals counts;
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

    // The number (1-based) of the first key the run decodes under; 0: none.
    std::size_t key_of(std::string_view digits, secret_buffer& password) const {
        std::size_t number = 0;
        (void)decode_value(digits, keys, password, &number);
        return number;
    }

    void file(walked_file& found);
    bool rewrite(walked_file& found, const std::string& shown, std::string_view text,
                 const std::vector<digit_run>& runs, const std::vector<std::string>& replacements);
};

// The whole file, through its one descriptor; false when it cannot be read
// or is too large (reason says which).
bool read_file(int fd, secret_buffer& content, std::string& reason) {
    int error = 0;
    if (!read_at_most(fd, max_rotated_file_size + 1, content, error)) {
        reason = std::strerror(error);
        return false;
    }
    if (content.size() > max_rotated_file_size) {
        reason = "it is larger than " + std::to_string(max_rotated_file_size) + " bytes; left as it is";
        return false;
    }
    return true;
}

void rotation::file(walked_file& found) {
    const std::string shown = printable(found.path);
    secret_buffer content;
    std::string reason;
    if (!read_file(found.fd, content, reason)) return fail("cannot read " + shown + ": " + reason);
    std::string_view text = content.view();
    if (looks_binary(text)) return;
    ++counts.files;

    std::vector<digit_run> runs = find_digit_runs(text);
    std::vector<std::string> replacements(runs.size());
    std::vector<finding> found_here;
    std::size_t converted = 0, left = 0;
    secret_buffer password;
    // Runs so far listed before the file's end; the strict first pass
    // shows only the runs that stop it.
    const bool showing = writing || !rekeying;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const digit_run& r = runs[i];
        std::string_view digits = text.substr(r.offset, r.length);
        // A group above 65535 was made by no key: as much a digit text as
        // a run of 19 digits is.
        if (!could_be_digit_text(digits.data(), digits.size())) continue;
        finding f;
        f.file = found.path;
        f.line = r.line;
        f.column = r.column;
        // The new key first: a text moved already stays as it is, so a
        // second run changes nothing.
        if (rekeying && decode_value(digits, new_key, password).status == decode_status::ok) {
            ++counts.current;
            if (args.json) {
                f.key = key_of(digits, password);
                f.action = finding_action::current;
                count_key(f.key);
                if (showing) found_here.push_back(f);
            }
            continue;
        }
        std::size_t key = key_of(digits, password);
        if (key == 0) {
            if (recording) recorded.add(shown, digits);
            f.kind = finding_kind::undecodable;
            f.action = rekeying ? finding_action::left_alone : finding_action::listed;
            if (known.holds(shown, digits)) {
                ++counts.in_baseline;
                f.baseline = true;
            } else {
                ++left;
            }
            // The strict first pass names them; the writing pass finds
            // none left, or the same ones again in a file changed since.
            if (!f.baseline || args.json) found_here.push_back(f);
            continue;
        }
        f.key = key;
        if (!rekeying) {
            if (key > 1) ++counts.behind;
            count_key(key);
            found_here.push_back(f);
            continue;
        }
        secret_buffer digits_new = encode_value(password.view(), new_key.current());
        replacements[i].assign(digits_new.data(), digits_new.size());
        ++converted;
        count_key(key);
        if (showing) {
            f.action = finding_action::converted;
            if (args.diff) f.digits = digits;
            found_here.push_back(f);
        }
    }
    password.clear();
    counts.left += left;
    // The listing and the messages come as the file is read, before it is
    // written; the objects once it is known what became of its texts.
    if (!args.json) {
        show(found_here);
        found_here.clear();
    }
    // What the texts to convert become, once it is known whether their file
    // is replaced.
    auto show_texts = [&](finding_action action) {
        if (found_here.empty()) return;
        for (std::size_t i = 0, j = 0; i < found_here.size(); ++i) {
            finding& f = found_here[i];
            if (f.action != finding_action::converted) continue;
            f.action = action;
            while (j < runs.size() && (runs[j].line != f.line || runs[j].column != f.column)) ++j;
            if (args.diff && action != finding_action::not_converted && j < runs.size()) f.new_digits = replacements[j];
        }
        if (rekeying && !writing) {
            // The strict first pass: only what stops the run.
            std::erase_if(found_here, [](const finding& f) { return f.kind == finding_kind::text || f.baseline; });
        }
        show(found_here);
    };
    if (converted == 0) return show_texts(finding_action::converted);  // nothing to change: not rewritten
    // With --strict a file that holds such a run is never written (one
    // that changed since the first pass looked at it).
    if ((args.strict && left > 0) || !writing) return show_texts(finding_action::not_converted);
    if (args.diff && !args.json) {
        std::string diff = "--- " + shown + "\n+++ " + shown + "\n";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (replacements[i].empty()) continue;
            diff += "@@ " + std::to_string(runs[i].line) + ":" + std::to_string(runs[i].column) + " @@\n-" +
                    std::string(text.substr(runs[i].offset, runs[i].length)) + "\n+" + replacements[i] + "\n";
        }
        emit(diff);
    }
    if (args.check) {
        show_texts(finding_action::would_convert);
    } else {
        // A write through a descriptor opened before the read would go to
        // the old file.
        bool replaced = false;
        if (found.lease == lease_status::in_use)
            fail("cannot write " + shown + ": another program has it open for writing; it was left as it is");
        else replaced = rewrite(found, shown, text, runs, replacements);
        show_texts(replaced ? finding_action::converted : finding_action::not_converted);
        // Texts count as converted only once their file is replaced.
        if (!replaced) return;
    }
    counts.converted += converted;
    ++counts.changed;
}

bool rotation::rewrite(walked_file& found, const std::string& shown, std::string_view text,
                       const std::vector<digit_run>& runs, const std::vector<std::string>& replacements) {
    secret_buffer out;
    rewrite_runs(text, runs, replacements, out);
    stream_output writer(ops);
    bool replaced = writer.open_rewrite(found) && writer.write({out.data(), out.size()}) && writer.commit();
    if (!replaced) fail(writer.error());
    // A writer that opened the old file just before the rename writes to
    // it once the lease is dropped: replaced, but not without loss.
    bool leased = found.lease == lease_status::held;
    if (replaced && leased && lease_broken(found.fd))
        fail(shown +
             " was opened for writing by another program as pwcode replaced it; what it wrote "
             "then went to the old file, which is gone");
    if (leased) drop_lease(found.fd, ops);
    return replaced;
}

// Key 1 is the current key: the first of the -k files (each may be a
// ring), else of the usual places; then the other keys of those, and the
// --old-key-file files, in order. rekey moves the texts to --new-key-file,
// or without it to key 1.
bool load_keys(const arguments& args, rotation& r, int& status) {
    auto usable = [&](bool ok, const std::string& error) {
        if (ok) return true;
        report(error);
        status = exit_key;
        return false;
    };
    key_ring_result keys = load_key_ring(args);
    if (!usable(keys.ok, keys.error)) return false;
    for (const char* path : args.old_key_files)
        if (!usable(add_key_file(keys, path, "--old-key-file"), keys.error)) return false;
    r.keys = std::move(keys.ring);
    if (r.rekeying) {
        if (args.new_key_file == nullptr) {
            r.new_key.add(keys.keys.front().c_str());
            return true;
        }
        key_result k = load_key_file(args.new_key_file, "--new-key-file");
        if (!usable(k.ok, k.error)) return false;
        r.new_key.add(k.key.c_str());
    }
    return true;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary(const arguments& args, const totals& t) {
    std::string line = args.check ? "rekey --check, nothing written: " : "rekey: ";
    line += plural(t.files, "file", "files") + " scanned, " + std::to_string(t.changed) +
            (args.check ? " would change, " : " changed, ") + plural(t.converted, "text", "texts") +
            (args.check ? " to convert, " : " converted, ") + std::to_string(t.current) +
            " under the new key already, " + plural(t.left, "run", "runs") + " left alone";
    if (t.converted == 0 && !t.failed) line += "; nothing to change";
    return line + "\n";
}

// The summary object of --json, with the status the run ends with.
int summarize(rotation& r, int status) {
    if (!r.args.json) return status;
    const totals& t = r.counts;
    finding_totals f;
    f.rekeying = r.rekeying;
    f.check = r.args.check;
    f.strict = r.args.strict;
    f.written = r.rekeying && r.writing && !r.args.check;
    f.files_scanned = t.files;
    f.files_changed = t.changed;
    f.texts_converted = t.converted;
    f.texts_current = t.current;
    f.runs_left_alone = t.left;
    f.runs_in_baseline = t.in_baseline;
    f.texts_behind = t.behind;
    f.texts_under_key = t.under_key;
    f.texts_under_key.resize(r.keys.size());
    f.failed = t.failed;
    f.status = status;
    r.emit(summary_json(f));
    // A summary that could not be written leaves the run without its result.
    return r.counts.failed && !f.failed ? exit_io : status;
}

void walk(rotation& r) {
    tree_visitor visitor;
    visitor.file = [&](walked_file& found) { r.file(found); };
    visitor.failure = [&](const std::string& message) { r.fail(message); };
    // A lease from before the read: no write made after it goes unseen.
    if (r.writing && !r.args.check) visitor.lease_with = &r.ops;
    walk_paths(r.args.paths, r.args.recursive, visitor);
}

// Commits what scan --write-baseline recorded; only after a walk that
// read every file, since a baseline missing a file's runs would stop the
// next strict run for no reason it could name.
bool write_baseline(rotation& r) {
    stream_output writer(r.ops);
    std::string text = r.recorded.text();
    if (writer.open(r.args.write_baseline) && writer.write({text.data(), text.size()}) && writer.commit()) return true;
    report(writer.error());
    return false;
}

}  // namespace

int run_rotation(const arguments& args, const file_ops& ops) {
    rotation r(args, ops);
    r.rekeying = args.command == command_word::rekey;
    int status = exit_ok;
    if (!load_keys(args, r, status)) return status;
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
        if (r.counts.failed) return summarize(r, exit_io);
        if (r.recording && !write_baseline(r)) return summarize(r, exit_io);
        return summarize(r, r.counts.behind > 0 || (args.strict && r.counts.left > 0) ? exit_undecodable : exit_ok);
    }
    if (args.strict) {
        // Everything is looked at before anything is written: a run that
        // no key decodes stops the whole run, not just its file.
        walk(r);
        if (r.counts.left > 0 || r.counts.failed) {
            if (r.counts.left > 0)
                report(plural(r.counts.left, "digit run", "digit runs") +
                       " that no given key decodes (--strict); nothing was written. Record the ones that are no "
                       "digit texts with pwcode scan --write-baseline and give that file as --baseline");
            return summarize(r, r.counts.failed ? exit_io : exit_undecodable);
        }
        r.counts = totals{};
    }
    r.writing = true;
    walk(r);
    if (!args.json) r.emit(summary(args, r.counts));
    if (r.counts.failed) return summarize(r, exit_io);
    // A file that changed between the passes may hold such a run now.
    return summarize(r, args.strict && r.counts.left > 0 ? exit_undecodable : exit_ok);
}
