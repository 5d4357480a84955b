// SPDX-License-Identifier: MIT
// What the credential server needs of the operating system: one listening
// stream socket of the local domain (handed over by the service manager,
// or made at a path), its connections and who is at their other end,
// answers written within a time limit, and the files a request reads.
// platform/*/credential_server.cpp say how.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "../base/secret_buffer.h"

// Why serve cannot run on this platform; empty where it can.
std::string_view serve_unavailable();

struct listening_socket {
    int fd = -1;
    std::string error;  // when fd < 0: what is wrong
    std::string named;  // what it is, for the start line
};

// The one socket the service manager handed over (LISTEN_PID naming this
// process, LISTEN_FDS), its variables then removed from the environment.
// passed false: none was handed over (fd < 0, no error).
listening_socket inherited_socket(bool& passed);

// A new socket at path, owner-only (mode 0600). A socket left there by a
// server that is gone is replaced; one that a server still listens on, or
// anything that is not a socket, is refused.
listening_socket socket_at_path(const std::string& path);

// One connection and what the kernel says of its other end.
struct peer_connection {
    int fd = -1;
    bool known = false;     // the credentials below could be had
    unsigned long uid = 0;  // the peer's user when it connected
    long pid = 0;
    std::string address;  // the address the peer bound, as bytes ("\0..." for an abstract one)
};

// Waits for the next connection; passing failures (an aborted connection,
// a signal, a moment out of descriptors) are waited out. False with error
// when the socket itself fails.
bool accept_peer(int listener, peer_connection& peer, std::string& error);

// The user this process runs as (the effective one).
unsigned long own_user_id();

// Writes data to the connection by the deadline; false when the peer went
// away or the time ran out.
bool send_before(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

void close_connection(int fd);

// The policy, read whole (at most most bytes): a regular file that no one
// but its owner may write, owned by root or by this user. error, when
// false: what is wrong and what to do, naming path.
bool read_policy_file(const std::string& path, std::size_t most, std::string& text, std::string& error);

// A file a rule names: a regular file, opened without following a symbolic
// link anywhere in path (so that whoever may change a directory on the way
// cannot point the server at another file) and without blocking on a FIFO;
// read whole, up to most + 1 bytes.
bool read_source_file(const std::string& path, std::size_t most, secret_buffer& content, std::string& error);
