// SPDX-License-Identifier: MIT
#include "args_utf8.h"

#include "../../base/utf16.h"
#include "../common/report.h"
#include "run.h"

// A failed conversion of any argument but the program name (index 0) clears every text converted
// so far, so the buffers holding earlier arguments go at once, and the message gives only the
// position.
utf8_argument_vector utf8_arguments(std::span<const std::u16string_view> arguments) {
    utf8_argument_vector result;
    result.texts.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        secret_buffer text;
        if (!utf16_to_utf8(arguments[i].data(), arguments[i].size(), text)) {
            if (i > 0) {
                result.texts.clear();
                result.error = "argument " + std::to_string(i) +
                               " holds an unpaired UTF-16 surrogate, which has no UTF-8 form (not shown, as it "
                               "may be a password)";
                return result;
            }
            text.append("pwcode");
        }
        // The length 1 is needed: a string_view made from "\0" alone would be empty, and argv()
        // hands these bytes out as C strings.
        text.append(std::string_view("\0", 1));
        result.texts.push_back(std::move(text));
    }
    // Only now: the texts no longer move.
    for (const secret_buffer& text : result.texts) result.pointers.push_back(text.data());
    // argv[argc] is a null pointer, as it is in main's own argv.
    result.pointers.push_back(nullptr);
    result.ok = true;
    return result;
}

int run_utf16(std::span<const std::u16string_view> arguments) {
    utf8_argument_vector converted = utf8_arguments(arguments);
    if (!converted.ok) {
        report(converted.error);
        return exit_undecodable;
    }
    return run(converted.argc(), converted.argv());
}
