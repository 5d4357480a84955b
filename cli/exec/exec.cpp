#include "exec.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../../base/wipe.h"
#include "../common/report.h"
#include "../common/secret.h"
#include "../common/status.h"
#include "../files/digit_runs.h"
#include "../files/rotate.h"
#include "../keys/convert.h"
#include "../keys/key_setting.h"
#include "../platform/launch.h"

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
    int decode_into(const exec_binding& b, std::string_view digits, const std::string& origin) {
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
        assign(b.name, password.view());
        return exit_ok;
    }

    int env_file(const exec_binding& b) {
        secret_buffer digits;
        std::string error;
        if (!read_input_file(b.file, max_digit_text_length, digits, error)) return fail(error, exit_io);
        return decode_into(b, digits.view(), "--env " + b.name + ": " + printable(b.file));
    }

    int decode_env(const exec_binding& b) {
        const char* digits = std::getenv(b.name.c_str());
        std::string origin = "--decode-env " + b.name;
        if (digits == nullptr) return fail(origin + ": the variable is not set", exit_undecodable);
        return decode_into(b, digits, origin + ": the variable");
    }

    // The digit texts inside the file are found as rekey --in-place finds
    // them, and decoded; every other byte is copied as it is.
    int config_file(const exec_binding& b, std::string& path) {
        const std::string shown = printable(b.file);
        const std::string origin = "--file " + b.name + ": " + shown;
        secret_buffer content;
        std::string error;
        if (!read_input_file(b.file, max_rotated_file_size, content, error)) return fail(error, exit_io);
        if (content.size() > max_rotated_file_size)
            return fail(origin + " is larger than " + std::to_string(max_rotated_file_size) + " bytes", exit_io);
        std::string_view text = content.view();
        if (looks_binary(text)) return fail(origin + " holds a zero byte: it is no text file", exit_undecodable);

        std::vector<digit_run> runs = find_digit_runs(text);
        replacement_texts passwords(runs.size());
        std::size_t decoded = 0, left = 0, doubtful = 0;
        secret_buffer password;
        split_finder splits(text);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const digit_run& r = runs[i];
            std::string_view digits = text.substr(r.offset, r.length);
            const std::string at = shown + ":" + std::to_string(r.line) + ":" + std::to_string(r.column) + ": ";
            // A group above 65535 was made by no key: just a number.
            if (!could_be_digit_text(digits.data(), digits.size())) {
                splits.next(r, false, 0);
                continue;
            }
            decode_result reading = decode_value(digits, keys.ring, password);
            if (const digit_run* before = splits.next(r, reading.status == decode_status::ok, reading.fill)) {
                ++doubtful;
                report(shown + ":" + std::to_string(before->line) + ":" + std::to_string(before->column) + ": " +
                       split_warning(r));
            }
            if (reading.status == decode_status::ambiguous) {
                ++doubtful;
                report(at + describe_refusal(reading) + "; left as it is");
                continue;
            }
            if (reading.status != decode_status::ok) {
                ++left;
                if (!args.strict) report(at + "a digit run that " + keys.named + " does not decode; left as it is");
                continue;
            }
            passwords.texts[i].assign(password.data(), password.size());
            ++decoded;
        }
        password.clear();
        if (args.strict && left > 0)
            return fail(origin + ": " + std::to_string(left) + " digit run(s) that " + keys.named +
                            " does not decode (--strict)",
                        exit_undecodable);
        if (args.strict && doubtful > 0)
            return fail(origin + ": " + std::to_string(doubtful) +
                            " digit text(s) that may not be what they seem, as said above (--strict)",
                        exit_undecodable);
        if (decoded == 0) {
            std::string hint = broken_text_hint(text, keys.ring);
            return fail(origin + " holds no digit text that decodes under " + keys.named +
                            (left > 0 ? " (" + std::to_string(left) + " digit run(s) of that shape: wrong key?)"
                                      : std::string()) +
                            (hint.empty() ? std::string() : "; " + hint),
                        exit_undecodable);
        }
        secret_buffer decoded_text;
        rewrite_runs(text, runs, passwords.texts, decoded_text);
        private_copy copy;
        if (!make_private_copy(decoded_text.view(), copy, error)) return fail(origin + ": " + error, exit_io);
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

// Decodes everything PROGRAM is to get; the keys are wiped when this returns.
int prepare(const arguments& args, launch_plan& plan) {
    key_ring_result keys = load_key_ring(args);
    if (!keys.ok) return fail(keys.error, exit_key);
    preparation p{args, keys, plan};
    std::vector<std::pair<std::string, std::string>> paths;
    for (const exec_binding& b : args.bindings) {
        int status = exit_ok;
        if (b.route == exec_route::env) {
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
    return exit_ok;
}

}  // namespace

int run_exec(const arguments& args) {
    if (std::string_view why = exec_unavailable(); !why.empty()) return fail(why, exit_usage);
    launch_plan plan;
    if (int status = prepare(args, plan); status != exit_ok) return status;
    return launch_program(plan);
}
