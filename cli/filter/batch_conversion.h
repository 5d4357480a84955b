// SPDX-License-Identifier: MIT
// Converting the records of a filter's input, one segment (segment_reader.h)
// at a time on whichever thread takes it: the segment is cut into batches
// by a record_reader, each batch goes through the codec at once (one cipher
// call for the words of many records), and the results of the segment are
// gathered in its own buffer, up to the first record that cannot be
// converted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "../../codec/codec.h"
#include "../../codec/key_ring.h"
#include "block_buffer.h"
#include "filter.h"
#include "record_reader.h"
#include "segment_reader.h"

// What a run converts with.
struct record_converter {
    filter_kind kind;
    bool zero_terminated;                // records end with NUL, else with LF
    const key_ring& keys;                // encode: the current one; decode: each in order
    std::string keys_named;              // the keys, as a refusal names them
    std::optional<codec_key> new_key;    // rekey: the key the records are moved to
    block_buffer scratch;                // rekey: the decoded passwords of a batch
    std::vector<std::size_t> lengths;    // rekey: their lengths
    std::vector<record_view> passwords;  // rekey: where they are in scratch

    record_converter(filter_kind kind, bool zero_terminated, const key_ring& keys, const key_text* new_key,
                     std::string keys_named = "this key");
    record_converter(const record_converter&) = delete;
    record_converter& operator=(const record_converter&) = delete;
};

struct batch_outcome {
    std::size_t converted = 0;  // records converted, counted from the first
    std::string reason;         // if converted < the batch's size: why the next one was refused
};

// What one thread converts with: its own scratch and reader, the run's keys.
struct segment_converter {
    record_converter converter;
    record_reader reader;

    segment_converter(const filter_settings& settings, const key_ring& keys, const key_text* new_key);
};

// A segment of the input and what became of it.
struct segment_work {
    segment input;
    block_buffer results;
    std::size_t written = 0;    // bytes of results
    std::size_t converted = 0;  // records converted
    bool refused = false;       // the record after them was refused: reason says why
    std::string reason;
};

// Converts the records of a segment, up to the first refused one.
void convert_segment(segment_converter& c, segment_work& w);
