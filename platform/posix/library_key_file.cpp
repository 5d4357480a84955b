// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#ifdef __GLIBC__
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <string>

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
// running program.
bool place_is_the_owners(const std::string& name) {
    if (!name.starts_with('/')) return false;
    struct stat running {};
    struct stat named {};
    if (::stat("/proc/self/exe", &running) != 0 || ::lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        named.st_dev != running.st_dev || named.st_ino != running.st_ino)
        return false;
    // Every directory from the root to the program's own: each '/' of
    // directory ends one. PREFIX of PREFIX/bin/program, whose etc/ holds
    // the key file, ends at prefix_length: no one else may write in it or
    // below it, sticky or not.
    std::string directory = name.substr(0, name.rfind('/'));
    std::size_t prefix_length = directory.rfind('/');
    if (prefix_length == std::string::npos) prefix_length = 0;
    directory += '/';
    for (std::size_t end = 0; end != std::string::npos; end = directory.find('/', end + 1)) {
        std::string here = end == 0 ? std::string("/") : directory.substr(0, end);
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (st.st_uid != 0 && st.st_uid != running.st_uid) return false;
        bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (others_write && ((st.st_mode & S_ISVTX) == 0 || end >= prefix_length)) return false;
    }
    return true;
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
            return place_is_the_owners(name) ? key_file_beside(name) : std::string();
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
