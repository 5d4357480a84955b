// SPDX-License-Identifier: MIT
#include "filter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <memory>
#include <system_error>
#include <thread>

#include "../../platform/helper_thread.h"
#include "../../platform/pipe_size.h"
#include "../../platform/terminal.h"
#include "../common/report.h"
#include "../common/status.h"
#include "segment_reader.h"
#include "segment_ring.h"

namespace {

std::string record_name(bool zero_terminated, std::size_t number) {
    return (zero_terminated ? "record " : "line ") + std::to_string(number);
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
