// SPDX-License-Identifier: MIT
// The one reader of the digit texts inside a file, for scan, rekey
// --in-place and exec --file: the runs of the file in order (digit_runs.h),
// each decoded under a key ring, and between them the places where one
// text may have been split by white space, named before the run they
// come before.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "../../base/secret_buffer.h"
#include "../../codec/key_ring.h"
#include "digit_runs.h"

enum class reading_kind {
    text,         // decodes under one key: password holds what it decodes to
    undecodable,  // some key could have made it, no key of the ring decodes it
    ambiguous,    // two keys decode it, to different passwords
    split,        // first and last may be one text split by white space
};

struct run_reading {
    reading_kind kind = reading_kind::text;
    std::size_t index = 0;      // text, undecodable, ambiguous: the run's, in runs()
    std::size_t key = 0;        // text: the 1-based number of the key that took it
    decode_result result{};     // text, undecodable, ambiguous: as decode_value gave it
    digit_run first{}, last{};  // split: the run it starts at and the one it ends at
};

class digit_reader {
public:
    // text and keys must outlive the reader.
    digit_reader(std::string_view text, const key_ring& keys);

    const std::vector<digit_run>& runs() const { return runs_; }

    // The next reading, in the order of the file; false at the end. A run
    // with a group above 65535 is passed over: no key made it, and it is
    // as much a digit text as a run of 19 digits is. password receives the
    // password of a text, and is emptied otherwise.
    bool next(run_reading& out, secret_buffer& password);

private:
    std::string_view text_;
    const key_ring& keys_;
    std::vector<digit_run> runs_;
    std::vector<broken_text> broken_;
    std::size_t next_run_ = 0, next_broken_ = 0;
    split_finder splits_;
    bool held_ = false;  // a run's reading waits behind the split named before it
    run_reading pending_;
};
