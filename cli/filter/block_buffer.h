// SPDX-License-Identifier: MIT
// A large working buffer for records: not cleared when made, so that pages
// a short run never uses are never touched, and wiped when it goes, as far
// as it was used, since it may hold passwords.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "../../base/wipe.h"

class block_buffer {
public:
    block_buffer() = default;
    explicit block_buffer(std::size_t size) : bytes_(new char[size]), size_(size) {}
    block_buffer(block_buffer&& other) noexcept { swap(other); }
    block_buffer& operator=(block_buffer&& other) noexcept {
        block_buffer gone(std::move(*this));
        swap(other);
        return *this;
    }
    ~block_buffer() { wipe(bytes_.get(), used_); }

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // The first n bytes may hold something to wipe.
    void note_used(std::size_t n) { used_ = n > used_ ? n : used_; }
    // Moves to a fresh buffer of size bytes that holds the first used bytes
    // of this one; the old one is wiped as it goes.
    void reallocate(std::size_t size, std::size_t used) {
        block_buffer fresh(size);
        if (used > 0) std::memcpy(fresh.data(), data(), used);
        fresh.note_used(used);
        *this = std::move(fresh);
    }

private:
    void swap(block_buffer& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(used_, other.used_);
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};
