// SPDX-License-Identifier: MIT
// The command's key setting: its -k options, then the environment and the
// installation's key file beside the program.
#include "key_setting_args.h"

#include "../../platform/descriptor.h"
#include "../../platform/environment.h"
#include "../../platform/installation_key.h"
#include "../common/request.h"

key_ring_result load_key_ring(const arguments& args) {
    key_sources sources = key_sources_from_environment();
    sources.key_file_options.assign(args.key_files.begin(), args.key_files.end());
    // The installation lookup is handed over as a function and is not called here.
    sources.find_installation_file = installation_key_file;
    return load_key_ring(sources);
}

key_ring_result load_server_key_ring(const arguments& args) {
    key_ring_result fresh = load_key_ring(args);
    // The credential is only a fallback. A success, or any -k file given, returns the usual result
    // as it is, error included.
    if (fresh.ok || !args.key_files.empty()) return fresh;
    const char* directory = environment_setting("CREDENTIALS_DIRECTORY");
    // A missing or relative CREDENTIALS_DIRECTORY leaves the usual result.
    if (directory == nullptr || *directory != '/') return fresh;
    key_sources sources;
    sources.key_file_options.push_back(std::string(directory) + "/" + server_key_credential);
    // The credential is read once to see that it exists and holds text. An empty one counts as
    // none.
    key_file_text credential = read_key_file(sources.key_file_options.front());
    if (!credential.ok || credential.text.size() == 0) return fresh;
    // The text is dropped at once, and load_key_ring reads the file again through sources.
    credential = {};
    key_ring_result handed = load_key_ring(sources);
    // If the credential fails too, the error of the usual sources is the one returned.
    return handed.ok ? std::move(handed) : std::move(fresh);
}
