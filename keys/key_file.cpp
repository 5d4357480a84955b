// SPDX-License-Identifier: MIT
#include "key_file.h"

#include <array>

#include "../base/printable.h"
#include "../platform/descriptor.h"
#include "../platform/machine_seal.h"
#include "../platform/private_file.h"
#include "../platform/read_at_most.h"

namespace {

// The first line of a sealed text must be at least this long, while a clear line is a 7-character
// key text. Because 32 is more than the 24 characters decoded below, the head loop never indexes
// past the end of the first line.
constexpr std::size_t min_sealed_line = 32;

// Accepts '=' padding anywhere in the scan. base64_value rejects '=' with -1, so a pad among the
// first 24 characters still makes the text count as not sealed.
bool base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// What a key file's text begins with: systemd-creds' base64 text starts
// with the 16 bytes that name how it was sealed.
enum class sealed_with { none, machine, nothing };

// Gives the 6-bit value of a character in the standard alphabet: 'A' is 0, 'a' is 26, '0' is 52.
// Any other character, '=' included, gives -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

using format_id = std::array<unsigned char, 16>;

// The host key, the TPM, both; and the null key (--with-key=tpm2-absent),
// which any machine opens.
constexpr std::array<format_id, 3> machine_formats{{
    {0x5a, 0x1c, 0x6a, 0x86, 0xdf, 0x9d, 0x40, 0x96, 0xb1, 0xd5, 0xa6, 0x5e, 0x08, 0x62, 0xf1, 0x9a},
    {0x0c, 0x7c, 0xc0, 0x7b, 0x11, 0x76, 0x45, 0x91, 0x9c, 0x4b, 0x0b, 0xea, 0x08, 0xbc, 0x20, 0xfe},
    {0x93, 0xa8, 0x94, 0x09, 0x48, 0x74, 0x44, 0x90, 0x90, 0xca, 0xf2, 0xfc, 0x93, 0xca, 0xb5, 0x53},
}};
// Kept apart from machine_formats so that such a file is recognised as sealed and then refused,
// rather than being read as a clear key file.
constexpr format_id null_format{0x05, 0x84, 0x69, 0xda, 0xf6, 0xf5, 0x43, 0x24,
                                0x80, 0x05, 0x49, 0xda, 0x0f, 0x8e, 0xa2, 0xfb};

// Takes the first line without a CR, checks its length and that the whole text uses only the
// alphabet and line ends. It then decodes the first 24 characters and compares the first 16 bytes
// with the known format names.
sealed_with sealing_of(std::string_view text) {
    std::size_t end = text.find('\n');
    std::string_view first = text.substr(0, end);
    if (first.ends_with('\r')) first.remove_suffix(1);
    // A line of a clear key file is a key text of 7 characters; the
    // sealed form's first line is far longer (systemd-creds writes 76 and
    // more).
    if (first.size() < min_sealed_line) return sealed_with::none;
    // The whole text is scanned, not only the first line. One byte outside the alphabet, such as a
    // space, makes the file a clear one.
    for (char c : text)
        if (c != '\n' && c != '\r' && !base64_char(c)) return sealed_with::none;
    // 24 characters: 18 bytes, the 16 of the format's name first.
    std::array<unsigned char, 18> head{};
    // Each group of 4 characters gives 24 bits, split into 3 bytes. For example, "AAAB" gives bits
    // = 1, so the bytes are 0, 0, 1.
    for (std::size_t i = 0; i < 24; i += 4) {
        unsigned long bits = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int v = base64_value(first[i + j]);
            if (v < 0) return sealed_with::none;
            bits = bits << 6 | static_cast<unsigned long>(v);
        }
        // Group k fills bytes 3k to 3k+2, so the sixth group (i = 20) fills bytes 15 to 17.
        head[i / 4 * 3] = static_cast<unsigned char>(bits >> 16);
        head[i / 4 * 3 + 1] = static_cast<unsigned char>(bits >> 8);
        head[i / 4 * 3 + 2] = static_cast<unsigned char>(bits);
    }
    // Only the first 16 decoded bytes are compared; the last two are decoded but ignored.
    format_id id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = head[i];
    for (const format_id& known : machine_formats)
        if (id == known) return sealed_with::machine;
    // A name that matches none of the four known formats makes the text count as not sealed, so it
    // is read as a clear file.
    return id == null_format ? sealed_with::nothing : sealed_with::none;
}

// What the administrator reads when this machine cannot open a sealed key
// file: which case it is and what to do.
std::string why_not_unsealed(const seal_outcome& out) {
    // The tool's name goes through printable before it appears in any message.
    std::string tool = printable(std::string(seal_tool()));
    // The cases done, not_started and tool_failed fall through to the general message that carries
    // the tool's own detail.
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

// Also true for the null-key format, so a file sealed with the null key counts as sealed.
bool looks_sealed(std::string_view text) { return sealing_of(text) != sealed_with::none; }

key_file_text read_key_file(const std::string& path) {
    key_file_text result;
    private_file file = open_private_file(path);
    if (file.fd < 0) {
        result.error = file.error;
        result.refusal = std::move(file.refusal);
        result.hint = std::move(file.hint);
        return result;
    }
    // Reads one byte past max_sealed_file_read, so a file longer than the bound shows up as too
    // long below instead of being silently cut short.
    bool read = read_at_most(file.fd, max_sealed_file_read + 1, result.text, result.error);
    close_descriptor(file.fd);
    // On a failed read, error holds the errno and ok stays false.
    if (!read) return result;
    // Sealing is judged on the raw text, before any cut to max_key_file_read.
    if (sealed_with how = sealing_of(result.text.view()); how != sealed_with::none) {
        result.sealed = true;
        // Refused before any unsealing is tried, since any machine would open this file.
        if (how == sealed_with::nothing) {
            result.seal_refusal =
                "is sealed with the null key (systemd-creds --with-key=tpm2-absent), which any "
                "machine opens: seal the key to this machine (pwcode seal KEYFILE -o FILE)";
            return result;
        }
        // This check applies only to sealed text. A long clear file is not refused here; it is
        // marked truncated further down.
        if (result.text.size() > max_sealed_file_read) {
            result.seal_refusal = "is sealed and longer than " + std::to_string(max_sealed_file_read) +
                                  " bytes: more than a sealed ring of keys";
            return result;
        }
        // The unsealed output replaces the sealed text and is then handled exactly like a clear
        // file's content.
        seal_outcome out = unseal_secret(result.text.view(), sealed_key_name);
        if (out.fact != seal_fact::done) {
            result.seal_refusal = why_not_unsealed(out);
            return result;
        }
        result.text = std::move(out.output);
    }
    // A file past the bound keeps max_key_file_read + 1 bytes, so the caller still sees it as too
    // long. Otherwise one line end is dropped, e.g. "abcdefg\r\n" keeps 7 bytes.
    result.truncated = result.text.size() > max_key_file_read;
    if (result.truncated) result.text.resize(max_key_file_read + 1);
    else result.text.resize(without_line_end(result.text.view()).size());
    result.ok = true;
    return result;
}

sealed_key_file seal_key_file(std::string_view clear, seal_key with) {
    sealed_key_file result;
    seal_outcome out = seal_secret(clear, sealed_key_name, with);
    // Each seal fact becomes a message that says what to do instead.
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
        // no_tpm gets its own message only when a TPM was asked for. With any other key it falls
        // through to the general failure message.
        if (with != seal_key::tpm2) break;
        result.error = "cannot seal the key to a TPM: this machine offers none that systemd-creds can use (" +
                       printable(out.detail) + "); --with-key=host seals it with the host key instead";
        return result;
    default: break;
    }
    // Covers not_started, tool_failed and any fact not handled above, and passes on the tool's
    // detail.
    result.error =
        "cannot seal the key: " + printable(std::string(seal_tool())) + " failed (" + printable(out.detail) + ")";
    return result;
}
