// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#ifdef __GLIBC__
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <string_view>

#include "../installation_key.h"
#include "key_file_place.h"
#include "running_program.h"

#ifndef PWCODE_LIBDIR
#error "PWCODE_LIBDIR must be defined by the build"
#endif

namespace {

// Whether this code was linked into the program itself (the static
// library) rather than loaded from a shared library. For the program,
// dladdr names whatever argv[0] says, which its caller chooses: a
// set-user-ID program would read a key file of its caller's choosing.
bool in_the_program() {
#ifdef __GLIBC__
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&in_the_program), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
            0 ||
        map == nullptr)
        return true;
    // The program's own entry has no name; every shared object's is the
    // path the loader opened.
    return map->l_name == nullptr || map->l_name[0] == '\0';
#else
    return false;
#endif
}

#ifdef __GLIBC__
// A directory opened for the walk below, closed when it goes.
class walked_directory {
public:
    explicit walked_directory(int fd) : fd_(fd) {}
    walked_directory(const walked_directory&) = delete;
    walked_directory& operator=(const walked_directory&) = delete;
    ~walked_directory() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int fd() const { return fd_; }
    void replace(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Whether every directory from the root down to directory (absolute, as
// /proc/self/exe names things: no "." or ".." in it) belongs to root or
// owner and may be written by no one else, each opened from the one above
// it without following a link, so that what is checked is what the walk
// stands on. A sticky directory that others may write (a /tmp) is allowed
// above the first strict_from characters of the path: from there on (the
// prefix of an installation and what is beneath it) no one else may write,
// sticky or not. On success, the last directory is left open in last.
bool directories_are_the_owners(std::string_view directory, std::size_t strict_from, uid_t owner,
                                walked_directory& last) {
    if (!directory.starts_with('/')) return false;
    last.replace(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t end = 0;
    for (;;) {
        struct stat st {};
        if (last.fd() < 0 || ::fstat(last.fd(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (st.st_uid != 0 && st.st_uid != owner) return false;
        bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (others_write && ((st.st_mode & S_ISVTX) == 0 || end >= strict_from)) return false;
        std::size_t start = directory.find_first_not_of('/', end);
        if (start == std::string_view::npos) return true;
        end = directory.find('/', start);
        if (end == std::string_view::npos) end = directory.size();
        std::string part(directory.substr(start, end - start));
        if (part == "." || part == "..") return false;
        last.replace(::openat(last.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
}

// Whether a program that runs with other rights than its caller's
// (set-user-ID, set-group-ID, file capabilities) may take its key file's
// place from /proc/self/exe. That is the name it was started by, which a
// caller can have made: a hard link to it in a directory of the caller's
// (fs.protected_hardlinks=0 allows one; kept after the program's own name
// is gone, it is even its only name), which would lead it to a key file
// of the caller's. The name is taken only when every directory on the way
// belongs to root or the program's owner and no one else may write in it,
// save a sticky directory above the prefix (a /tmp), whose entry on the
// way must then belong to them too; and when the name still leads to the
// running program. The same holds for the directories of the key file
// itself (PREFIX/etc, PREFIX/etc/pwcode): a caller who may write there
// could put a key file of its own in place.
bool place_is_the_owners(const std::string& name, const std::string& key_file) {
    if (!name.starts_with('/') || !key_file.starts_with('/')) return false;
    struct stat running {};
    if (::stat("/proc/self/exe", &running) != 0) return false;
    // PREFIX of PREFIX/bin/program ends at the last '/' of the program's
    // directory.
    std::string_view directory(name);
    directory = directory.substr(0, directory.rfind('/'));
    std::size_t prefix_length = directory.rfind('/');
    if (prefix_length == std::string_view::npos) prefix_length = 0;
    walked_directory walked(-1);
    if (!directories_are_the_owners(directory, prefix_length, running.st_uid, walked)) return false;
    struct stat named {};
    std::string base = name.substr(name.rfind('/') + 1);
    if (::fstatat(walked.fd(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_dev != running.st_dev || named.st_ino != running.st_ino)
        return false;
    // The key file's directory, PREFIX/etc/pwcode (or /etc/pwcode for /usr).
    std::string_view key_directory(key_file);
    key_directory = key_directory.substr(0, key_directory.rfind('/'));
    constexpr std::string_view below_prefix = "/etc/pwcode";
    if (!key_directory.ends_with(below_prefix)) return false;
    return directories_are_the_owners(key_directory, key_directory.size() - below_prefix.size(), running.st_uid,
                                      walked);
}
#endif

}  // namespace

std::string library_key_file() {
#ifdef PWCODE_FIXED_KEY_FILE
    return PWCODE_FIXED_KEY_FILE;
#else
    // Linked into the program: the program's place, as the command finds
    // its own (/proc/self/exe, never argv[0]; only a hard link can move it,
    // which matters where the program has rights its caller lacks).
    if (in_the_program()) {
#ifdef __GLIBC__
        // None rather than one its caller may have chosen.
        if (::getauxval(AT_SECURE) != 0) {
            std::string name = running_program_path();
            std::string key_file = key_file_beside(name);
            return place_is_the_owners(name, key_file) ? key_file : std::string();
        }
#endif
        return installation_key_file();
    }
    // The shared library this function was loaded from: its real place, as
    // /proc/self/exe gives the program's.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&library_key_file), &info) == 0 || info.dli_fname == nullptr)
        return key_file_beside_library("", PWCODE_LIBDIR);
    char* real = ::realpath(info.dli_fname, nullptr);
    if (real == nullptr) return key_file_beside_library("", PWCODE_LIBDIR);
    std::string path = real;
    std::free(real);
    return key_file_beside_library(path, PWCODE_LIBDIR);
#endif
}
