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

// From now on TERM and INT ask the server to stop: accept_peer returns
// stopping instead of waiting on. Call it before any thread is started.
void catch_stop_signals();

enum class accept_outcome { peer, stopping, failed };

// Waits for the next connection; passing failures (an aborted connection,
// a moment out of descriptors) are waited out. stopping once TERM or INT
// came (after catch_stop_signals); failed, with error, when the socket
// itself fails.
accept_outcome accept_peer(int listener, peer_connection& peer, std::string& error);

// Whether the system's service manager (process 1) started this process,
// rather than a user's manager or a shell.
bool started_by_system_manager();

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
// read whole, up to most + 1 bytes. Only root (or the server's own user)
// may have written what it says: every directory from / down belongs to
// one of them and no one else may write it (a sticky directory of root's,
// such as /tmp, is taken: no one may rename or remove another's entry
// there), and so does the file, unless owner_may_write, when its owner
// may be anyone but still no one else may write it. Each is judged by its
// opened descriptor, as the walk goes. The mode's group bits are the
// mask of an access control list, so one that lets someone else write
// shows there too.
bool read_source_file(const std::string& path, std::size_t most, bool owner_may_write, secret_buffer& content,
                      std::string& error);
