// SPDX-License-Identifier: MIT
#include "commands.h"

#include <cstring>
#include <string_view>

#include "../../base/secret_buffer.h"
#include "../../codec/codec.h"
#include "../../platform/descriptor.h"
#include "../../platform/pipe_size.h"
#include "../../platform/standard_streams.h"
#include "../../platform/terminal.h"
#include "../common/report.h"
#include "../common/status.h"
#include "../files/file_pass.h"
#include "../filter/filter.h"
#include "../filter/segment_reader.h"
#include "../keys/convert.h"
#include "../keys/key_setting_args.h"
#include "../value/input.h"
#include "../value/output.h"

namespace {

int fail(std::string_view message, int status) {
    report(message);
    return status;
}

// A closed standard input would read as an empty one: refused instead.
constexpr std::string_view closed_input = "cannot read standard input: it was closed when pwcode started";

int status_of(input_status s) { return s == input_status::failed ? exit_io : exit_undecodable; }

// The value of a single-value command: the argument, a prompt on a
// terminal, or all of standard input.
int obtain_value(const arguments& args, secret_buffer& value) {
    bool encoding = args.command == command_word::encode;
    if (args.value != nullptr) {
        value.append(args.value);
        return exit_ok;
    }
    if (standard_input_was_closed()) return fail(closed_input, exit_io);
    std::string error;
    if (is_terminal(standard_input)) {
        if (encoding) {
            const char* prompts[] = {"Password: ", "Repeat password: "};
            secret_buffer answers[2];
            // An empty password is refused at once, not after its repetition.
            bool stop_when_empty = !args.allow_empty && !args.legacy;
            input_status s = read_from_terminal(standard_input, prompts, 2, answers, error, stop_when_empty);
            if (s != input_status::ok) return fail(error, status_of(s));
            if (answers[0].view() != answers[1].view()) return fail("the passwords do not match", exit_undecodable);
            value = std::move(answers[0]);
            return exit_ok;
        }
        const char* prompts[] = {"Digit text: "};
        input_status s = read_from_terminal(standard_input, prompts, 1, &value, error);
        if (s != input_status::ok) return fail(error, status_of(s));
        return exit_ok;
    }
    std::size_t limit = encoding ? max_password_length : max_digit_text_length;
    input_status s = read_all(standard_input, limit, value, error);
    if (s == input_status::too_long) return fail(too_long_reason(encoding), exit_undecodable);
    if (s != input_status::ok) return fail(error, status_of(s));
    return exit_ok;
}

// The result goes to FILE as the legacy form writes it (no line end), or
// to standard output followed by one line end.
int emit_result(const arguments& args, secret_buffer& result) {
    if (args.output == nullptr) result.append("\n");
    std::string_view path = args.output != nullptr ? std::string_view(args.output) : std::string_view("-");
    return write_text(path, result.view());
}

int encode_one(const arguments& args, const codec_key& key) {
    secret_buffer password;
    if (int status = obtain_value(args, password); status != exit_ok) return status;
    // Enter at both prompts, an empty input or an unset variable: almost
    // always a mistake, and its digit text is empty. The legacy form has
    // always written that empty text, and scripts rely on it.
    if (password.size() == 0 && !args.allow_empty && !args.legacy)
        return fail("the password is empty; give --allow-empty to encode it all the same", exit_undecodable);
    if (std::string why = password_refusal(password.view()); !why.empty()) return fail(why, exit_undecodable);
    secret_buffer digits = encode_value(password.view(), key);
    password.clear();
    return emit_result(args, digits);
}

int decode_one(const arguments& args, const key_ring_result& keys) {
    secret_buffer digits;
    if (int status = obtain_value(args, digits); status != exit_ok) return status;
    // An empty input or an unset variable, as for encode; the legacy form
    // has always written the empty password for it.
    text_span text = trim_space({digits.data(), digits.size()});
    if (text.size == 0 && !args.allow_empty && !args.legacy)
        return fail("the digit text is empty; give --allow-empty to decode it to the empty password all the same",
                    exit_undecodable);
    secret_buffer password;
    decode_result result = decode_value(digits.view(), keys.ring, password);
    digits.clear();
    if (result.status != decode_status::ok) {
        std::string message = describe_refusal(result, keys.named);
        // The argument is the digit text itself, not a file holding one.
        // Said without the argument, which might be a secret.
        if (args.value != nullptr && result.status == decode_status::bad_character && something_named(args.value))
            message +=
                "; the argument is decoded as the digit text itself, and it names a file: to decode the "
                "digit text a file holds, give the file as standard input (pwcode decode < FILE)";
        return fail(message, exit_undecodable);
    }
    return emit_result(args, password);
}

int filter(const arguments& args, const key_ring_result& keys) {
    if (standard_input_was_closed()) return fail(closed_input, exit_io);
    key_result new_key;
    if (args.command == command_word::rekey) {
        new_key = load_key_file(args.new_key_file, "--new-key-file");
        if (!new_key.ok) return fail(new_key.error, exit_key);
    }
    stream_output out;
    if (!out.open(args.output != nullptr ? args.output : "-")) return fail(out.error(), exit_io);
    filter_settings settings;
    // The reader does the same for its end of the pipeline.
    if (args.output == nullptr) enlarge_pipe(standard_output, filter_pipe_size);
    settings.kind = args.command == command_word::encode   ? filter_kind::encode
                    : args.command == command_word::decode ? filter_kind::decode
                                                           : filter_kind::rekey;
    settings.zero_terminated = args.zero_terminated;
    settings.keys_named = keys.named;
    return run_filter(settings, keys.ring, &new_key.key, standard_input, out);
}

}  // namespace

int run_command(const arguments& args) {
    if (args.command == command_word::rekey && args.in_place) return run_file_pass(args);
    key_ring_result keys = load_key_ring(args);
    if (!keys.ok) return fail(keys.error, exit_key);
    if (args.filter()) return filter(args, keys);
    if (args.command == command_word::encode) return encode_one(args, keys.ring.current());
    return decode_one(args, keys);
}
