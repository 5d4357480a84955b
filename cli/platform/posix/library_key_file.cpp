#include <dlfcn.h>

#include <cstdlib>

#include "../../keys/key_location.h"
#include "../installation_key.h"

#ifndef PWCODE_LIBDIR
#error "PWCODE_LIBDIR must be defined by the build"
#endif

std::string library_key_file() {
#ifdef PWCODE_FIXED_KEY_FILE
    return PWCODE_FIXED_KEY_FILE;
#else
    // The file this function was loaded from: the shared library, or the
    // program a static library was linked into. Its real place, as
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
