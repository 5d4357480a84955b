// SPDX-License-Identifier: MIT
#include "exec.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "../../base/secret_buffer.h"
#include "../../base/wipe.h"
#include "../../platform/launch.h"
#include "../common/report.h"
#include "../common/size_limits.h"
#include "../common/status.h"
#include "../files/digit_reader.h"
#include "../files/digit_runs.h"
#include "../files/text_hints.h"
#include "../keys/convert.h"
#include "../keys/key_setting_args.h"
#include "environment_lines.h"

namespace {

int fail(std::string_view message, int status) {
    report(message);
    return status;
}

// The passwords that replace the runs of one file, wiped when they go.
struct replacement_texts {
    std::vector<std::string> texts;
    explicit replacement_texts(std::size_t n) : texts(n) {}
    replacement_texts(const replacement_texts&) = delete;
    replacement_texts& operator=(const replacement_texts&) = delete;
    ~replacement_texts() {
        for (std::string& t : texts) wipe(t.data(), t.capacity());
    }
};

// The digit texts inside a --file's file are found as rekey --in-place
// finds them, and decoded; every other byte is copied as it is.
int decode_config(const arguments& args, const key_ring_result& keys, const exec_binding& b,
                  secret_buffer& decoded_text) {
    const std::string shown = printable(b.file);
    const std::string origin = "--file " + b.name + ": " + shown;
    secret_buffer content;
    std::string error;
    if (!read_input_file(b.file, max_rotated_file_size, content, error)) return fail(error, exit_io);
    if (content.size() > max_rotated_file_size)
        return fail(origin + " is larger than " + std::to_string(max_rotated_file_size) + " bytes", exit_io);
    std::string_view text = content.view();
    if (looks_binary(text)) return fail(origin + " holds a zero byte: it is no text file", exit_undecodable);

    digit_reader reader(text, keys.ring);
    const std::vector<digit_run>& runs = reader.runs();
    replacement_texts passwords(runs.size());
    std::size_t decoded = 0, left = 0, doubtful = 0;
    secret_buffer password;
    run_reading reading;
    while (reader.next(reading, password)) {
        if (reading.kind == reading_kind::split) {
            ++doubtful;
            report(shown + ":" + std::to_string(reading.first.line) + ":" + std::to_string(reading.first.column) +
                   ": " + split_warning(reading.last));
            continue;
        }
        const digit_run& r = runs[reading.index];
        const std::string at = shown + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) + ": ";
        if (reading.kind == reading_kind::ambiguous) {
            ++doubtful;
            report(at + describe_refusal(reading.result) + "; left as it is");
            continue;
        }
        if (reading.kind != reading_kind::text) {
            ++left;
            if (!args.strict) report(at + "a digit run that " + keys.named + " does not decode; left as it is");
            continue;
        }
        passwords.texts[reading.index].assign(password.data(), password.size());
        ++decoded;
    }
    password.clear();
    if (args.strict && left > 0)
        return fail(
            origin + ": " + std::to_string(left) + " digit run(s) that " + keys.named + " does not decode (--strict)",
            exit_undecodable);
    if (args.strict && doubtful > 0)
        return fail(origin + ": " + std::to_string(doubtful) +
                        " digit text(s) that may not be what they seem, as said above (--strict)",
                    exit_undecodable);
    if (decoded == 0) {
        std::string hint = broken_text_hint(text, keys.ring);
        return fail(
            origin + " holds no digit text that decodes under " + keys.named +
                (left > 0 ? " (" + std::to_string(left) + " digit run(s) of that shape: wrong key?)" : std::string()) +
                (hint.empty() ? std::string() : "; " + hint),
            exit_undecodable);
    }
    rewrite_runs(text, runs, passwords.texts, decoded_text);
    return exit_ok;
}

int make_copy(const exec_binding& b, std::string_view decoded_text, private_copy& copy) {
    std::string error;
    if (!make_private_copy(decoded_text, copy, error))
        return fail("--file " + b.name + ": " + printable(b.file) + ": " + error, exit_io);
    return exit_ok;
}

struct preparation {
    const arguments& args;
    const key_ring_result& keys;
    launch_plan& plan;

    // "NAME=" and value, as PROGRAM's environment holds it.
    void assign(const std::string& name, std::string_view value) {
        secret_buffer line;
        line.append(name);
        line.append("=");
        line.append(value);
        plan.assignments.push_back(std::move(line));
        plan.removed.push_back(name);
    }

    // One digit text, white space around it ignored as decode ignores it.
    int decode_into(const std::string& name, std::string_view digits, const std::string& origin) {
        if (digits.size() > max_digit_text_length)
            return fail(origin + " holds more than " + std::to_string(max_digit_text_length) +
                            " bytes, more than any digit text",
                        exit_undecodable);
        secret_buffer password;
        decode_result result = decode_value(digits, keys.ring, password);
        if (result.status != decode_status::ok)
            return fail(origin + ": " + describe_refusal(result, keys.named) + single_text_hint(digits, result),
                        exit_undecodable);
        if (password.size() == 0 && !args.allow_empty)
            return fail(origin +
                            " holds an empty digit text, whose password is empty; give --allow-empty to pass "
                            "it all the same",
                        exit_undecodable);
        assign(name, password.view());
        return exit_ok;
    }

    // --env NAME=FILE: FILE holds one digit text.
    int env(const exec_binding& b) {
        secret_buffer digits;
        std::string error;
        if (!read_input_file(b.file, max_digit_text_length, digits, error)) return fail(error, exit_io);
        return decode_into(b.name, digits.view(), "--env " + b.name + ": " + printable(b.file));
    }

    // An environment file: NAME=digit text lines, blank lines and lines
    // that begin with #. Nothing of a line is shown in a message but its
    // number: a value may be a password in clear, a name part of one.
    int env_file(const exec_binding& b) {
        const std::string shown = "--env-file " + printable(b.file);
        secret_buffer content;
        std::string error;
        if (!read_input_file(b.file, max_rotated_file_size, content, error)) return fail(error, exit_io);
        if (content.size() > max_rotated_file_size)
            return fail(shown + " is larger than " + std::to_string(max_rotated_file_size) + " bytes", exit_io);
        std::string_view text = content.view();
        if (looks_binary(text)) return fail(shown + " holds a zero byte: it is no text file", exit_undecodable);
        std::size_t set = 0;
        // The names given already, looked up once each: a file of many
        // lines must not cost the square of its length.
        std::unordered_set<std::string> given;
        for (const exec_binding& other : args.bindings) given.insert(other.name);
        for (const std::string& r : plan.removed) given.insert(r);
        environment_lines lines(text);
        environment_line line;
        while (lines.next(line, error)) {
            const std::string at = shown + ":" + std::to_string(line.number);
            std::string name(line.name);
            if (!given.insert(name).second)
                return fail(
                    at + ": names a variable that an option or an earlier line names; each variable is given once",
                    exit_undecodable);
            if (int status = decode_into(name, line.value, at); status != exit_ok) return status;
            ++set;
        }
        if (!error.empty()) return fail(shown + ":" + error, exit_undecodable);
        if (set == 0) return fail(shown + " holds no NAME=digit text line", exit_undecodable);
        return exit_ok;
    }

    int decode_env(const exec_binding& b) {
        const char* digits = std::getenv(b.name.c_str());
        std::string origin = "--decode-env " + b.name;
        if (digits == nullptr) return fail(origin + ": the variable is not set", exit_undecodable);
        return decode_into(b.name, digits, origin + ": the variable");
    }

    int config_file(const exec_binding& b, std::string& path) {
        secret_buffer decoded_text;
        if (int status = decode_config(args, keys, b, decoded_text); status != exit_ok) return status;
        private_copy copy;
        if (int status = make_copy(b, decoded_text.view(), copy); status != exit_ok) return status;
        path = copy.path;
        assign(b.name, path);
        plan.copies.push_back(std::move(copy));
        return exit_ok;
    }
};

// Every {NAME} of a --file in arg becomes the path of its copy, in one
// pass, so that a path is never searched again.
std::string fill_in(std::string_view arg, const std::vector<std::pair<std::string, std::string>>& paths) {
    std::string out;
    std::size_t i = 0;
    while (i < arg.size()) {
        bool replaced = false;
        if (arg[i] == '{') {
            for (const auto& [name, path] : paths) {
                std::string_view rest = arg.substr(i + 1);
                if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '}') {
                    out += path;
                    i += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += arg[i++];
    }
    return out;
}

// On HUP: every --file decoded again, from the files as they are now and
// under the keys as they are now, into fresh copies; all of them or none.
// A key given in PWCODE_KEY is gone by then: HUP is passed on all the same
// (a program may reopen its logs on it), the copies as they were.
int remake_copies(const arguments& args, bool key_from_environment, std::vector<private_copy>& fresh) {
    const std::string_view kept = "the program keeps its copies as they were and is not sent HUP";
    if (key_from_environment) {
        report(
            "HUP: the files are not decoded again: the key came from PWCODE_KEY, which was wiped when the "
            "program started (give it in a key file, -k or PWCODE_KEY_FILE, to reload them); HUP passed on, "
            "the copies as they were");
        return exit_ok;
    }
    key_ring_result keys = load_key_ring(args);
    if (!keys.ok) {
        report("HUP: " + keys.error + "; " + std::string(kept));
        return exit_key;
    }
    for (const exec_binding& b : args.bindings) {
        if (b.route != exec_route::file) continue;
        secret_buffer decoded_text;
        private_copy copy;
        int status = decode_config(args, keys, b, decoded_text);
        if (status == exit_ok) status = make_copy(b, decoded_text.view(), copy);
        if (status != exit_ok) {
            report("HUP: " + std::string(kept));
            fresh.clear();
            return status;
        }
        fresh.push_back(std::move(copy));
    }
    return exit_ok;
}

// Decodes everything PROGRAM is to get; the keys are wiped when this returns.
int prepare(const arguments& args, launch_plan& plan) {
    key_ring_result keys = load_key_ring(args);
    if (!keys.ok) return fail(keys.error, exit_key);
    preparation p{args, keys, plan};
    std::vector<std::pair<std::string, std::string>> paths;
    for (const exec_binding& b : args.bindings) {
        int status = exit_ok;
        if (b.route == exec_route::env) {
            status = p.env(b);
        } else if (b.route == exec_route::env_file) {
            status = p.env_file(b);
        } else if (b.route == exec_route::decode_env) {
            status = p.decode_env(b);
        } else {
            std::string path;
            status = p.config_file(b, path);
            paths.emplace_back(b.name, path);
        }
        if (status != exit_ok) return status;
    }
    // The key is for pwcode alone, never for the program it starts.
    plan.removed.emplace_back("PWCODE_KEY");
    plan.argv.emplace_back(args.paths.front());
    for (std::size_t i = 1; i < args.paths.size(); ++i) plan.argv.push_back(fill_in(args.paths[i], paths));
    if (!plan.copies.empty()) {
        bool key_from_environment = keys.origin == key_origin::environment;
        plan.remake = [&args, key_from_environment](std::vector<private_copy>& fresh) {
            return remake_copies(args, key_from_environment, fresh);
        };
    }
    return exit_ok;
}

}  // namespace

bool is_variable_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// exec --reload PID: the reload of a running pwcode exec, as its answer
// says it went.
int reload(const arguments& args) {
    long pid = std::strtol(args.reload, nullptr, 10);
    int status = reload_program(pid);
    if (status == launch_failed) return exit_io;
    if (status != exit_ok)
        report("process " + std::to_string(pid) + " did not reload: the program keeps its copies, and process " +
               std::to_string(pid) + "'s own messages say why");
    return status;
}

int run_exec(const arguments& args) {
    if (std::string_view why = exec_unavailable(); !why.empty()) return fail(why, exit_usage);
    if (args.reload != nullptr) return reload(args);
    // A HUP that comes before PROGRAM has started has everything decoded
    // again, so that PROGRAM starts with what the files hold after it;
    // should that fail, PROGRAM starts with what was decoded before, as a
    // running PROGRAM keeps its copies when a reload fails.
    hold_reload_signal();
    launch_plan plan;
    if (int status = prepare(args, plan); status != exit_ok) return status;
    int status;
    while ((status = launch_program(plan)) == launch_again) {
        launch_plan again;
        if (prepare(args, again) == exit_ok) plan = std::move(again);
        else report("HUP before the program started: it starts with what was decoded before the HUP");
    }
    return status == launch_failed ? exit_io : status;
}
