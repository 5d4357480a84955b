#include "filter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "../../platform/helper_thread.h"
#include "../../platform/pipe_size.h"
#include "../../platform/terminal.h"
#include "../common/report.h"
#include "../common/status.h"
#include "segment_reader.h"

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
            if (r.size > max_password_length) {
                reason = too_long_reason(true);
                return i;
            }
            if (i == first_zero) {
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
    case filter_kind::decode: return r.size / 5 + 1;
    case filter_kind::rekey: return digit_text_length(r.size / 5) + 1;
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
        for (const record_view& t : good) room += t.size / 5 + 1;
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

// What one thread converts with: its own scratch and reader, the run's keys.
struct segment_converter {
    record_converter converter;
    record_reader reader;

    segment_converter(const filter_settings& settings, const key_ring& keys, const key_text* new_key)
        : converter(settings.kind, settings.zero_terminated, keys, new_key, settings.keys_named),
          reader(std::span<const char>(), reading_settings(settings)) {}

    static record_reader_settings reading_settings(const filter_settings& settings) {
        record_reader_settings r;
        r.zero_terminated = settings.zero_terminated;
        r.note_zero_bytes = settings.kind == filter_kind::encode;
        r.max_batch = max_batch;
        return r;
    }
};

// A segment of the input and what became of it.
struct segment_work {
    segment input;
    block_buffer results;
    std::size_t written = 0;    // bytes of results
    std::size_t converted = 0;  // records converted
    bool refused = false;       // the record after them was refused: reason says why
    std::string reason;
    std::atomic<bool> done = false;  // converted, as far as it goes
};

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

// Input segments in a ring: the main thread reads them in order and writes
// their results in order, helper threads convert them in between. The
// results reach the output in input order whatever thread made them.
class segment_ring {
public:
    explicit segment_ring(std::size_t size) : slots_(size) {}

    segment_work& slot(std::size_t n) { return slots_[n % slots_.size()]; }
    std::size_t size() const { return slots_.size(); }

    // Main thread: segment n is filled.
    void publish(std::size_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot(n).done = false;
            published_ = n + 1;
        }
        ready_.notify_one();
    }
    // Main thread: waits until segment n is converted, converting with c
    // what no helper has taken yet rather than sleep.
    void wait_converted(std::size_t n, segment_converter& c) {
        std::atomic<bool>& done = slot(n).done;
        if (spin([&] { return done.load(std::memory_order_acquire); })) return;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done) {
            if (claimed_ < published_) {
                convert_next(lock, c);
                continue;
            }
            converted_.wait(lock);
        }
    }
    bool is_converted(std::size_t n) { return slot(n).done.load(std::memory_order_acquire); }
    // Helper threads: converts segments as they come until close().
    void serve(segment_converter& c) {
        auto ready = [&] { return closing_ || claimed_ < published_; };
        for (;;) {
            spin(ready);
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, ready);
            if (closing_) return;
            convert_next(lock, c);
        }
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
    }

private:
    // Takes the next segment to convert; the lock is let go meanwhile.
    void convert_next(std::unique_lock<std::mutex>& lock, segment_converter& c) {
        segment_work& w = slot(claimed_++);
        lock.unlock();
        convert_segment(c, w);
        lock.lock();
        w.done = true;
        converted_.notify_one();
    }

    // Waits a little for ready() before going to sleep: waking a sleeping
    // thread costs more than the few microseconds a segment usually takes
    // to come (a system call on each side, and on a virtual machine an
    // interrupt between processors).
    template <class Ready>
    static bool spin(Ready ready) {
        for (int i = 0; i < (1 << 12); ++i) {
            if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return ready();
    }

    std::vector<segment_work> slots_;
    std::mutex mutex_;
    std::condition_variable ready_, converted_;
    // Changed under the mutex, read without it while spinning.
    std::atomic<std::size_t> published_ = 0, claimed_ = 0;
    std::atomic<bool> closing_ = false;
};

// The helper threads of a run, closed and joined however the run ends.
struct helpers {
    segment_ring& ring;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<segment_converter>> converters;
    ~helpers() {
        ring.close();
        for (std::thread& t : threads) t.join();
    }
};

// Converting threads for a run: a few, and none on a single core.
std::size_t helper_count(const filter_settings& settings) {
    std::size_t cores = settings.threads > 0 ? settings.threads : std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : cores - 1 < 3 ? cores - 1 : 3;
}

// Input bytes per segment: half a block, so that the segments in flight
// stay in the cache, but for encode, whose results take up to ten times the
// size of its input (five for 16-character passwords), an eighth of one.
// The results of decode and rekey are no larger than what they convert,
// but for texts refused at once.
std::size_t segment_size(const filter_settings& settings) {
    std::size_t block = settings.block_size > 0 ? settings.block_size : 1;
    std::size_t size = settings.kind == filter_kind::encode ? block / 8 : block / 2;
    return size > 0 ? size : 1;
}

}  // namespace

std::string too_long_reason(bool password) {
    return password ? "the password is longer than " + std::to_string(max_password_length) + " bytes"
                    : "the digit text is longer than " + std::to_string(max_digit_text_length) + " bytes";
}

std::string password_refusal(std::string_view password) {
    switch (password_fault_of(password.data(), password.size())) {
    case password_fault::none: return {};
    case password_fault::too_long: return too_long_reason(true);
    case password_fault::zero_byte: return "the password holds a zero byte, which cannot be encoded";
    }
    return {};
}

record_converter::record_converter(filter_kind kind_, bool zero_terminated_, const key_ring& keys_,
                                   const key_text* new_key, std::string keys_named_)
    : kind(kind_), zero_terminated(zero_terminated_), keys(keys_), keys_named(std::move(keys_named_)) {
    if (kind == filter_kind::rekey) this->new_key.emplace(new_key->c_str());
}

int run_filter(const filter_settings& settings, const key_ring& keys, const key_text* new_key, int input_fd,
               stream_output& sink) {
    const bool zero = settings.zero_terminated;
    const bool encoding = settings.kind == filter_kind::encode;
    enlarge_pipe(input_fd, filter_pipe_size);
    segment_settings reading;
    reading.zero_terminated = zero;
    // The longest record, without its terminator: a line may hold one
    // carriage return more.
    reading.limit = (encoding ? max_password_length : max_digit_text_length) + 1;
    reading.size = segment_size(settings);
    // Typed records are converted as they come, so that a refused one is
    // reported at once; on one thread.
    reading.eager = is_terminal(input_fd);
    std::size_t threads = reading.eager ? 0 : helper_count(settings);

    // Three segments more than helpers: one being read, one written, one
    // waiting for either.
    segment_ring ring(threads + 3);
    segment_converter own(settings, keys, new_key);
    std::size_t done = 0;  // records converted so far

    // On failure the results before the refused record still go to a
    // stream that cannot be replaced; a file is left as it was.
    auto stop = [&](const std::string& message, int status) {
        sink.abandon();
        report(message);
        return status;
    };
    // Writes the results of segment n; 0 to go on, else the run's status.
    auto finish = [&](std::size_t n) -> int {
        segment_work& w = ring.slot(n);
        if (w.refused) {
            if (w.written > 0) sink.write({w.results.data(), w.written});
            return stop(record_name(zero, done + w.converted + 1) + ": " + w.reason, exit_undecodable);
        }
        if (w.input.read_error != 0)
            return stop(std::string("cannot read standard input: ") + std::strerror(w.input.read_error), exit_io);
        if (w.written > 0 && !sink.write({w.results.data(), w.written})) return stop(sink.error(), exit_io);
        done += w.converted;
        if (w.input.too_long)
            return stop(record_name(zero, done + 1) + ": " + too_long_reason(encoding), exit_undecodable);
        // A long record's results: let their memory go.
        if (w.results.size() > 2 * settings.block_size) w.results = block_buffer();
        return 0;
    };

    // The first segment decides: an input that ends in it, or a single
    // core, is converted on this thread alone.
    fill_segment(input_fd, reading, nullptr, ring.slot(0).input);
    if (ring.slot(0).input.last || threads == 0) {
        for (std::size_t n = 0;; ++n) {
            if (n > 0) fill_segment(input_fd, reading, &ring.slot(n - 1).input, ring.slot(n).input);
            convert_segment(own, ring.slot(n));
            if (int status = finish(n); status != 0) return status;
            if (ring.slot(n).input.last) break;
        }
    } else {
        helpers team{ring, {}, {}};
        for (std::size_t i = 0; i < threads; ++i) {
            team.converters.push_back(std::make_unique<segment_converter>(settings, keys, new_key));
            segment_converter* c = team.converters.back().get();
            try {
                team.threads.push_back(start_helper([&ring, c] { ring.serve(*c); }));
            } catch (const std::system_error&) {
                // No more threads to be had: this one converts what the
                // others do not take, or everything.
                break;
            }
        }
        ring.publish(0);
        std::size_t read = 1, written = 0;  // segments filled, and written
        bool ended = false;
        for (;;) {
            // Results go out as soon as they are there; meanwhile the next
            // segments are read, as far as the ring has room.
            while (written < read && (ended || read == written + ring.size() || ring.is_converted(written))) {
                ring.wait_converted(written, own);
                if (int status = finish(written); status != 0) return status;
                if (ring.slot(written++).input.last) ended = true;
            }
            if (ended && written == read) break;
            if (!ended && read < written + ring.size()) {
                fill_segment(input_fd, reading, &ring.slot(read - 1).input, ring.slot(read).input);
                ring.publish(read);
                if (ring.slot(read++).input.last) ended = true;
            }
        }
    }
    if (!sink.commit()) {
        report(sink.error());
        return exit_io;
    }
    return exit_ok;
}
