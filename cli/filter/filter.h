// SPDX-License-Identifier: MIT
// The filters: encode --lines, decode --lines, rekey (and -z for each).
//
// The record loop: the input is read in segments of whole records
// (segment_reader.h), each segment cut into batches by a record_reader and
// converted a batch at a time into its own output buffer
// (batch_conversion.h), and the results written in input order. On more
// than one core a few helper threads convert segments while the calling
// thread reads the next ones and writes the results (segment_ring.h); a
// small input, a terminal or a single core is converted on
// the calling thread alone. Memory stays flat however long the input: a
// few segments are in flight at a time. The key tables are expanded once
// per run and shared by the threads, which only read them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../../base/secret_buffer.h"
#include "../../codec/codec.h"
#include "../../codec/key_ring.h"
#include "../../keys/key_setting.h"
#include "../../platform/stream_output.h"
#include "block_buffer.h"
#include "record_reader.h"

enum class filter_kind { encode, decode, rekey };

// Why a value or record longer than its limit is refused: password, or
// digit text.
std::string too_long_reason(bool password);

// Why a password cannot be encoded (too long, or holding a zero byte);
// empty when it can.
std::string password_refusal(std::string_view password);

struct filter_settings {
    filter_kind kind = filter_kind::encode;
    bool zero_terminated = false;
    // The results of a segment of input stay near this size (the segments
    // are half of it, an eighth for encode): large enough to keep system
    // calls and hand-overs between threads rare, small enough that the
    // segments in flight stay in the cache while they are read, cut and
    // converted.
    std::size_t block_size = std::size_t(1) << 18;
    // Threads to use, the calling one included: 0 chooses by the number of
    // cores (at most 4); 1 keeps to the calling thread.
    std::size_t threads = 0;
    // The keys, as a refusal names them: "the key from PWCODE_KEY".
    std::string keys_named = "this key";
};

// Runs a filter from input_fd to sink (already opened) until the end of the
// input, and commits sink if every record was converted. Each result ends
// with the terminator, but for a last record that had none. A record longer
// than its limit is refused once a buffer grown to the limit is full of it,
// before the rest of it is read. A failure is reported as one line ("pwcode: line N: ..." for a record) and its exit
// status returned; on standard output the results of the records before a
// refused one have been written, a file is left as it was.
// keys: encode uses the current one, decode and rekey try each in order.
// new_key: the new key for rekey, else unused.
int run_filter(const filter_settings& settings, const key_ring& keys, const key_text* new_key, int input_fd,
               stream_output& sink);
