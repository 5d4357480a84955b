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

std::size_t encoded_length(std::size_t n) { return 20 * ((n + 3) / 4); }

// Appends the digit text of one password and the terminator.
bool encode_record(const record_converter& c, record_view r, secret_buffer& out, std::string& reason) {
    if (r.size > max_password_length) {
        reason = "the password is longer than " + std::to_string(max_password_length) + " bytes";
        return false;
    }
    if (std::memchr(r.data, '\0', r.size) != nullptr) {
        reason = "the password holds a zero byte, which cannot be encoded";
        return false;
    }
    std::size_t old = out.size();
    std::size_t digits = encoded_length(r.size);
    out.resize(old + digits + 1);
    encode_bytes(reinterpret_cast<const unsigned char*>(r.data), r.size, out.data() + old, c.enc);
    out.data()[old + digits] = c.zero_terminated ? '\0' : '\n';
    return true;
}

// Decodes one digit text into to[at...]; returns the password's length, or
// SIZE_MAX with a reason.
std::size_t decode_into(const subkey_table& dec, record_view r, secret_buffer& to, std::size_t at,
                        std::string& reason) {
    if (r.size > max_digit_text_length) {
        reason = "the digit text is longer than " + std::to_string(max_digit_text_length) + " characters";
        return SIZE_MAX;
    }
    to.resize(at + r.size / 5 + 1);
    decode_result result = decode_digits(r.data, r.size, to.data() + at, dec);
    if (result.status != decode_status::ok) {
        to.resize(at);
        reason = describe_refusal(result);
        return SIZE_MAX;
    }
    // The password ends where the zero words that filled its last block begin.
    return ::strnlen(to.data() + at, static_cast<std::size_t>(result.length));
}

bool decode_record(const record_converter& c, record_view r, secret_buffer& out, std::string& reason) {
    std::size_t old = out.size();
    std::size_t length = decode_into(c.dec, r, out, old, reason);
    if (length == SIZE_MAX) return false;
    const char* password = out.data() + old;
    if (!c.zero_terminated &&
        (std::memchr(password, '\n', length) != nullptr || (length > 0 && password[length - 1] == '\r'))) {
        out.resize(old);
        reason = "the password holds a line end, which --lines cannot write; use -z";
        return false;
    }
    out.resize(old + length + 1);
    out.data()[old + length] = c.zero_terminated ? '\0' : '\n';
    return true;
}

bool rekey_record(record_converter& c, record_view r, secret_buffer& out, std::string& reason) {
    std::size_t length = decode_into(c.dec, r, c.scratch, 0, reason);
    if (length == SIZE_MAX) return false;
    record_view password{c.scratch.data(), length};
    bool ok = encode_record(c, password, out, reason);
    c.scratch.resize(0);
    return ok;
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
    batch_outcome outcome;
    for (const record_view& r : records) {
        bool ok = false;
        switch (converter.kind) {
        case filter_kind::encode: ok = encode_record(converter, r, out, outcome.reason); break;
        case filter_kind::decode: ok = decode_record(converter, r, out, outcome.reason); break;
        case filter_kind::rekey: ok = rekey_record(converter, r, out, outcome.reason); break;
        }
        if (!ok) return outcome;
        ++outcome.converted;
    }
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
