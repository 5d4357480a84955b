// SPDX-License-Identifier: MIT
#include "serve.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "../../base/secret_buffer.h"
#include "../../platform/credential_server.h"
#include "../../platform/helper_thread.h"
#include "../../platform/installation_key.h"
#include "../common/report.h"
#include "../common/size_limits.h"
#include "../common/status.h"
#include "../keys/convert.h"
#include "../keys/key_setting_args.h"
#include "peer_name.h"
#include "policy.h"

namespace {

using steady = std::chrono::steady_clock;

// How long one connection may take, however slowly its peer reads: the
// service manager reads at once, and a peer that does not cannot hold a
// slot for longer.
constexpr auto connection_time_limit = std::chrono::seconds(10);

// Connections answered at once; more wait to be accepted. With the time
// limit this bounds memory (a password and its digit text each) and the
// wait of any request.
constexpr std::size_t max_connections = 32;

constexpr std::size_t max_policy_size = std::size_t(1) << 20;
constexpr std::size_t max_source_size = std::max(max_digit_text_length, max_rotated_file_size);

// A refusal is more bytes than systemd takes for all of a unit's
// credentials together (1 MiB): its read fails and the unit does not
// start. Closing without a byte would give the unit an empty credential,
// and it would start. The bytes are zeros, and the peer may stop reading
// at any time.
constexpr std::size_t refusal_size = (std::size_t(1) << 20) + (std::size_t(64) << 10);
constexpr std::array<char, 65536> zeros{};

struct server {
    const arguments& args;
    std::string policy_path;
    unsigned long own_uid;

    server(const arguments& a, std::string policy) : args(a), policy_path(std::move(policy)), own_uid(own_user_id()) {}

    std::mutex busy_lock;
    std::condition_variable freed;
    std::size_t busy = 0;
    std::mutex log_lock;

    void log(const std::string& line) {
        std::lock_guard<std::mutex> hold(log_lock);
        report("serve: " + line);
    }
};

struct decision {
    bool granted = false;
    secret_buffer password;
    std::string why;  // refused: why; granted: where from
};

decision refuse(std::string why) {
    decision d;
    d.why = std::move(why);
    return d;
}

bool load_policy(const std::string& path, policy& p, std::string& error) {
    std::string text;
    if (!read_policy_file(path, max_policy_size, text, error)) return false;
    if (parse_policy(text, p, error)) return true;
    error = "the policy " + printable(path) + ", " + error;
    return false;
}

// What the policy, the source and the key say of one request.
decision decide(const server& s, const credential_request& request) {
    policy p;
    std::string error;
    if (!load_policy(s.policy_path, p, error)) return refuse(error);
    const policy_rule* rule = find_rule(p, request.unit, request.id);
    if (rule == nullptr) return refuse("no rule for this unit and ID in the policy " + printable(s.policy_path));
    std::string where = "policy line " + std::to_string(rule->line) + ", " + printable(rule->file);
    if (!rule->name.empty()) {
        where += ' ';
        where += printable(rule->name);
        where += '=';
    }

    secret_buffer content;
    if (!read_source_file(rule->file, max_source_size, content, error)) return refuse(where + ": " + error);
    if (content.size() > max_source_size)
        return refuse(where + ": larger than " + std::to_string(max_source_size) + " bytes");
    std::string_view digits = content.view();
    if (!rule->name.empty() && !find_named_value(content.view(), rule->name, digits, error))
        return refuse(where + ": the file " + error);

    key_ring_result keys = load_server_key_ring(s.args);
    if (!keys.ok) return refuse(keys.error);
    decision d;
    decode_result result = decode_value(digits, keys.ring, d.password);
    if (result.status != decode_status::ok) return refuse(where + ": " + describe_refusal(result, keys.named));
    if (d.password.size() == 0 && !rule->allow_empty)
        return refuse(where +
                      ": the digit text is empty, and so is its password; the rule allows it only with "
                      "allow-empty");
    d.granted = true;
    d.why = std::move(where);
    return d;
}

// Zeros past systemd's limit; false when the peer stopped reading first.
void send_refusal(int fd, steady::time_point deadline) {
    for (std::size_t sent = 0; sent < refusal_size; sent += zeros.size())
        if (!send_before(fd, std::string_view(zeros.data(), zeros.size()), deadline)) return;
}

void answer(server& s, peer_connection& peer) {
    steady::time_point deadline = steady::now() + connection_time_limit;
    std::string who = peer.known ? "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")"
                                 : "a peer whose credentials are unknown";
    // Anyone may bind any abstract name: only the service manager's word
    // counts. Nothing is sent to anyone else.
    if (!peer.known || (peer.uid != 0 && peer.uid != s.own_uid)) {
        s.log("refused a connection from " + who + ": only the service manager may ask (root, or uid " +
              std::to_string(s.own_uid) + " for a user's manager)");
        return;
    }
    credential_request request;
    std::string why;
    if (!parse_peer_name(peer.address, request, why)) {
        s.log("refused a connection from " + who + ": " + why);
        send_refusal(peer.fd, deadline);
        return;
    }
    std::string asked = "unit " + printable(request.unit) + ", credential " + printable(request.id) + ": ";
    decision d = decide(s, request);
    if (!d.granted) {
        s.log(asked + "refused: " + d.why);
        send_refusal(peer.fd, deadline);
        return;
    }
    bool sent = send_before(peer.fd, d.password.view(), deadline);
    d.password.clear();
    s.log(asked + (sent ? "granted (" + d.why + ")"
                        : "granted (" + d.why + "), but not delivered: the peer went away or did not read within " +
                              std::to_string(connection_time_limit.count()) + " s"));
}

// The policy's default place: beside the installation's key file.
std::string default_policy() {
    std::string key = installation_key_file();
    std::size_t slash = key.find_last_of('/');
    return (slash == std::string::npos ? std::string() : key.substr(0, slash + 1)) + "credentials";
}

}  // namespace

int run_serve(const arguments& args) {
    if (std::string_view why = serve_unavailable(); !why.empty()) {
        report(why);
        return exit_usage;
    }
    server s(args, args.policy != nullptr ? args.policy : default_policy());

    // What would refuse every request refuses the start, where it is seen.
    policy p;
    std::string error;
    if (!load_policy(s.policy_path, p, error)) {
        report(error);
        return exit_io;
    }
    key_ring_result keys = load_server_key_ring(args);
    if (!keys.ok) {
        report(keys.error);
        return exit_key;
    }

    bool passed = false;
    listening_socket listener = inherited_socket(passed);
    if (passed && args.socket != nullptr) {
        report("serve was handed a socket by the service manager and given --socket; give one of them");
        close_connection(listener.fd);
        return exit_usage;
    }
    if (!passed) {
        if (args.socket == nullptr) {
            report("serve needs a socket: --socket PATH, or one from a systemd socket unit");
            return exit_usage;
        }
        listener = socket_at_path(args.socket);
    }
    if (listener.fd < 0) {
        report(listener.error);
        return exit_io;
    }
    s.log("listening on " + listener.named + "; policy " + printable(s.policy_path) + " (" +
          std::to_string(p.rules.size()) + " rule(s)); " + keys.named);
    keys = {};

    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s.busy_lock);
            s.freed.wait(hold, [&] { return s.busy < max_connections; });
            ++s.busy;
        }
        peer_connection peer;
        if (!accept_peer(listener.fd, peer, error)) {
            report(error);
            // The answers under way use the server: each ends by its time limit.
            std::unique_lock<std::mutex> hold(s.busy_lock);
            s.freed.wait(hold, [&] { return s.busy == 1; });
            return exit_io;
        }
        start_helper([&s, peer]() mutable {
            answer(s, peer);
            close_connection(peer.fd);
            std::lock_guard<std::mutex> hold(s.busy_lock);
            --s.busy;
            s.freed.notify_one();
        }).detach();
    }
}
