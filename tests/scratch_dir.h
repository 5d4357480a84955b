// SPDX-License-Identifier: MIT
// A temporary directory for a test, removed with everything in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

struct scratch_dir {
    std::filesystem::path path;
    scratch_dir() : scratch_dir(std::filesystem::temp_directory_path()) {}

    // For a test that runs the program as another user, who must reach
    // it: under /tmp, which every user may enter (TMPDIR may be private to
    // this one), and searchable by all whatever the umask.
    struct reachable_by_all_t {};
    static constexpr reachable_by_all_t reachable_by_all{};
    explicit scratch_dir(reachable_by_all_t) : scratch_dir("/tmp") {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }

    // A name that exists already, perhaps placed there by someone else, is
    // never taken over.
    explicit scratch_dir(const std::filesystem::path& parent) {
        std::random_device rd;
        do path = parent / ("pwcode-test-" + std::to_string(rd()) + std::to_string(rd()));
        while (!std::filesystem::create_directory(path));
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }

    static void write(const std::string& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }
    // A key file, readable and writable by its owner only: pwcode refuses
    // one that others may read or write.
    static void write_key(const std::string& file, const std::string& content) {
        write(file, content);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path)) ++n;
        return n;
    }
};
