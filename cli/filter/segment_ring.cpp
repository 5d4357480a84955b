// SPDX-License-Identifier: MIT
#include "segment_ring.h"

namespace {

// Waits a little for ready() before going to sleep: waking a sleeping
// thread costs more than the few microseconds a segment usually takes to
// come (a system call on each side, and on a virtual machine an interrupt
// between processors).
template <class Ready>
bool spin(Ready ready) {
    for (int i = 0; i < (1 << 12); ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return ready();
}

}  // namespace

void segment_ring::publish(std::size_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done(n) = false;
        published_ = n + 1;
    }
    ready_.notify_one();
}

void segment_ring::wait_converted(std::size_t n, segment_converter& c) {
    std::atomic<bool>& finished = done(n);
    if (spin([&] { return finished.load(std::memory_order_acquire); })) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished) {
        if (claimed_ < published_) {
            convert_next(lock, c);
            continue;
        }
        converted_.wait(lock);
    }
}

void segment_ring::serve(segment_converter& c) {
    auto ready = [&] { return closing_ || claimed_ < published_; };
    for (;;) {
        spin(ready);
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, ready);
        if (closing_) return;
        convert_next(lock, c);
    }
}

void segment_ring::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
}

void segment_ring::convert_next(std::unique_lock<std::mutex>& lock, segment_converter& c) {
    std::size_t n = claimed_++;
    lock.unlock();
    convert_segment(c, slot(n));
    lock.lock();
    done(n) = true;
    converted_.notify_one();
}

// Converting threads for a run: a few, and none on a single core.
std::size_t helper_count(const filter_settings& settings) {
    std::size_t cores = settings.threads > 0 ? settings.threads : std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : cores - 1 < 3 ? cores - 1 : 3;
}
