// SPDX-License-Identifier: MIT
#include "batch_conversion.h"

#include <span>
#include <string>
#include <utility>

#include "../common/report.h"
#include "../common/status.h"

namespace {

// Records handed out by the reader at once.
constexpr std::size_t max_batch = 4096;

// A password that would not read back as the one line: encode --lines
// refuses the line it came from, decode --lines the digit text it has.
constexpr const char* line_end_refusal = "the password holds a line end, which --lines cannot write; use -z";

// The records of a batch that pass the size (and for passwords, zero byte
// and line end) checks, counted from the first; reason says why the next
// one does not. first_zero: the first record that holds a zero byte, as
// the reader found it (the size of the batch for none).
std::size_t acceptable(filter_kind kind, std::span<const record_view> records, std::size_t first_zero, char terminator,
                       std::string& reason) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const record_view& r = records[i];
        if (kind == filter_kind::encode) {
            // The reader found the zero bytes already: the password rule
            // itself runs only on a record that may break it.
            if (r.size > max_password_length || i == first_zero) {
                reason = password_refusal({r.data, r.size});
                return i;
            }
            if (!record_carries(r.data, r.size, terminator)) {
                reason = line_end_refusal;
                return i;
            }
        } else if (r.size > max_digit_text_length) {
            reason = too_long_reason(false);
            return i;
        }
    }
    return records.size();
}

// The most bytes a record's result takes, its terminator included.
std::size_t result_bound(filter_kind kind, const record_view& r) {
    switch (kind) {
    case filter_kind::encode: return digit_text_length(r.size) + 1;
    case filter_kind::decode: return r.size / word_digits + 1;
    case filter_kind::rekey: return digit_text_length(r.size / word_digits) + 1;
    }
    return 0;
}

std::size_t results_bound(filter_kind kind, std::span<const record_view> records) {
    std::size_t size = 0;
    for (const record_view& r : records) size += result_bound(kind, r);
    return size;
}

// Makes buffer hold at least size bytes; keeps none of what it held.
void make_room(block_buffer& buffer, std::size_t size) {
    if (buffer.size() < size) buffer = block_buffer(size > 2 * buffer.size() ? size : 2 * buffer.size());
}

struct decoded {
    std::size_t converted = 0;
    std::size_t written = 0;
};

// Writes the passwords of the digit texts to out, each with the
// terminator, up to the first that cannot be decoded. refusal: why that one
// could not.
decoded decode_records(const record_converter& converter, std::span<const record_view> texts, char terminator,
                       char* out, std::vector<std::size_t>* lengths, std::string& reason,
                       decode_status* refusal = nullptr) {
    if (lengths != nullptr) lengths->resize(texts.size());
    texts_decoded d = decode_texts(texts.data(), texts.size(), terminator, out,
                                   lengths != nullptr ? lengths->data() : nullptr, converter.keys);
    if (refusal != nullptr) *refusal = d.refusal.status;
    if (d.converted < texts.size())
        reason = d.refusal.status != decode_status::ok ? describe_refusal(d.refusal, converter.keys_named)
                                                       : line_end_refusal;
    return {d.converted, d.written};
}

bool decodes_under(const codec_key& key, record_view text) {
    return decode_text(text.data, text.size, nullptr, 0, key).status == decode_status::ok;
}

struct converted {
    batch_outcome outcome;
    std::size_t written = 0;
};

// Converts the records in order into out, which holds results_bound bytes:
// each result and the record terminator. Stops at the first record that
// cannot be converted; the reason never holds any of its content.
converted convert_into(record_converter& converter, std::span<const record_view> records, std::size_t first_zero,
                       char* out) {
    // The whole batch goes through the codec at once: one cipher call for
    // the words of many records.
    converted c;
    batch_outcome& outcome = c.outcome;
    const char terminator = converter.zero_terminated ? '\0' : '\n';
    std::string check_reason;
    std::span<const record_view> good =
        records.first(acceptable(converter.kind, records, first_zero, terminator, check_reason));
    switch (converter.kind) {
    case filter_kind::encode:
        c.written = encode_texts(good.data(), good.size(), terminator, out, converter.keys.current());
        outcome.converted = good.size();
        break;
    case filter_kind::decode: {
        decoded d = decode_records(converter, good, terminator, out, nullptr, outcome.reason);
        outcome.converted = d.converted;
        c.written = d.written;
        break;
    }
    case filter_kind::rekey: {
        // The passwords, each ended by a zero byte, which none holds.
        std::size_t room = 0;
        for (const record_view& t : good) room += t.size / word_digits + 1;
        make_room(converter.scratch, room);
        decode_status refusal = decode_status::ok;
        decoded d = decode_records(converter, good, '\0', converter.scratch.data(), &converter.lengths, outcome.reason,
                                   &refusal);
        converter.scratch.note_used(d.written);
        outcome.converted = d.converted;
        // A file rekeyed already, given again: worth saying, since the
        // message alone would suggest a damaged file.
        if (refusal == decode_status::wrong_key && decodes_under(*converter.new_key, good[outcome.converted]))
            outcome.reason += "; it decodes under the new key: the input looks already rekeyed";
        converter.passwords.clear();
        const char* p = converter.scratch.data();
        for (std::size_t i = 0; i < outcome.converted; ++i) {
            converter.passwords.push_back({p, converter.lengths[i]});
            p += converter.lengths[i] + 1;
        }
        c.written =
            encode_texts(converter.passwords.data(), converter.passwords.size(), terminator, out, *converter.new_key);
        break;
    }
    }
    if (outcome.converted == good.size() && good.size() < records.size()) outcome.reason = check_reason;
    return c;
}

// Makes buffer hold at least size bytes, keeping the first used.
void grow_keeping(block_buffer& buffer, std::size_t used, std::size_t size) {
    if (buffer.size() < size) buffer.reallocate(size > 2 * buffer.size() ? size : 2 * buffer.size(), used);
}

record_reader_settings reading_settings(const filter_settings& settings) {
    record_reader_settings r;
    r.zero_terminated = settings.zero_terminated;
    r.note_zero_bytes = settings.kind == filter_kind::encode;
    r.max_batch = max_batch;
    return r;
}

}  // namespace

record_converter::record_converter(filter_kind kind_, bool zero_terminated_, const key_ring& keys_,
                                   const key_text* new_key, std::string keys_named_)
    : kind(kind_), zero_terminated(zero_terminated_), keys(keys_), keys_named(std::move(keys_named_)) {
    if (kind == filter_kind::rekey) this->new_key.emplace(new_key->c_str());
}

segment_converter::segment_converter(const filter_settings& settings, const key_ring& keys, const key_text* new_key)
    : converter(settings.kind, settings.zero_terminated, keys, new_key, settings.keys_named),
      reader(std::span<const char>(), reading_settings(settings)) {}

// Converts the records of a segment, up to the first refused one.
void convert_segment(segment_converter& c, segment_work& w) {
    w.written = w.converted = 0;
    w.refused = false;
    c.reader.reset(w.input.records());
    for (;;) {
        c.reader.next();
        std::span<const record_view> batch = c.reader.batch();
        if (batch.empty()) break;
        grow_keeping(w.results, w.written, w.written + results_bound(c.converter.kind, batch));
        converted r = convert_into(c.converter, batch, c.reader.first_with_zero(), w.results.data() + w.written);
        w.written += r.written;
        w.results.note_used(w.written);
        w.converted += r.outcome.converted;
        if (r.outcome.converted < batch.size()) {
            w.refused = true;
            w.reason = std::move(r.outcome.reason);
            return;
        }
        // Without a terminator in, none out.
        if (c.reader.unterminated()) w.written -= 1;
    }
}
