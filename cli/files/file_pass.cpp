// SPDX-License-Identifier: MIT
#include "file_pass.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../../base/secret_buffer.h"
#include "../../platform/file_lease.h"
#include "../../platform/read_at_most.h"
#include "../../platform/stream_output.h"
#include "../../platform/tree_walk.h"
#include "../common/report.h"
#include "../common/size_limits.h"
#include "../common/status.h"
#include "../keys/convert.h"
#include "../keys/key_setting_args.h"
#include "baseline.h"
#include "digit_reader.h"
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

void file_pass::file(walked_file& found) {
    const std::string shown = printable(found.path);
    secret_buffer content;
    std::string reason;
    if (!read_file(found.fd, content, reason)) return fail("cannot read " + shown + ": " + reason);
    std::string_view text = content.view();
    if (looks_binary(text)) return;
    ++counts.files;

    // Under every key, the new one too: a text moved already stays as it
    // is, so a second run changes nothing, and a text that two keys read as
    // different passwords is neither moved nor taken as moved.
    digit_reader reader(text, rekeying ? rekey_keys : keys);
    const std::vector<digit_run>& runs = reader.runs();
    std::vector<std::string> replacements(runs.size());
    std::vector<finding> found_here;
    std::size_t converted = 0, left = 0, doubtful = 0;
    secret_buffer password;
    // Runs so far listed before the file's end; the strict first pass
    // shows only the runs that stop it.
    const bool showing = writing || !rekeying;
    auto at = [&](const digit_run& r) {
        finding f;
        f.file = found.path;
        f.line = r.line;
        f.column = r.column;
        f.new_key = rekeying ? new_number : 0;
        return f;
    };
    run_reading reading;
    while (reader.next(reading, password)) {
        if (reading.kind == reading_kind::split) {
            ++counts.splits;
            ++doubtful;
            finding split = at(reading.first);
            split.kind = finding_kind::possible_split;
            split.action = rekeying ? finding_action::left_alone : finding_action::listed;
            split.other_line = reading.last.line;
            split.other_column = reading.last.column;
            found_here.push_back(split);
            continue;
        }
        const std::size_t i = reading.index;
        const digit_run& r = runs[i];
        std::string_view digits = text.substr(r.offset, r.length);
        finding f = at(r);
        const std::size_t key = reading.key;
        if (reading.kind == reading_kind::ambiguous) {
            ++counts.ambiguous;
            ++doubtful;
            f.kind = finding_kind::ambiguous;
            f.action = rekeying ? finding_action::left_alone : finding_action::listed;
            f.key = static_cast<std::size_t>(reading.result.length);
            f.other_key = static_cast<std::size_t>(reading.result.position);
            found_here.push_back(f);
            continue;
        }
        if (rekeying && key == new_number) {
            ++counts.current;
            if (args.json) {
                // The key of the ring it decodes under; none when the new
                // key is not one of the ring.
                f.key = key <= keys.size() ? key : 0;
                f.action = finding_action::current;
                count_key(f.key);
                if (showing) found_here.push_back(f);
            }
            continue;
        }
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
    if ((args.strict && left + doubtful > 0) || !writing) return show_texts(finding_action::not_converted);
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
        if (!replaced) {
            ++counts.unreplaced;
            return;
        }
    }
    counts.converted += converted;
    ++counts.changed;
}

bool file_pass::rewrite(walked_file& found, const std::string& shown, std::string_view text,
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
bool load_keys(const arguments& args, file_pass& r, int& status) {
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
    if (!r.rekeying) return true;
    key_text new_key = keys.keys.front();
    if (args.new_key_file != nullptr) {
        key_result k = load_key_file(args.new_key_file, "--new-key-file");
        if (!usable(k.ok, k.error)) return false;
        new_key = k.key;
    }
    r.new_key.add(new_key.c_str());
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
        r.rekey_keys.add(keys.keys[i].c_str());
        if (r.new_number == 0 && keys.keys[i].bytes == new_key.bytes) r.new_number = i + 1;
    }
    if (r.new_number != 0) return true;
    r.new_number = keys.keys.size() + 1;
    return usable(r.rekey_keys.add(new_key.c_str()),
                  "the new key and the " + std::to_string(keys.keys.size()) +
                      " keys tried make more than a ring holds (" + std::to_string(max_ring_keys) +
                      "): each is one more chance for a wrong text to pass; rekey in two steps");
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary(const arguments& args, const totals& t) {
    std::string line = args.check ? "rekey --check, nothing written: " : "rekey: ";
    line += plural(t.files, "file", "files") + " scanned, " + std::to_string(t.changed) +
            (args.check ? " would change, " : " changed, ") + plural(t.converted, "text", "texts") +
            (args.check ? " to convert, " : " converted, ") + std::to_string(t.current) +
            " under the new key already, " + plural(t.left + t.ambiguous, "run", "runs") + " left alone";
    if (t.converted == 0 && !t.failed) line += "; nothing to change";
    return line + "\n";
}

// The summary object of --json, with the status the run ends with.
int summarize(file_pass& r, int status) {
    if (!r.args.json) return status;
    const totals& t = r.counts;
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
    f.texts_under_key.resize(r.keys.size());
    f.failed = t.failed;
    f.status = status;
    r.emit(summary_json(f));
    // A summary that could not be written leaves the run without its result.
    return r.counts.failed && !f.failed ? exit_io : status;
}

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

std::string broken_text_hint(std::string_view text, const key_ring& keys) {
    std::size_t line = 1, line_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            if (text[i] == '\n') line_start = i + 1, ++line;
            ++i;
            continue;
        }
        std::size_t start = i, start_line = line, start_column = start - line_start + 1;
        while (i < text.size() && is_digit(text[i])) ++i;
        std::size_t end = i, gap = i;
        std::size_t gap_line = line, gap_start = line_start;
        while (gap < text.size() && is_space(text[gap])) {
            if (text[gap] == '\n') gap_start = gap + 1, ++gap_line;
            ++gap;
        }
        if (gap == end || gap == text.size() || !is_digit(text[gap])) continue;
        std::size_t second_end = gap;
        while (second_end < text.size() && is_digit(text[second_end])) ++second_end;
        std::size_t length = (end - start) + (second_end - gap);
        if (whole_blocks(end - start) || !whole_blocks(length)) continue;
        secret_buffer joined;
        joined.append(text.substr(start, end - start));
        joined.append(text.substr(gap, second_end - gap));
        secret_buffer password;
        if (decode_value(joined.view(), keys, password).status != decode_status::ok) continue;
        return "the digits at " + std::to_string(start_line) + ":" + std::to_string(start_column) + " and " +
               std::to_string(gap_line) + ":" + std::to_string(gap - gap_start + 1) +
               " make one digit text when joined: a text broken by a line break or a blank? Join them";
    }
    return {};
}

std::string single_text_hint(std::string_view value, const decode_result& refused) {
    if (refused.status != decode_status::bad_character) return {};
    text_span t = trim_space({value.data(), value.size()});
    bool digits_and_space = true;
    for (std::size_t i = 0; i < t.size; ++i)
        digits_and_space = digits_and_space && (is_digit(t.data[i]) || is_space(t.data[i]));
    if (digits_and_space)
        return "; it is digits broken by white space: a digit text split by a line break or a blank? Join it";
    return "; a password in clear is not taken: encode it first (pwcode encode) and give its digit text";
}

int run_file_pass(const arguments& args, const file_ops& ops) {
    file_pass r(args, ops);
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
        bool doubtful = r.counts.ambiguous > 0 || (args.strict && r.counts.splits > 0);
        return summarize(
            r, r.counts.behind > 0 || doubtful || (args.strict && r.counts.left > 0) ? exit_undecodable : exit_ok);
    }
    if (args.strict) {
        // Everything is looked at before anything is written: a run that
        // no key decodes stops the whole run, not just its file.
        walk(r);
        const totals& c = r.counts;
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
            return summarize(r, c.failed ? exit_io : exit_undecodable);
        }
        r.counts = totals{};
    }
    r.writing = true;
    walk(r);
    if (!args.json) r.emit(summary(args, r.counts));
    if (r.counts.failed) return summarize(r, exit_io);
    // A file that changed between the passes may hold such a run now.
    const totals& c = r.counts;
    return summarize(r, args.strict && c.left + c.ambiguous + c.splits > 0 ? exit_undecodable : exit_ok);
}
