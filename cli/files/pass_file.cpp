// SPDX-License-Identifier: MIT
// One file of a scan or rekey --in-place run: its digit texts read, named
// and, for rekey, moved to the new key.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/file_lease.h"
#include "../../platform/read_at_most.h"
#include "../common/size_limits.h"
#include "../keys/convert.h"
#include "digit_reader.h"
#include "file_pass_state.h"

bool read_whole_file(int fd, secret_buffer& content, std::string& reason) {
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
    if (!read_whole_file(found.fd, content, reason)) return fail("cannot read " + shown + ": " + reason);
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
