#include <dlfcn.h>
#ifdef __GLIBC__
#include <link.h>
#endif

#include <cstdlib>

#include "../installation_key.h"
#include "key_file_place.h"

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

}  // namespace

std::string library_key_file() {
#ifdef PWCODE_FIXED_KEY_FILE
    return PWCODE_FIXED_KEY_FILE;
#else
    // Linked into the program: the program's place, as the command finds
    // its own (/proc/self/exe, which no caller can choose).
    if (in_the_program()) return installation_key_file();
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
