#include "filter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "report.h"
#include "run.h"

namespace {

// Records handed to convert_batch at once.
constexpr std::size_t max_batch = 4096;

// The records of a batch that pass the size (and for passwords, zero byte)
// checks, counted from the first; reason says why the next one does not.
std::size_t acceptable(filter_kind kind, std::span<const record_view> records, std::string& reason) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const record_view& r = records[i];
        if (kind == filter_kind::encode) {
            if (r.size > max_password_length) {
                reason = "the password is longer than " + std::to_string(max_password_length) + " bytes";
                return i;
            }
            if (std::memchr(r.data, '\0', r.size) != nullptr) {
                reason = "the password holds a zero byte, which cannot be encoded";
                return i;
            }
        } else if (r.size > max_digit_text_length) {
            reason = "the digit text is longer than " + std::to_string(max_digit_text_length) + " characters";
            return i;
        }
    }
    return records.size();
}

// Appends the digit texts of the passwords, each with the terminator.
void encode_records(const subkey_table& enc, std::span<const record_view> passwords, char terminator,
                    secret_buffer& out) {
    std::size_t size = 0;
    for (const record_view& p : passwords) size += digit_text_length(p.size) + 1;
    std::size_t old = out.size();
    out.resize(old + size);
    encode_texts(passwords.data(), passwords.size(), terminator, out.data() + old, enc);
}

// Appends the passwords of the digit texts, each with the terminator, up to
// the first that cannot be decoded; returns how many.
std::size_t decode_records(const subkey_table& dec, std::span<const record_view> texts, char terminator,
                           secret_buffer& out, std::vector<std::size_t>* lengths, std::string& reason) {
    std::size_t size = 0;
    for (const record_view& t : texts) size += t.size / 5 + 1;
    std::size_t old = out.size();
    out.resize(old + size);
    if (lengths != nullptr) lengths->resize(texts.size());
    texts_decoded d = decode_texts(texts.data(), texts.size(), terminator, out.data() + old,
                                   lengths != nullptr ? lengths->data() : nullptr, dec);
    out.resize(old + d.written);
    if (d.converted < texts.size())
        reason = d.refusal.status != decode_status::ok
                     ? describe_refusal(d.refusal)
                     : "the password holds a line end, which --lines cannot write; use -z";
    return d.converted;
}

std::string record_name(bool zero_terminated, std::size_t number) {
    return (zero_terminated ? "record " : "line ") + std::to_string(number);
}

}  // namespace

record_converter::record_converter(filter_kind kind_, bool zero_terminated_, const key_text& key,
                                   const key_text* new_key)
    : kind(kind_), zero_terminated(zero_terminated_) {
    idea_expand_key(key.c_str(), enc);
    if (kind != filter_kind::encode) idea_invert_key(enc, dec);
    if (kind == filter_kind::rekey) idea_expand_key(new_key->c_str(), enc);
}

record_converter::~record_converter() {
    wipe(enc.data(), sizeof enc);
    wipe(dec.data(), sizeof dec);
}

batch_outcome convert_batch(record_converter& converter, std::span<const record_view> records,
                            secret_buffer& out) {
    // The whole batch goes through the codec at once: one cipher call for
    // the words of many records.
    batch_outcome outcome;
    const char terminator = converter.zero_terminated ? '\0' : '\n';
    std::string size_reason;
    std::span<const record_view> good = records.first(acceptable(converter.kind, records, size_reason));
    switch (converter.kind) {
    case filter_kind::encode:
        encode_records(converter.enc, good, terminator, out);
        outcome.converted = good.size();
        break;
    case filter_kind::decode:
        outcome.converted = decode_records(converter.dec, good, terminator, out, nullptr, outcome.reason);
        break;
    case filter_kind::rekey: {
        // The passwords, each ended by a zero byte, which none holds.
        outcome.converted =
            decode_records(converter.dec, good, '\0', converter.scratch, &converter.lengths, outcome.reason);
        converter.passwords.clear();
        const char* p = converter.scratch.data();
        for (std::size_t i = 0; i < outcome.converted; ++i) {
            converter.passwords.push_back({p, converter.lengths[i]});
            p += converter.lengths[i] + 1;
        }
        encode_records(converter.enc, converter.passwords, terminator, out);
        converter.scratch.resize(0);
        break;
    }
    }
    if (outcome.converted == good.size() && good.size() < records.size()) outcome.reason = size_reason;
    return outcome;
}

int run_filter(const filter_settings& settings, const key_text& key, const key_text* new_key, int input_fd,
               stream_output& sink) {
    const bool zero = settings.zero_terminated;
    const char terminator = zero ? '\0' : '\n';
    const std::size_t block = settings.block_size > 0 ? settings.block_size : 1;
    // A record may be one byte longer than its limit: a carriage return.
    const std::size_t limit =
        (settings.kind == filter_kind::encode ? max_password_length : max_digit_text_length) + 1;

    record_converter converter(settings.kind, zero, key, new_key);
    secret_buffer in(block);
    secret_buffer out;
    std::vector<record_view> batch;
    batch.reserve(max_batch);
    std::size_t filled = 0;  // bytes of in that hold input
    std::size_t done = 0;    // records converted so far

    // On failure the results before the refused record still go to a
    // stream that cannot be replaced; a file is left as it was.
    auto stop = [&](const std::string& message, int status) {
        if (status == exit_undecodable) sink.write({out.data(), out.size()});
        sink.abandon();
        report(message);
        return status;
    };

    for (bool eof = false; !eof;) {
        ssize_t n = ::read(input_fd, in.data() + filled, in.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return stop(std::string("cannot read standard input: ") + std::strerror(errno), exit_io);
        }
        eof = n == 0;
        filled += static_cast<std::size_t>(n);

        std::size_t start = 0;  // first byte not yet cut into a record
        for (;;) {
            batch.clear();
            std::size_t pos = start;
            while (batch.size() < max_batch && pos < filled) {
                const void* end = std::memchr(in.data() + pos, terminator, filled - pos);
                if (end == nullptr) break;
                std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - (in.data() + pos));
                std::size_t size = length;
                if (!zero && size > 0 && in.data()[pos + size - 1] == '\r') --size;
                batch.push_back({in.data() + pos, size});
                pos += length + 1;
            }
            // A last record without a terminator counts.
            if (eof && batch.size() < max_batch && pos < filled) {
                batch.push_back({in.data() + pos, filled - pos});
                pos = filled;
            }
            if (batch.empty()) break;
            batch_outcome outcome = convert_batch(converter, batch, out);
            if (outcome.converted < batch.size())
                return stop(record_name(zero, done + outcome.converted + 1) + ": " + outcome.reason,
                            exit_undecodable);
            done += batch.size();
            start = pos;
            if (out.size() >= block) {
                if (!sink.write({out.data(), out.size()})) return stop(sink.error(), exit_io);
                if (out.size() > 4 * block)
                    out = secret_buffer();  // a long record's output: let its memory go
                else
                    out.resize(0);
            }
        }

        // Keep the unfinished record at the front of the buffer.
        std::size_t left = filled - start;
        if (left > limit)
            return stop(record_name(zero, done + 1) + ": " +
                            (settings.kind == filter_kind::encode
                                 ? "the password is longer than " + std::to_string(max_password_length) + " bytes"
                                 : "the digit text is longer than " + std::to_string(max_digit_text_length) +
                                       " characters"),
                        exit_undecodable);
        if (in.size() > block && left < block) {
            // A long record is done: back to a buffer of one block.
            secret_buffer fresh(block);
            std::memcpy(fresh.data(), in.data() + start, left);
            in = std::move(fresh);
        } else if (start > 0) {
            std::memmove(in.data(), in.data() + start, left);
        } else if (left == in.size()) {
            // One record fills the whole buffer: grow for it alone.
            std::size_t bigger = in.size() * 2 < limit + 1 ? in.size() * 2 : limit + 1;
            in.resize(bigger);
        }
        filled = left;
    }
    if (!out.view().empty() && !sink.write({out.data(), out.size()})) return stop(sink.error(), exit_io);
    if (!sink.commit()) {
        report(sink.error());
        return exit_io;
    }
    return exit_ok;
}
