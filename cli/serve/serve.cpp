// SPDX-License-Identifier: MIT
#include "serve.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../../base/secret_buffer.h"
#include "../../platform/credential_server.h"
#include "../../platform/environment.h"
#include "../../platform/helper_thread.h"
#include "../../platform/installation_key.h"
#include "../../platform/journal.h"
#include "../common/report.h"
#include "../common/size_limits.h"
#include "../common/status.h"
#include "../keys/convert.h"
#include "../keys/key_setting_args.h"
#include "peer_name.h"
#include "policy.h"

namespace {

using steady = std::chrono::steady_clock;

// How long the answer may take to go, however slowly its peer reads,
// counted from the moment the decision is made: the service manager reads
// at once, and a peer that does not cannot hold a slot for longer.
constexpr auto connection_time_limit = std::chrono::seconds(10);

// How long a decision may take (a source or key on a file system that
// does not answer): then the request is refused, and the decision that
// hangs keeps its slot until it ends.
constexpr auto decision_time_limit = std::chrono::seconds(10);

// Connections answered at once; more wait to be accepted. With the time
// limits this bounds memory (a password and its digit text each) and the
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

// What a log line tells, each kind with its journal message ID and
// priority, so that the journal can be searched for every refusal.
enum class told { started, setup_broken, granted, refused, stranger, stopping };

struct kind_of_line {
    const char* message_id;
    const char* priority;
};

kind_of_line kind_of(told t) {
    switch (t) {
    case told::started: return {"cf6df20d1c234c82bcbed3e77ee2a933", "6"};
    case told::setup_broken: return {"e79c691a70974e7994ee605a6e3e9fa7", "3"};
    case told::granted: return {"4506c9cd7c2a4644a7da2f438843769c", "6"};
    case told::refused: return {"2f1aecfdc8eb4b8092fbe456736b2bcd", "3"};
    case told::stranger: return {"0b80206efaa24efbb04962d33097d745", "4"};
    case told::stopping: return {"5e866bfafd8043709c49e143658ac323", "6"};
    }
    return {"", "6"};
}

struct server {
    arguments args;
    std::string policy_path;
    unsigned long own_uid;
    // Run as a service (systemd sets INVOCATION_ID): the log goes to the
    // journal, each decision also under the unit that asked.
    bool to_journal;
    // The unit that asked is one of the system's, not of a user's manager.
    bool system_units;

    server(const arguments& a, std::string policy)
        : args(a),
          policy_path(std::move(policy)),
          own_uid(own_user_id()),
          to_journal(environment_setting("INVOCATION_ID") != nullptr),
          system_units(started_by_system_manager()) {}

    std::mutex busy_lock;
    std::condition_variable freed;
    std::size_t busy = 0;       // slots held: connections and decisions under way
    std::size_t answering = 0;  // connections not yet answered and closed
    std::mutex log_lock;

    // One line for a decision or an event: in the journal, under the
    // asking unit too, else on standard error. Never a password or a
    // digit text.
    void log(told kind, const std::string& line, const credential_request* request = nullptr) {
        std::lock_guard<std::mutex> hold(log_lock);
        if (to_journal) {
            const kind_of_line k = kind_of(kind);
            const std::string message = "serve: " + line;
            std::vector<journal_field> fields{{"MESSAGE", message},
                                              {"PRIORITY", k.priority},
                                              {"MESSAGE_ID", k.message_id},
                                              {"SYSLOG_IDENTIFIER", "pwcode"}};
            if (request != nullptr) {
                // The field journalctl -u UNIT (or --user-unit) matches in
                // a privileged sender's entries.
                fields.push_back({system_units ? "OBJECT_SYSTEMD_UNIT" : "OBJECT_SYSTEMD_USER_UNIT", request->unit});
                fields.push_back({"PWCODE_UNIT", request->unit});
                fields.push_back({"PWCODE_CREDENTIAL", request->id});
            }
            if (send_to_journal(fields)) return;
        }
        report("serve: " + line);
    }
};

// A slot of the max_connections: held by a connection's answer and by its
// decision, given back when both have ended.
// A decision that hangs keeps the server (its settings, its counts) alive
// through its slot, even past the server's stop.
struct slot {
    std::shared_ptr<server> s;
    explicit slot(std::shared_ptr<server> owner) : s(std::move(owner)) {}
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() {
        std::lock_guard<std::mutex> hold(s->busy_lock);
        --s->busy;
        s->freed.notify_all();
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
    if (!read_source_file(rule->file, max_source_size, rule->owner_may_write, content, error))
        return refuse(where + ": " + error);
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

// A decision that nothing stops from being a refusal: what fails on the
// way (memory) refuses.
decision decide_or_refuse(const server& s, const credential_request& request) {
    try {
        return decide(s, request);
    } catch (const std::exception& e) {
        return refuse(std::string("the decision failed: ") + e.what());
    }
}

// A decision made on a thread of its own, so that one that hangs (a file
// system that does not answer) is refused at its time limit instead.
decision decide_in_time(server& s, const std::shared_ptr<slot>& held, const credential_request& request) {
    struct pending {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        decision d;
    };
    auto p = std::make_shared<pending>();
    try {
        start_helper([held, p, request] {
            decision d = decide_or_refuse(*held->s, request);
            std::lock_guard<std::mutex> hold(p->lock);
            p->d = std::move(d);
            p->done = true;
            p->ended.notify_one();
        }).detach();
    } catch (const std::exception&) {
        return decide_or_refuse(s, request);  // no thread to be had: here, unbounded
    }
    std::unique_lock<std::mutex> hold(p->lock);
    if (!p->ended.wait_for(hold, decision_time_limit, [&] { return p->done; }))
        return refuse("no decision within " + std::to_string(decision_time_limit.count()) +
                      " s (a policy, source or key file on a file system that does not answer?)");
    return std::move(p->d);
}

// Zeros past systemd's limit, until the peer stops reading or the time
// runs out.
void send_refusal(int fd, steady::time_point deadline) {
    for (std::size_t sent = 0; sent < refusal_size; sent += zeros.size())
        if (!send_before(fd, std::string_view(zeros.data(), zeros.size()), deadline)) return;
}

void answer(server& s, const std::shared_ptr<slot>& held, peer_connection& peer) {
    std::string who = peer.known ? "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")"
                                 : "a peer whose credentials are unknown";
    // Anyone may bind any abstract name: only the service manager's word
    // counts. Nothing is sent to anyone else.
    if (!peer.known || (peer.uid != 0 && peer.uid != s.own_uid)) {
        s.log(told::stranger, "refused a connection from " + who + ": only the service manager may ask (root, or uid " +
                                  std::to_string(s.own_uid) + " for a user's manager)");
        return;
    }
    credential_request request;
    std::string why;
    if (!parse_peer_name(peer.address, request, why)) {
        s.log(told::stranger, "refused a connection from " + who + ": " + why);
        send_refusal(peer.fd, steady::now() + connection_time_limit);
        return;
    }
    std::string asked = "unit " + printable(request.unit) + ", credential " + printable(request.id) + ": ";
    decision d = decide_in_time(s, held, request);
    // The peer's time starts now: however long the decision took, the
    // answer, a refusal above all, still goes.
    steady::time_point deadline = steady::now() + connection_time_limit;
    if (!d.granted) {
        s.log(told::refused, asked + "refused: " + d.why, &request);
        send_refusal(peer.fd, deadline);
        return;
    }
    bool sent = send_before(peer.fd, d.password.view(), deadline);
    d.password.clear();
    s.log(told::granted,
          asked + (sent ? "granted (" + d.why + ")"
                        : "granted (" + d.why + "), but not delivered: the peer went away or did not read within " +
                              std::to_string(connection_time_limit.count()) + " s"),
          &request);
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
    // Before any thread: TERM and INT stop the server only between
    // connections, once every answer under way has gone.
    catch_stop_signals();
    // Shared with the decisions, one of which may outlive the answer.
    auto shared = std::make_shared<server>(args, args.policy != nullptr ? args.policy : default_policy());
    server& s = *shared;

    // What refuses every request is said at the start, where it is seen.
    // Under socket activation the server still starts, refuses each
    // request with the reason, and answers the first one after it is
    // mended: stopped, it would be started again by each request, until
    // systemd gave up the socket itself.
    policy p;
    std::string error;
    std::string setup;
    bool policy_ok = load_policy(s.policy_path, p, error);
    if (!policy_ok) setup = error;
    key_ring_result keys = load_server_key_ring(args);
    if (!keys.ok) setup += (setup.empty() ? "" : "; ") + keys.error;

    bool passed = false;
    listening_socket listener = inherited_socket(passed);
    if (passed && args.socket != nullptr) {
        report("serve was handed a socket by the service manager and given --socket; give one of them");
        close_connection(listener.fd);
        return exit_usage;
    }
    if (!passed) {
        // Started by hand (or as a check of the policy and the key, as a
        // playbook validates a policy): what is wrong ends the run, with
        // the status of what is wrong first.
        if (!policy_ok || !keys.ok) {
            report(setup);
            return policy_ok ? exit_key : exit_io;
        }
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
    s.log(told::started, "listening on " + listener.named + "; policy " + printable(s.policy_path) + " (" +
                             std::to_string(p.rules.size()) + " rule(s)); " + (keys.ok ? keys.named : "no key"));
    keys = {};
    if (!setup.empty()) s.log(told::setup_broken, "every request is refused until this is mended: " + setup);

    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s.busy_lock);
            s.freed.wait(hold, [&] { return s.busy < max_connections; });
            ++s.busy;
        }
        auto held = std::make_shared<slot>(shared);
        peer_connection peer;
        accept_outcome got = accept_peer(listener.fd, peer, error);
        if (got != accept_outcome::peer) {
            held.reset();
            if (got == accept_outcome::failed) report(error);
            // Every answer under way goes first: each ends by its time limits.
            std::unique_lock<std::mutex> hold(s.busy_lock);
            if (got == accept_outcome::stopping && s.answering != 0)
                s.log(told::stopping,
                      "stopping: answering the " + std::to_string(s.answering) + " request(s) under way first");
            s.freed.wait(hold, [&] { return s.answering == 0; });
            hold.unlock();
            if (got == accept_outcome::stopping) s.log(told::stopping, "stopped");
            close_connection(listener.fd);
            return got == accept_outcome::failed ? exit_io : exit_ok;
        }
        {
            std::lock_guard<std::mutex> hold(s.busy_lock);
            ++s.answering;
        }
        auto work = [shared, held, peer]() mutable {
            try {
                answer(*shared, held, peer);
            } catch (const std::exception&) {
                // Out of memory on the way: the peer gets no answer it
                // could take for a credential.
                send_refusal(peer.fd, steady::now() + connection_time_limit);
            }
            close_connection(peer.fd);
            std::lock_guard<std::mutex> hold(shared->busy_lock);
            --shared->answering;
            shared->freed.notify_all();
        };
        try {
            start_helper(work).detach();
        } catch (const std::exception&) {
            work();  // no thread to be had: answered here
        }
    }
}
