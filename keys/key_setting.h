// SPDX-License-Identifier: MIT
// Where the key texts come from, and refusing one that is not 7 characters
// from 0x01 to 0x7F before it reaches the cipher. The command and the
// library load keys by these rules, through this code.
//
// A key file holds one key text, or a ring of them, one per line: the
// first is the current key, which encodes; the others are older keys
// still accepted for decoding, tried in order. A line ends with LF or
// CR LF, and one line end may follow the last key; a blank line, and so a
// second line end at the end, is refused, since it is as likely a key
// lost as a stray key press. A ring holds at most max_ring_keys keys, and
// a key file is read up to max_key_file_read bytes.
#pragma once

#include <string>
#include <vector>

#include "../codec/key_ring.h"
#include "key_file.h"

// The places a key text may be found, in the order they are tried.
struct key_sources {
    std::vector<std::string> key_file_options;          // every -k FILE, in order; empty: none given
    const char* env_key = nullptr;                      // PWCODE_KEY
    const char* env_key_file = nullptr;                 // PWCODE_KEY_FILE
    std::string installation_file;                      // the installation's key file; empty: find_installation_file()
    std::string (*find_installation_file)() = nullptr;  // where it is, asked only when it is the one needed
                                                        // (empty: no place to trust, no key);
                                                        // none: installation_key_file()
};

// PWCODE_KEY and PWCODE_KEY_FILE as the environment has them.
key_sources key_sources_from_environment();

// Why keys could not be had, for a caller that tells the cases apart
// without the message (the library's statuses).
enum class key_failure {
    none,
    unreadable,   // a key file cannot be read (error_number says why)
    not_private,  // others may read or write a key file
    invalid,      // not key texts, or more than a ring holds
    sealed,       // a sealed key file that this machine cannot unseal (or this account may not)
};

// Where the keys of a ring came from: a key text in the environment is
// wiped once the program it was for has started, so it cannot be read a
// second time; files can.
enum class key_origin { files, environment };

struct key_ring_result {
    bool ok = false;
    std::vector<key_text> keys;  // when ok: the current key first
    key_ring ring;               // when ok: the same keys, ready for the codec
    // When ok: the keys as a message names them: "the key from PWCODE_KEY",
    // "any of the 3 keys from the key file /etc/pwcode/key". Never a key.
    std::string named;
    std::string from;  // the places the keys came from, for named
    key_origin origin = key_origin::files;
    std::string error;  // when not ok: where the text came from and what is wrong; never the text
    key_failure failure = key_failure::none;
    int error_number = 0;  // unreadable: the errno
};

// The keys of the first place in sources that is set: every -k file, in
// the order given (each may be a ring), else PWCODE_KEY (one key), else the
// file PWCODE_KEY_FILE names, else the installation's key file.
key_ring_result load_key_ring(const key_sources& sources);

// Adds the keys in the file at path to ring, after those it holds; origin
// names the setting in messages, e.g. "--old-key-file". False, with
// ring.ok false and the error set, when they cannot be had.
bool add_key_file(key_ring_result& ring, const std::string& path, const std::string& origin);

struct key_result {
    bool ok = false;
    key_text key;
    std::string error;  // says where the text came from and what is wrong; never the text
};

// The current key of load_key_ring(sources): the one that encodes.
key_result load_key_text(const key_sources& sources);

// The current key of the file at path (its first line; every line is
// checked), e.g. for --new-key-file, which origin names in messages. A
// file that others may read or write is refused.
key_result load_key_file(const std::string& path, const std::string& origin);
