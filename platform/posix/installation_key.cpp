// SPDX-License-Identifier: MIT
#include "../installation_key.h"

#include "key_file_place.h"
#include "running_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

std::string running_program_path() {
    std::array<char, 4096> path;
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    return std::string(path.data(), static_cast<std::size_t>(n));
}

std::string installation_key_file() {
#ifdef PWCODE_FIXED_KEY_FILE
    return PWCODE_FIXED_KEY_FILE;
#else
    // A program replaced while it runs reads as "PATH (deleted)": only the
    // directories matter, and they are still right.
    return key_file_beside(running_program_path());
#endif
}

std::string other_installation_key_file(const std::string& own) {
    std::string system = key_file_beside("");
    struct stat st {};
    if (own == system || ::stat(system.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return system;
}
