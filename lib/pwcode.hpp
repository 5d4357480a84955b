// SPDX-License-Identifier: MIT
// libpwcode for C++17 and later: header-only over the C interface.
//
//   pwcode::key key("Exampl3");    // or pwcode::key::load(), or load(path)
//   std::string digits = pwcode::encode("correct horse", key);
//   pwcode::secret password = pwcode::decode(digits, key);
//   connect(user, password.c_str());  // or password.view()
//
// The throwing forms throw pwcode::error, a std::system_error whose code
// belongs to pwcode::category() and which carries the position of a bad
// character or group. The forms taking a std::error_code& throw nothing
// of their own (only std::bad_alloc, for the output).
#ifndef PWCODE_HPP
#define PWCODE_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "pwcode.h"

namespace pwcode {

// The statuses of the C interface, as error codes.
enum class errc {
    key = PWCODE_E_KEY,
    buffer = PWCODE_E_BUFFER,
    zero_byte = PWCODE_E_ZERO_BYTE,
    too_long = PWCODE_E_TOO_LONG,
    character = PWCODE_E_CHARACTER,
    length = PWCODE_E_LENGTH,
    group = PWCODE_E_GROUP,
    wrong_key = PWCODE_E_WRONG_KEY,
    memory = PWCODE_E_MEMORY,
    file = PWCODE_E_FILE,
    not_private = PWCODE_E_NOT_PRIVATE,
    sealed = PWCODE_E_SEALED,
};

namespace detail {
class category_impl : public std::error_category {
public:
    const char* name() const noexcept override { return "pwcode"; }
    std::string message(int status) const override { return pwcode_strerror(status); }
};
}  // namespace detail

inline const std::error_category& category() noexcept {
    static const detail::category_impl instance;
    return instance;
}

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), category()}; }

// A refusal, with where it was found: the 1-based position of the first bad
// character or group, the number of digits for errc::length, else 0.
class error : public std::system_error {
public:
    explicit error(std::error_code code, std::size_t position = 0) : std::system_error(code), position_(position) {}
    std::size_t position() const noexcept { return position_; }

private:
    std::size_t position_;
};

// The key: 7 characters from 0x01 to 0x7F, or a ring of such keys loaded
// from a key file (the first encodes, each is tried in order to decode).
// Shared freely between threads; wiped when it goes.
class key {
public:
    // The installation's key setting, found as the pwcode command finds it
    // (PWCODE_KEY, PWCODE_KEY_FILE, the key file beside the library), or
    // with a path, that key file: pwcode_key_load. errc::file leaves errno
    // saying why.
    static key load(std::error_code& ec) noexcept { return load_from(nullptr, ec); }
    static key load(const std::string& path, std::error_code& ec) noexcept { return load_from(path.c_str(), ec); }
    static key load() {
        std::error_code ec;
        key k = load(ec);
        if (ec) throw error(ec);
        return k;
    }
    static key load(const std::string& path) {
        std::error_code ec;
        key k = load(path, ec);
        if (ec) throw error(ec);
        return k;
    }

    explicit key(std::string_view text) {
        std::error_code ec;
        *this = key(text, ec);
        if (ec) throw error(ec);
    }
    key(std::string_view text, std::error_code& ec) noexcept {
        int status = pwcode_key_new(text.data(), text.size(), &key_);
        ec = status == PWCODE_OK ? std::error_code() : std::error_code(status, category());
    }
    key(key&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    key& operator=(key&& other) noexcept {
        if (this != &other) {
            pwcode_key_free(key_);
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    key(const key&) = delete;
    key& operator=(const key&) = delete;
    ~key() { pwcode_key_free(key_); }

    // Null after a failed construction or a move.
    const pwcode_key* get() const noexcept { return key_; }
    explicit operator bool() const noexcept { return key_ != nullptr; }
    // The number of keys: 1 but for a ring; 0 when null.
    std::size_t size() const noexcept { return pwcode_key_count(key_); }

private:
    key() noexcept = default;
    static key load_from(const char* path, std::error_code& ec) noexcept {
        key k;
        int status = pwcode_key_load(path, &k.key_);
        ec = status == PWCODE_OK ? std::error_code() : std::error_code(status, category());
        return k;
    }

    pwcode_key* key_ = nullptr;
};

namespace detail {
struct secret_writer;
}  // namespace detail

// A decoded password, wiped when it goes or is moved over: the C interface
// wipes every buffer it used, and this keeps that promise for the copy it
// hands back. Not a std::string with a wiping allocator: a short string
// lives inside the string object itself, where no allocator sees it to
// wipe it. Move-only, so that no copy is made by accident;
// std::string(password) makes one on purpose. It reads as a
// std::string_view, implicitly, so that it goes wherever a view goes, and
// c_str() gives it zero-terminated for C functions (a password holds no
// zero byte).
class secret {
public:
    secret() noexcept = default;
    secret(secret&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    secret& operator=(secret&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    secret(const secret&) = delete;
    secret& operator=(const secret&) = delete;
    ~secret() { release(); }

    const char* data() const noexcept { return bytes_ != nullptr ? bytes_ : ""; }
    const char* c_str() const noexcept { return data(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    // Until 1.3, decode returned a std::string: callers that still take it
    // as one (std::string pw = pwcode::decode(...)) build, with a warning.
    // The copy is a plain std::string, which nothing wipes.
    [[deprecated(
        "pwcode::decode returns a pwcode::secret, which wipes itself: keep it (auto), or copy it on "
        "purpose with std::string(password)")]]
    operator std::string() const {  // NOLINT(google-explicit-constructor)
        return std::string(view());
    }

    friend bool operator==(const secret& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(std::string_view a, const secret& b) noexcept { return a == b.view(); }
    friend bool operator!=(const secret& a, std::string_view b) noexcept { return a.view() != b; }
    friend bool operator!=(std::string_view a, const secret& b) noexcept { return a != b.view(); }

private:
    friend struct detail::secret_writer;

    // Room for capacity bytes and a terminator, all zero.
    explicit secret(std::size_t capacity)
        : bytes_(capacity == 0 ? nullptr : new char[capacity + 1]()), capacity_(capacity) {}

    // Volatile stores: the compiler may not drop them as stores to memory
    // about to be freed.
    void release() noexcept {
        if (bytes_ == nullptr) return;
        volatile char* p = bytes_;
        for (std::size_t i = 0; i <= capacity_; ++i) p[i] = 0;
        delete[] bytes_;
        bytes_ = nullptr;
        size_ = capacity_ = 0;
    }

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

namespace detail {
// What decode fills a secret through.
struct secret_writer {
    static secret with_capacity(std::size_t capacity) { return secret(capacity); }
    static char* bytes(secret& s) noexcept { return s.bytes_; }
    static std::size_t capacity(const secret& s) noexcept { return s.capacity_; }
    static void set_size(secret& s, std::size_t size) noexcept {
        s.size_ = size;
        if (s.bytes_ != nullptr) s.bytes_[size] = '\0';
    }
};
}  // namespace detail

inline std::string encode(std::string_view password, const key& k, std::error_code& ec) {
    std::string digits(pwcode_encoded_length(password.size()), '\0');
    std::size_t written = 0;
    int status = pwcode_encode(k.get(), reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                               digits.data(), digits.size(), &written);
    if (status != PWCODE_OK) {
        ec = std::error_code(status, category());
        return {};
    }
    ec.clear();
    digits.resize(written);
    return digits;
}

// position, when not null, receives where a bad character or group is.
inline secret decode(std::string_view digits, const key& k, std::error_code& ec, std::size_t* position = nullptr) {
    using detail::secret_writer;
    secret password = secret_writer::with_capacity(pwcode_decoded_length_max(digits.size()));
    std::size_t written = 0, where = 0;
    int status = pwcode_decode(k.get(), digits.data(), digits.size(),
                               reinterpret_cast<unsigned char*>(secret_writer::bytes(password)),
                               secret_writer::capacity(password), &written, &where);
    if (position != nullptr) *position = where;
    if (status != PWCODE_OK) {
        ec = std::error_code(status, category());
        return {};
    }
    ec.clear();
    secret_writer::set_size(password, written);
    return password;
}

inline std::string encode(std::string_view password, const key& k) {
    std::error_code ec;
    std::string digits = encode(password, k, ec);
    if (ec) throw error(ec);
    return digits;
}

inline secret decode(std::string_view digits, const key& k) {
    std::error_code ec;
    std::size_t position = 0;
    secret password = decode(digits, k, ec, &position);
    if (ec) throw error(ec, position);
    return password;
}

}  // namespace pwcode

namespace std {
template <>
struct is_error_code_enum<pwcode::errc> : true_type {};
}  // namespace std

#endif
