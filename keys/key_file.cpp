// SPDX-License-Identifier: MIT
#include "key_file.h"

#include "../base/printable.h"
#include "../platform/descriptor.h"
#include "../platform/machine_seal.h"
#include "../platform/private_file.h"
#include "../platform/read_at_most.h"

namespace {

constexpr std::size_t min_sealed_line = 32;

bool base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// What the administrator reads when this machine cannot open a sealed key
// file: which case it is and what to do.
std::string why_not_unsealed(const seal_outcome& out) {
    std::string tool = printable(std::string(seal_tool()));
    switch (out.fact) {
    case seal_fact::done: break;
    case seal_fact::unsupported:
        return "is sealed to a machine, and this system has no systemd-creds to unseal it: use a key file in clear "
               "here";
    case seal_fact::no_tool:
        return "is sealed to a machine, and systemd-creds is not installed here (" + tool +
               "): install systemd, or use a key file in clear";
    case seal_fact::no_permission:
        return "is sealed to this machine, and only root may unseal it (this account may not read the machine's "
               "key): run as root, or have systemd hand the key to the service (LoadCredentialEncrypted=, or the "
               "credential server)";
    case seal_fact::other_machine:
        return "is sealed to another machine: this machine's key (its TPM, or /var/lib/systemd/credential.secret) "
               "does not open it; seal the key on this machine from the clear copy kept elsewhere (pwcode seal "
               "KEYFILE -o FILE)";
    case seal_fact::no_tpm:
        return "is sealed to a TPM that this machine does not offer (sealed to another machine, or the TPM is gone): "
               "seal the key on this machine from the clear copy kept elsewhere (pwcode seal KEYFILE -o FILE)";
    case seal_fact::wrong_name:
        return std::string("is a credential sealed under another name, not a pwcode key (pwcode seals under ") +
               sealed_key_name + ")";
    case seal_fact::not_sealed:
        return "looks sealed, but systemd-creds cannot read it: damaged or not a sealed key file";
    case seal_fact::not_started:
    case seal_fact::tool_failed: break;
    }
    return "is sealed, and " + tool + " could not unseal it (" + printable(out.detail) + ")";
}

}  // namespace

bool looks_sealed(std::string_view text) {
    std::size_t end = text.find('\n');
    std::string_view first = text.substr(0, end);
    if (first.ends_with('\r')) first.remove_suffix(1);
    // A line of a clear key file is a key text of 7 characters; the
    // sealed form's first line is far longer (systemd-creds writes 76 and
    // more). A mistyped key of a few characters too many is still read as
    // a clear key, and refused as one.
    if (first.size() < min_sealed_line) return false;
    for (char c : text)
        if (c != '\n' && c != '\r' && !base64_char(c)) return false;
    return true;
}

key_file_text read_key_file(const std::string& path) {
    key_file_text result;
    private_file file = open_private_file(path);
    if (file.fd < 0) {
        result.error = file.error;
        result.refusal = std::move(file.refusal);
        result.hint = std::move(file.hint);
        return result;
    }
    bool read = read_at_most(file.fd, max_sealed_file_read + 1, result.text, result.error);
    close_descriptor(file.fd);
    if (!read) return result;
    if (looks_sealed(result.text.view())) {
        result.sealed = true;
        if (result.text.size() > max_sealed_file_read) {
            result.seal_refusal = "is sealed and longer than " + std::to_string(max_sealed_file_read) +
                                  " bytes: more than a sealed ring of keys";
            return result;
        }
        seal_outcome out = unseal_secret(result.text.view(), sealed_key_name);
        if (out.fact != seal_fact::done) {
            result.seal_refusal = why_not_unsealed(out);
            return result;
        }
        result.text = std::move(out.output);
    }
    result.truncated = result.text.size() > max_key_file_read;
    if (result.truncated) result.text.resize(max_key_file_read + 1);
    else result.text.resize(without_line_end(result.text.view()).size());
    result.ok = true;
    return result;
}

sealed_key_file seal_key_file(std::string_view clear, seal_key with) {
    sealed_key_file result;
    seal_outcome out = seal_secret(clear, sealed_key_name, with);
    switch (out.fact) {
    case seal_fact::done:
        result.ok = true;
        result.text = std::move(out.output);
        return result;
    case seal_fact::unsupported:
        result.error = "this system has no systemd-creds to seal a key with: keep the key file in clear here";
        return result;
    case seal_fact::no_tool:
        result.error = "cannot seal the key: systemd-creds is not installed here (" +
                       printable(std::string(seal_tool())) + "); install systemd";
        return result;
    case seal_fact::no_permission:
        result.error = "cannot seal the key: only root may use the machine's key (run as root)";
        return result;
    case seal_fact::no_tpm:
        if (with != seal_key::tpm2) break;
        result.error = "cannot seal the key to a TPM: this machine offers none that systemd-creds can use (" +
                       printable(out.detail) + "); --with-key=host seals it with the host key instead";
        return result;
    default: break;
    }
    result.error = "cannot seal the key: " + printable(std::string(seal_tool())) + " failed (" +
                   printable(out.detail) + ")";
    return result;
}
