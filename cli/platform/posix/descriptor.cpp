/*
 * Thin POSIX wrappers that read from or close a raw descriptor.
 */
#include "../descriptor.h"

#include <unistd.h>

std::ptrdiff_t read_descriptor(int fd, void* bytes, std::size_t size) { return ::read(fd, bytes, size); }

void close_descriptor(int fd) { ::close(fd); }
