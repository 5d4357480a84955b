// SPDX-License-Identifier: MIT
// exec is not available on Windows: refused before anything is read.
#include "../launch.h"

#include <string>

std::string_view exec_unavailable() {
    return "exec is not available on Windows: give the program its password in another way";
}

// Refuses before the file is opened, with the same exec text as the other entry points.
bool read_input_file(const std::string&, std::size_t, secret_buffer&, std::string& error) {
    error = std::string(exec_unavailable());
    return false;
}

// Moving leaves the source with fd -1, so only one object holds the descriptor.
private_copy::private_copy(private_copy&& other) noexcept : fd(other.fd), path(std::move(other.path)) { other.fd = -1; }

// Hands over the same way as the move constructor.
private_copy& private_copy::operator=(private_copy&& other) noexcept {
    fd = other.fd;
    path = std::move(other.path);
    other.fd = -1;
    return *this;
}

private_copy::~private_copy() = default;

bool make_private_copy(std::string_view, private_copy&, std::string& error) {
    error = std::string(exec_unavailable());
    return false;
}

// launch_program and reload_program return launch_failed without looking at their arguments.
int launch_program(launch_plan&) { return launch_failed; }

void hold_reload_signal() {}

int reload_program(long) { return launch_failed; }
