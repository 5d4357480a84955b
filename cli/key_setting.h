// Where the key text comes from, and refusing one that is not 7 characters
// from 0x01 to 0x7F before it reaches the cipher.
#pragma once

#include <array>
#include <string>

#include "../cipher/wipe.h"

// The 7 characters and the terminating zero, as the cipher reads them.
struct key_text {
    std::array<char, 8> bytes{};
    key_text() = default;
    key_text(const key_text&) = default;
    key_text& operator=(const key_text&) = default;
    ~key_text() { wipe(bytes.data(), bytes.size()); }
    const char* c_str() const { return bytes.data(); }
};

// The places a key text may be found, in the order they are tried.
struct key_sources {
    std::string key_file_option;  // -k FILE, empty when not given
    const char* env_key = nullptr;       // PWCODE_KEY
    const char* env_key_file = nullptr;  // PWCODE_KEY_FILE
    std::string config_file;             // the installation's key file; empty: found where the program is
};

key_sources key_sources_from_environment(std::string key_file_option = {});

struct key_result {
    bool ok = false;
    key_text key;
    std::string error;  // says where the text came from and what is wrong; never the text
};

key_result load_key_text(const key_sources& sources);

// The key text in the file at path (one trailing line end, LF or CR LF,
// ignored), checked like any other; origin names the setting in messages,
// e.g. "--new-key-file". A file that others may read or write is refused.
key_result load_key_file(const std::string& path, const std::string& origin);
