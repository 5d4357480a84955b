// SPDX-License-Identifier: MIT
#include <string>

#include "../common/status.h"
#include "../keys/key_setting_args.h"
#include "file_pass_state.h"

// Key 1 is the current key: the first of the -k files (each may be a
// ring), else of the usual places; then the other keys of those, and the
// --old-key-file files, in order. rekey moves the texts to --new-key-file,
// or without it to key 1.
bool load_pass_keys(const arguments& args, file_pass& r, int& status) {
    auto usable = [&](bool ok, const std::string& error) {
        if (ok) return true;
        report(error);
        status = exit_key;
        return false;
    };
    key_ring_result keys = load_key_ring(args);
    if (!usable(keys.ok, keys.error)) return false;
    for (const char* path : args.old_key_files)
        if (!usable(add_key_file(keys, path, "--old-key-file"), keys.error)) return false;
    r.keys = std::move(keys.ring);
    if (!r.rekeying) return true;
    key_text new_key = keys.keys.front();
    if (args.new_key_file != nullptr) {
        key_result k = load_key_file(args.new_key_file, "--new-key-file");
        if (!usable(k.ok, k.error)) return false;
        new_key = k.key;
    }
    r.new_key.add(new_key.c_str());
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
        r.rekey_keys.add(keys.keys[i].c_str());
        if (r.new_number == 0 && keys.keys[i].bytes == new_key.bytes) r.new_number = i + 1;
    }
    if (r.new_number != 0) return true;
    r.new_number = keys.keys.size() + 1;
    return usable(r.rekey_keys.add(new_key.c_str()),
                  "the new key and the " + std::to_string(keys.keys.size()) +
                      " keys tried make more than a ring holds (" + std::to_string(max_ring_keys) +
                      "): each is one more chance for a wrong text to pass; rekey in two steps");
}
