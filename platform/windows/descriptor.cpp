// SPDX-License-Identifier: MIT
#include "../descriptor.h"

#include <io.h>

#include <algorithm>

#include "windows_text.h"

std::ptrdiff_t read_descriptor(int fd, void* bytes, std::size_t size) {
    // The C runtime takes the count as an unsigned int.
    return ::_read(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, std::size_t(1) << 30)));
}

void close_descriptor(int fd) { ::_close(fd); }

bool something_named(const char* path) {
    return path != nullptr && *path != '\0' && ::GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
