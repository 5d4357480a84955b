// SPDX-License-Identifier: MIT
// The helper threads of a filter: input segments in a ring. The calling
// thread reads segments in order and writes their results in order, helper
// threads convert them in between (batch_conversion.h), and the calling
// thread converts too rather than wait. The results reach the output in
// input order whatever thread made them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch_conversion.h"
#include "filter.h"

class segment_ring {
public:
    explicit segment_ring(std::size_t size) : slots_(size) {}

    segment_work& slot(std::size_t n) { return slots_[n % slots_.size()].work; }
    std::size_t size() const { return slots_.size(); }

    // Main thread: segment n is filled.
    void publish(std::size_t n);
    // Main thread: waits until segment n is converted, converting with c
    // what no helper has taken yet rather than sleep.
    void wait_converted(std::size_t n, segment_converter& c);
    bool is_converted(std::size_t n) { return done(n).load(std::memory_order_acquire); }
    // Helper threads: converts segments as they come until close().
    void serve(segment_converter& c);
    void close();

private:
    struct ring_slot {
        segment_work work;
        std::atomic<bool> done = false;  // converted, as far as it goes
    };

    std::atomic<bool>& done(std::size_t n) { return slots_[n % slots_.size()].done; }
    // Takes the next segment to convert; the lock is let go meanwhile.
    void convert_next(std::unique_lock<std::mutex>& lock, segment_converter& c);

    std::vector<ring_slot> slots_;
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
std::size_t helper_count(const filter_settings& settings);
