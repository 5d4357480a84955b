// SPDX-License-Identifier: MIT
// A byte buffer for passwords, key texts and digit texts that is wiped
// before its memory goes back to the allocator.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "wipe.h"

class secret_buffer {
public:
    secret_buffer() = default;
    explicit secret_buffer(std::size_t size) : bytes_(size) {}
    secret_buffer(const secret_buffer&) = delete;
    secret_buffer& operator=(const secret_buffer&) = delete;
    secret_buffer(secret_buffer&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    secret_buffer& operator=(secret_buffer&& other) noexcept {
        clear();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    ~secret_buffer() { clear(); }

    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

    // Growing would copy the old bytes and free them unwiped, so the buffer
    // only grows by moving into a fresh allocation it wipes itself.
    void resize(std::size_t size) {
        if (size <= bytes_.capacity()) {
            if (size < bytes_.size()) wipe(bytes_.data() + size, bytes_.size() - size);
            bytes_.resize(size);
            return;
        }
        std::vector<char> bigger;
        bigger.reserve(size > 2 * bytes_.capacity() ? size : 2 * bytes_.capacity());
        bigger.assign(bytes_.begin(), bytes_.end());
        bigger.resize(size);
        clear();
        bytes_ = std::move(bigger);
    }
    void append(std::string_view more) {
        std::size_t old = size();
        resize(old + more.size());
        for (std::size_t i = 0; i < more.size(); ++i) bytes_[old + i] = more[i];
    }
    void clear() {
        wipe(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }

private:
    std::vector<char> bytes_;
};
