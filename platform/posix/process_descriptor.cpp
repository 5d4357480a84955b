// SPDX-License-Identifier: MIT
#include "process_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace {

// The number after a prefix: decimal as the kernel writes it, no sign and
// no leading zero; -1 past any descriptor.
std::optional<int> descriptor_number(std::string_view digits) {
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    int fd = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (end != digits.data() + digits.size()) return std::nullopt;
    return error == std::errc() ? fd : -1;
}

}  // namespace

std::optional<int> named_descriptor(std::string_view path) {
    constexpr std::array<std::pair<std::string_view, int>, 4> streams{{{"-", STDOUT_FILENO},
                                                                       {"/dev/stdin", STDIN_FILENO},
                                                                       {"/dev/stdout", STDOUT_FILENO},
                                                                       {"/dev/stderr", STDERR_FILENO}}};
    for (const auto& [name, fd] : streams)
        if (path == name) return fd;
    for (std::string_view directory : {"/dev/fd/", "/proc/self/fd/"})
        if (path.starts_with(directory)) return descriptor_number(path.substr(directory.size()));
    return std::nullopt;
}

std::string descriptor_refusal(int fd) {
    // A standard stream closed at start holds the null device now, where
    // output would be lost without a word. prepare_process opens it
    // close-on-exec, like every descriptor pwcode opens for itself, and no
    // descriptor pwcode was given can be: exec would have closed it.
    int held = fd < 0 ? -1 : ::fcntl(fd, F_GETFD);
    if (held < 0 || (held & FD_CLOEXEC) != 0) return "it was closed when pwcode started";
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::strerror(errno);
    if ((flags & O_ACCMODE) == O_RDONLY) return "it is open for reading only";
    return {};
}
