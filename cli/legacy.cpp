#include "legacy.h"

#include <cstring>

#include "../codec/codec.h"
#include "output.h"
#include "report.h"
#include "run.h"
#include "secret.h"

namespace {

int write_result_text(std::string_view outfile, std::string_view text) {
    write_result written = write_output(outfile, std::span<const char>(text.data(), text.size()));
    if (!written.ok) {
        report(written.error);
        return exit_io;
    }
    return exit_ok;
}

}  // namespace

int legacy_encode(std::string_view password, std::string_view outfile, const key_text& key) {
    if (password.size() > max_password_length) {
        report("the password is too long");
        return exit_undecodable;
    }
    subkey_table enc;
    idea_expand_key(key.c_str(), enc);
    secret_buffer digits(20 * ((password.size() + 3) / 4) + 1);
    std::size_t n = encode_bytes(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                                 digits.data(), enc);
    wipe(enc.data(), sizeof enc);
    return write_result_text(outfile, {digits.data(), n});
}

int legacy_decode(std::string_view digits, std::string_view outfile, const key_text& key) {
    subkey_table enc, dec;
    idea_expand_key(key.c_str(), enc);
    idea_invert_key(enc, dec);
    secret_buffer password(digits.size() / 5 + 1);
    decode_result result = decode_digits(digits.data(), digits.size(), password.data(), dec);
    wipe(enc.data(), sizeof enc);
    wipe(dec.data(), sizeof dec);
    if (result.status != decode_status::ok) {
        report(describe_refusal(result));
        return exit_undecodable;
    }
    return write_result_text(outfile, {password.data(), std::strlen(password.data())});
}
