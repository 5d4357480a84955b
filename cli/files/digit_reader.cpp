// SPDX-License-Identifier: MIT
#include "digit_reader.h"

#include "../keys/convert.h"

// Finds the runs once and, from the same pieces, the broken texts. next then merges the two lists
// by offset. Each run is also passed to splits_, and when a split ends at that run, the split goes
// out first while the run's own reading waits in pending_ for the following call.
digit_reader::digit_reader(std::string_view text, const key_ring& keys) : text_(text), keys_(keys), splits_(text) {
    std::vector<digit_piece> pieces;
    runs_ = find_digit_runs(text, &pieces);
    broken_ = find_broken_texts(text, pieces, keys);
}

bool digit_reader::next(run_reading& out, secret_buffer& password) {
    if (held_) {
        held_ = false;
        out = pending_;
        return true;
    }
    for (;;) {
        // Broken texts in order among the runs: those that start before
        // the next run.
        std::size_t before = next_run_ < runs_.size() ? runs_[next_run_].offset : text_.size();
        // Only a broken text that starts strictly before the next run comes first.
        if (next_broken_ < broken_.size() && broken_[next_broken_].first.offset < before) {
            const broken_text& b = broken_[next_broken_++];
            out = run_reading{};
            out.kind = reading_kind::split;
            out.first = b.first;
            out.last = b.last;
            password.clear();
            return true;
        }
        if (next_run_ == runs_.size()) break;
        std::size_t i = next_run_++;
        const digit_run& r = runs_[i];
        std::string_view digits = text_.substr(r.offset, r.length);
        if (!could_be_digit_text(digits.data(), digits.size())) {
            // A run that is passed over still goes through splits_, so that it sees every run in
            // order.
            splits_.next(r, false, 0);
            continue;
        }
        // Written in place: a reading is copied only when a split comes
        // before it.
        out.index = i;
        out.key = 0;
        out.result = decode_value(digits, keys_, password, &out.key);
        out.kind = out.result.status == decode_status::ok          ? reading_kind::text
                   : out.result.status == decode_status::ambiguous ? reading_kind::ambiguous
                                                                   : reading_kind::undecodable;
        // A key of 0 tells splits_ that no key took this run.
        if (const digit_run* split = splits_.next(r, out.key != 0, out.result.fill)) {
            pending_ = out;
            held_ = true;
            out.kind = reading_kind::split;
            out.first = *split;
            out.last = r;
        }
        return true;
    }
    // At the end, password is emptied as well.
    password.clear();
    return false;
}
