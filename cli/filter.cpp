#include "filter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "report.h"
#include "status.h"

namespace {

// Records handed out by the reader at once.
constexpr std::size_t max_batch = 4096;

constexpr std::size_t no_zero_known = SIZE_MAX;

// The records of a batch that pass the size (and for passwords, zero byte)
// checks, counted from the first; reason says why the next one does not.
// first_zero: the first record that holds a zero byte, when the reader has
// found out already (the size of the batch for none); else every password
// is searched.
std::size_t acceptable(filter_kind kind, std::span<const record_view> records, std::size_t first_zero,
                       std::string& reason) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const record_view& r = records[i];
        if (kind == filter_kind::encode) {
            if (r.size > max_password_length) {
                reason = too_long_reason(true);
                return i;
            }
            if (first_zero == no_zero_known ? std::memchr(r.data, '\0', r.size) != nullptr : i == first_zero) {
                reason = password_refusal({r.data, r.size});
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
    case filter_kind::encode:
        return digit_text_length(r.size) + 1;
    case filter_kind::decode:
        return r.size / 5 + 1;
    case filter_kind::rekey:
        return digit_text_length(r.size / 5) + 1;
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
decoded decode_records(const codec_key& key, std::span<const record_view> texts, char terminator, char* out,
                       std::vector<std::size_t>* lengths, std::string& reason,
                       decode_status* refusal = nullptr) {
    if (lengths != nullptr) lengths->resize(texts.size());
    texts_decoded d = decode_texts(texts.data(), texts.size(), terminator, out,
                                   lengths != nullptr ? lengths->data() : nullptr, key);
    if (refusal != nullptr) *refusal = d.refusal.status;
    if (d.converted < texts.size())
        reason = d.refusal.status != decode_status::ok
                     ? describe_refusal(d.refusal)
                     : "the password holds a line end, which --lines cannot write; use -z";
    return {d.converted, d.written};
}

std::string record_name(bool zero_terminated, std::size_t number) {
    return (zero_terminated ? "record " : "line ") + std::to_string(number);
}

bool decodes_under(const codec_key& key, record_view text) {
    return decode_text(text.data, text.size, nullptr, 0, key).status == decode_status::ok;
}

struct converted {
    batch_outcome outcome;
    std::size_t written = 0;
};

// convert_batch into out, which holds results_bound bytes.
converted convert_into(record_converter& converter, std::span<const record_view> records, std::size_t first_zero,
                       char* out) {
    // The whole batch goes through the codec at once: one cipher call for
    // the words of many records.
    converted c;
    batch_outcome& outcome = c.outcome;
    const char terminator = converter.zero_terminated ? '\0' : '\n';
    std::string size_reason;
    std::span<const record_view> good = records.first(acceptable(converter.kind, records, first_zero, size_reason));
    switch (converter.kind) {
    case filter_kind::encode:
        c.written = encode_texts(good.data(), good.size(), terminator, out, converter.key);
        outcome.converted = good.size();
        break;
    case filter_kind::decode: {
        decoded d = decode_records(converter.key, good, terminator, out, nullptr, outcome.reason);
        outcome.converted = d.converted;
        c.written = d.written;
        break;
    }
    case filter_kind::rekey: {
        // The passwords, each ended by a zero byte, which none holds.
        std::size_t room = 0;
        for (const record_view& t : good) room += t.size / 5 + 1;
        make_room(converter.scratch, room);
        decode_status refusal = decode_status::ok;
        decoded d = decode_records(converter.key, good, '\0', converter.scratch.data(), &converter.lengths,
                                   outcome.reason, &refusal);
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
        c.written = encode_texts(converter.passwords.data(), converter.passwords.size(), terminator, out,
                                 *converter.new_key);
        break;
    }
    }
    if (outcome.converted == good.size() && good.size() < records.size()) outcome.reason = size_reason;
    return c;
}

// The results waiting to be written: one buffer, filled from its start and
// written when the next results would not fit. Not cleared between uses.
struct pending_output {
    block_buffer bytes;
    std::size_t used = 0;
    std::size_t usual;  // the size it goes back to after a long record

    explicit pending_output(std::size_t size) : bytes(size), usual(size) {}
    char* end() { return bytes.data() + used; }
    std::size_t room() const { return bytes.size() - used; }
    void wrote(std::size_t n) {
        used += n;
        bytes.note_used(used);
    }
    bool flush(stream_output& sink) {
        if (used > 0 && !sink.write({bytes.data(), used})) return false;
        used = 0;
        // A long record's results: let their memory go.
        if (bytes.size() > 2 * usual) bytes = block_buffer(usual);
        return true;
    }
    // Room for size more bytes, in a larger buffer if need be (empty).
    void make_room(std::size_t size) {
        if (room() < size) ::make_room(bytes, size);
    }
};

}  // namespace

std::string too_long_reason(bool password) {
    return password ? "the password is longer than " + std::to_string(max_password_length) + " bytes"
                    : "the digit text is longer than " + std::to_string(max_digit_text_length) + " bytes";
}

std::string password_refusal(std::string_view password) {
    if (password.size() > max_password_length) return too_long_reason(true);
    if (password.find('\0') != std::string_view::npos) return "the password holds a zero byte, which cannot be encoded";
    return {};
}

record_converter::record_converter(filter_kind kind_, bool zero_terminated_, const key_text& key_,
                                   const key_text* new_key)
    : kind(kind_), zero_terminated(zero_terminated_), key(key_.c_str()) {
    if (kind == filter_kind::rekey) this->new_key.emplace(new_key->c_str());
}

batch_outcome convert_batch(record_converter& converter, std::span<const record_view> records,
                            secret_buffer& out) {
    std::size_t old = out.size();
    out.resize(old + results_bound(converter.kind, records));
    converted c = convert_into(converter, records, no_zero_known, out.data() + old);
    out.resize(old + c.written);
    return c.outcome;
}

int run_filter(const filter_settings& settings, const key_text& key, const key_text* new_key, int input_fd,
               stream_output& sink) {
    const bool zero = settings.zero_terminated;
    const std::size_t block = settings.block_size > 0 ? settings.block_size : 1;
    const bool encoding = settings.kind == filter_kind::encode;
    record_reader_settings reading;
    reading.zero_terminated = zero;
    // The longest record, without its terminator: a line may hold one
    // carriage return more.
    reading.limit = (encoding ? max_password_length : max_digit_text_length) + 1;
    reading.note_zero_bytes = encoding;
    reading.block_size = block;
    reading.max_batch = max_batch;
    record_reader reader(input_fd, reading);

    record_converter converter(settings.kind, zero, key, new_key);
    pending_output out(block);
    std::size_t done = 0;  // records converted so far

    // On failure the results before the refused record still go to a
    // stream that cannot be replaced; a file is left as it was.
    auto stop = [&](const std::string& message, int status) {
        if (status == exit_undecodable) sink.write({out.bytes.data(), out.used});
        sink.abandon();
        report(message);
        return status;
    };

    for (;;) {
        read_status status = reader.next();
        if (status == read_status::failed)
            return stop(std::string("cannot read standard input: ") + std::strerror(reader.error()), exit_io);
        if (status == read_status::too_long)
            return stop(record_name(zero, done + 1) + ": " + too_long_reason(encoding), exit_undecodable);
        std::span<const record_view> batch = reader.batch();
        if (batch.empty()) break;
        std::size_t first_zero = reader.first_with_zero();
        // Converted in pieces whose results fit the output buffer.
        for (std::size_t at = 0; at < batch.size();) {
            std::size_t room = out.room(), size = 0, end = at;
            for (; end < batch.size(); ++end) {
                std::size_t more = result_bound(settings.kind, batch[end]);
                if (size + more > room) break;
                size += more;
            }
            if (end == at) {
                // Not even the next record's results fit: write what is
                // there, then make room for that record alone.
                if (!out.flush(sink)) return stop(sink.error(), exit_io);
                size = result_bound(settings.kind, batch[at]);
                out.make_room(size);
                end = at + 1;
            }
            std::span<const record_view> piece(batch.data() + at, end - at);
            std::size_t zero_in_piece = first_zero < at ? 0 : first_zero - at;
            converted c = convert_into(converter, piece, zero_in_piece, out.end());
            out.wrote(c.written);
            if (c.outcome.converted < piece.size())
                return stop(record_name(zero, done + c.outcome.converted + 1) + ": " + c.outcome.reason,
                            exit_undecodable);
            done += piece.size();
            at = end;
        }
        // Without a terminator in, none out.
        if (reader.unterminated()) out.used -= 1;
    }
    if (!out.flush(sink)) return stop(sink.error(), exit_io);
    if (!sink.commit()) {
        report(sink.error());
        return exit_io;
    }
    return exit_ok;
}
