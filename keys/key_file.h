// SPDX-License-Identifier: MIT
// Reading the key text from a key file, by the one rule of the command and
// the library: the file is opened once, refused before a byte of it is read
// when others may read or write it, read up to a bound, and one line end
// (LF or CR LF) after the text is not part of it.
//
// A key file may be sealed to the machine (pwcode seal, keygen --sealed):
// systemd-creds' text, base64 lines of which the first is longer than any
// line of a key file in clear and begins with the name of a format
// systemd-creds seals to a machine with. It is unsealed in memory, and what comes
// out is read by the same rule as a clear file; a sealed file that this
// machine cannot open is refused, saying why and what to do.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "../base/secret_buffer.h"
#include "../base/wipe.h"
#include "../codec/key.h"
#include "../platform/machine_seal.h"

// The 7 characters and the terminating zero, as the cipher reads them.
struct key_text {
    std::array<char, key_text_length + 1> bytes{};
    key_text() = default;
    key_text(const key_text&) = default;
    key_text& operator=(const key_text&) = default;
    ~key_text() { wipe(bytes.data(), bytes.size()); }
    const char* c_str() const { return bytes.data(); }
};

// Bytes of a key file read at most: far more than a key text and its line
// end, so that a file of a few extra bytes can be told apart from a long one.
constexpr std::size_t max_key_file_read = 4096;

// Bytes of a sealed key file read at most: a sealed ring of
// max_key_file_read bytes and the tool's header, with room to spare.
constexpr std::size_t max_sealed_file_read = 16384;

// The credential name a key is sealed under: systemd-creds refuses to
// unseal it under another, so no other credential passes for a key file.
constexpr const char* sealed_key_name = "pwcode-key";

// Whether the text of a key file is the sealed form: never true of a file
// that holds valid key texts in clear.
bool looks_sealed(std::string_view text);

struct key_file_text {
    bool ok = false;
    secret_buffer text;        // when ok: the key text (or the lines of a ring), as yet unchecked
    bool truncated = false;    // when ok: the file goes on past max_key_file_read
    int error = 0;             // when not ok and refusal is empty: why it could not be read (an errno)
    std::string refusal;       // when not ok: others may use it; what is wrong and what to do
    std::string hint;          // when not ok for want of permission: how to get it, or empty
    bool sealed = false;       // the file is sealed (ok: it was unsealed)
    std::string seal_refusal;  // when not ok: it is sealed and cannot be unsealed here; why and what to do
};

key_file_text read_key_file(const std::string& path);

// The keys of a ring in clear (one per line, each ended by LF), sealed to
// this machine under sealed_key_name: the text of a sealed key file.
struct sealed_key_file {
    bool ok = false;
    secret_buffer text;  // when ok: what the file holds (not secret: only this machine opens it)
    std::string error;   // when not ok: why it could not be sealed and what to do
};

sealed_key_file seal_key_file(std::string_view clear, seal_key with);
