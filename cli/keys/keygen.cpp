// SPDX-License-Identifier: MIT
#include "keygen.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "../../base/secret_buffer.h"
#include "../../base/wipe.h"
#include "../../codec/key.h"
#include "../../keys/key_file.h"
#include "../../keys/key_setting.h"
#include "../../platform/random_bytes.h"
#include "../../platform/stream_output.h"
#include "../common/report.h"
#include "../common/status.h"

namespace {

constexpr unsigned first_char = 0x21;
constexpr unsigned char_count = 0x7E - first_char + 1;  // 94
// Bytes from the largest multiple of 94 up are drawn again: taking every
// byte modulo 94 would make the first 68 characters more likely.
constexpr unsigned accepted_below = 256 / char_count * char_count;  // 188

int fail(const std::string& message, int status = exit_io) {
    report(message);
    return status;
}

seal_key seal_key_of(const char* kind) {
    std::string_view k = kind != nullptr ? kind : "auto";
    return k == "tpm2" ? seal_key::tpm2 : k == "host" ? seal_key::host : seal_key::automatic;
}

// A new file only, through the same writer as every result: created 0600
// beside its name and renamed into place only if the name is still free,
// so that no half-written key is ever seen there.
int write_new(const arguments& args, std::string_view content) {
    std::string_view path = args.output != nullptr ? std::string_view(args.output) : std::string_view("-");
    stream_output out;
    if (!out.open(path, if_exists::refuse) || !out.write(content) || !out.commit()) return fail(out.error());
    return exit_ok;
}

}  // namespace

bool random_key_chars(std::span<char> out) {
    std::array<unsigned char, 64> pool;
    std::size_t used = pool.size();
    bool ok = true;
    for (char& c : out) {
        for (;;) {
            if (used == pool.size()) {
                if (!random_bytes(pool.data(), pool.size())) {
                    ok = false;
                    break;
                }
                used = 0;
            }
            unsigned byte = pool[used++];
            if (byte < accepted_below) {
                c = static_cast<char>(first_char + byte % char_count);
                break;
            }
        }
        if (!ok) break;
    }
    wipe(pool.data(), pool.size());
    return ok;
}

int run_keygen(const arguments& args) {
    secret_buffer key(key_text_length + 1);
    if (!random_key_chars(std::span<char>(key.data(), key_text_length)))
        return fail(std::string("cannot read random bytes from the kernel: ") + std::strerror(errno));
    key.data()[key_text_length] = '\n';
    if (!args.sealed) return write_new(args, key.view());
    sealed_key_file sealed = seal_key_file(key.view(), seal_key_of(args.with_key));
    if (!sealed.ok) return fail(sealed.error, exit_key);
    return write_new(args, sealed.text.view());
}

int run_seal(const arguments& args) {
    // Read by the rules of every key file (private, key texts, a ring at
    // most so long); a sealed one is unsealed first, to be sealed anew.
    // Several make one ring, in the order given, as several -k do.
    key_ring_result keys;
    for (const char* path : args.paths)
        if (!add_key_file(keys, path, "seal")) return fail(keys.error, exit_key);
    secret_buffer clear;
    for (const key_text& k : keys.keys) {
        clear.append(std::string_view(k.c_str(), key_text_length));
        clear.append("\n");
    }
    keys = {};
    sealed_key_file sealed = seal_key_file(clear.view(), seal_key_of(args.with_key));
    clear.clear();
    if (!sealed.ok) return fail(sealed.error, exit_key);
    return write_new(args, sealed.text.view());
}
