/*
 * Carries out the two legacy commands: encode a password or decode a digit text under the given
 * key, then write the result to OUTFILE through write_text. A refusal gives exit status 1, and a
 * write failure gives whatever status write_text returns.
 */
#include "legacy.h"

#include "convert.h"
#include "filter.h"
#include "output.h"
#include "report.h"
#include "status.h"

int legacy_encode(std::string_view password, std::string_view outfile, const key_text& key) {
    // An argument holds no zero byte; the length bound is the codec's.
    if (std::string why = password_refusal(password); !why.empty()) {
        report(why);
        return exit_undecodable;
    }
    secret_buffer digits = encode_value(password, key);
    return write_text(outfile, digits.view());
}

int legacy_decode(std::string_view digits, std::string_view outfile, const key_text& key) {
    secret_buffer password;
    // Any status but ok leaves OUTFILE untouched, and describe_refusal names the cause without
    // showing any of the text.
    decode_result result = decode_value(digits, key, password);
    if (result.status != decode_status::ok) {
        report(describe_refusal(result));
        return exit_undecodable;
    }
    return write_text(outfile, password.view());
}
