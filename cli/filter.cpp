#include "filter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "report.h"
#include "status.h"

namespace {

// Records handed to convert_batch at once.
constexpr std::size_t max_batch = 4096;

// The records of a batch that pass the size (and for passwords, zero byte)
// checks, counted from the first; reason says why the next one does not.
std::size_t acceptable(filter_kind kind, std::span<const record_view> records, std::string& reason) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const record_view& r = records[i];
        if (kind == filter_kind::encode) {
            reason = password_refusal({r.data, r.size});
            if (!reason.empty()) return i;
        } else if (r.size > max_digit_text_length) {
            reason = too_long_reason(false);
            return i;
        }
    }
    return records.size();
}

// Appends the digit texts of the passwords, each with the terminator.
void encode_records(const codec_key& key, std::span<const record_view> passwords, char terminator,
                    secret_buffer& out) {
    std::size_t size = 0;
    for (const record_view& p : passwords) size += digit_text_length(p.size) + 1;
    std::size_t old = out.size();
    out.resize(old + size);
    encode_texts(passwords.data(), passwords.size(), terminator, out.data() + old, key);
}

// Appends the passwords of the digit texts, each with the terminator, up to
// the first that cannot be decoded; returns how many. refusal: why that one
// could not.
std::size_t decode_records(const codec_key& key, std::span<const record_view> texts, char terminator,
                           secret_buffer& out, std::vector<std::size_t>* lengths, std::string& reason,
                           decode_status* refusal = nullptr) {
    std::size_t size = 0;
    for (const record_view& t : texts) size += t.size / 5 + 1;
    std::size_t old = out.size();
    out.resize(old + size);
    if (lengths != nullptr) lengths->resize(texts.size());
    texts_decoded d = decode_texts(texts.data(), texts.size(), terminator, out.data() + old,
                                   lengths != nullptr ? lengths->data() : nullptr, key);
    out.resize(old + d.written);
    if (refusal != nullptr) *refusal = d.refusal.status;
    if (d.converted < texts.size())
        reason = d.refusal.status != decode_status::ok
                     ? describe_refusal(d.refusal)
                     : "the password holds a line end, which --lines cannot write; use -z";
    return d.converted;
}

std::string record_name(bool zero_terminated, std::size_t number) {
    return (zero_terminated ? "record " : "line ") + std::to_string(number);
}

bool decodes_under(const codec_key& key, record_view text) {
    return decode_text(text.data, text.size, nullptr, 0, key).status == decode_status::ok;
}

// The rule of lines, for every line alike: one carriage return at the end
// of a line is dropped, whether a line feed followed it or the input ended
// there (a CR LF whose LF was lost). Records ended by NUL keep every byte.
record_view record_of(const char* data, std::size_t size, bool zero_terminated) {
    if (!zero_terminated && size > 0 && data[size - 1] == '\r') --size;
    return {data, size};
}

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
    // The whole batch goes through the codec at once: one cipher call for
    // the words of many records.
    batch_outcome outcome;
    const char terminator = converter.zero_terminated ? '\0' : '\n';
    std::string size_reason;
    std::span<const record_view> good = records.first(acceptable(converter.kind, records, size_reason));
    switch (converter.kind) {
    case filter_kind::encode:
        encode_records(converter.key, good, terminator, out);
        outcome.converted = good.size();
        break;
    case filter_kind::decode:
        outcome.converted = decode_records(converter.key, good, terminator, out, nullptr, outcome.reason);
        break;
    case filter_kind::rekey: {
        // The passwords, each ended by a zero byte, which none holds.
        decode_status refusal = decode_status::ok;
        outcome.converted = decode_records(converter.key, good, '\0', converter.scratch, &converter.lengths,
                                           outcome.reason, &refusal);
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
        encode_records(*converter.new_key, converter.passwords, terminator, out);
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
    const bool encoding = settings.kind == filter_kind::encode;
    // The longest record, without its terminator: a line may hold one
    // carriage return more. A record still unfinished past it is refused
    // before another byte is read, so the input buffer never holds more.
    const std::size_t limit = (encoding ? max_password_length : max_digit_text_length) + 1;

    record_converter converter(settings.kind, zero, key, new_key);
    secret_buffer in(block);
    secret_buffer out;
    std::vector<record_view> batch;
    batch.reserve(max_batch);
    std::size_t filled = 0;    // bytes of in that hold input
    std::size_t searched = 0;  // bytes at the front of in known to hold no terminator
    std::size_t done = 0;      // records converted so far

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
            bool unterminated = false;  // the batch ends with the input's last record, which has no terminator
            while (batch.size() < max_batch && pos < filled) {
                // Each byte is searched once, however many reads a long
                // record takes.
                std::size_t from = pos == 0 ? searched : pos;
                const void* end = std::memchr(in.data() + from, terminator, filled - from);
                if (end == nullptr) break;
                std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - (in.data() + pos));
                batch.push_back(record_of(in.data() + pos, length, zero));
                pos += length + 1;
            }
            // A last record without a terminator counts; a line ending in a
            // carriage return has the first half of its line end.
            if (eof && batch.size() < max_batch && pos < filled) {
                unterminated = zero || in.data()[filled - 1] != '\r';
                batch.push_back(record_of(in.data() + pos, filled - pos, zero));
                pos = filled;
            }
            if (batch.empty()) break;
            batch_outcome outcome = convert_batch(converter, batch, out);
            if (outcome.converted < batch.size())
                return stop(record_name(zero, done + outcome.converted + 1) + ": " + outcome.reason,
                            exit_undecodable);
            // Without a terminator in, none out.
            if (unterminated) out.resize(out.size() - 1);
            done += batch.size();
            start = pos;
            if (out.size() >= block) {
                if (!sink.write({out.data(), out.size()})) return stop(sink.error(), exit_io);
                if (out.size() > 2 * block)
                    out = secret_buffer();  // a long record's output: let its memory go
                else
                    out.resize(0);
            }
        }

        // What is left is one unfinished record, searched to its end.
        std::size_t left = filled - start;
        if (left > limit) return stop(record_name(zero, done + 1) + ": " + too_long_reason(encoding), exit_undecodable);
        if (in.size() > block && left < block) {
            // A long record is done: back to a buffer of one block.
            secret_buffer fresh(block);
            std::memcpy(fresh.data(), in.data() + start, left);
            in = std::move(fresh);
        } else if (start > 0) {
            std::memmove(in.data(), in.data() + start, left);
        } else if (left == in.size()) {
            // One record fills the whole buffer: grow for it alone, to at
            // most one byte past the limit. A fresh buffer of the exact size,
            // since growing in place would reserve twice the old one.
            std::size_t bigger = in.size() < (limit + 1) / 2 ? 2 * in.size() : limit + 1;
            secret_buffer fresh(bigger);
            std::memcpy(fresh.data(), in.data(), left);
            in = std::move(fresh);
        }
        filled = left;
        searched = left;
    }
    if (!out.view().empty() && !sink.write({out.data(), out.size()})) return stop(sink.error(), exit_io);
    if (!sink.commit()) {
        report(sink.error());
        return exit_io;
    }
    return exit_ok;
}
