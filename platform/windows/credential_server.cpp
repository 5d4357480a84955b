// SPDX-License-Identifier: MIT
// serve is not available on Windows: it answers a service manager's
// credential requests, which Windows has none of.
#include "../credential_server.h"

// Every refusal in this file quotes this one text, so the reason reads the same from any entry
// point.
std::string_view serve_unavailable() {
    return "serve is not supported on Windows: it answers the credential requests of systemd";
}

// Always reports that no socket was passed, and returns an empty listening_socket.
listening_socket inherited_socket(bool& passed) {
    passed = false;
    return {};
}

listening_socket socket_at_path(const std::string&) {
    listening_socket s;
    s.error = std::string(serve_unavailable());
    return s;
}

void catch_stop_signals() {}

// Fails every accept with the serve text; the peer_connection is never filled in.
accept_outcome accept_peer(int, peer_connection&, std::string& error) {
    error = std::string(serve_unavailable());
    return accept_outcome::failed;
}

bool started_by_system_manager() { return false; }

// Always zero: every answer in this file is a fixed value.
unsigned long own_user_id() { return 0; }

bool send_before(int, std::string_view, std::chrono::steady_clock::time_point) { return false; }

void close_connection(int) {}

// Both readers refuse without touching the path and set only error; the output buffer is left as
// it is.
bool read_policy_file(const std::string&, std::size_t, std::string&, std::string& error) {
    error = std::string(serve_unavailable());
    return false;
}

bool read_source_file(const std::string&, std::size_t, bool, secret_buffer&, std::string& error) {
    error = std::string(serve_unavailable());
    return false;
}
