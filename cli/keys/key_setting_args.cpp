// SPDX-License-Identifier: MIT
// The command's key setting: its -k options, then the environment and the
// installation's key file beside the program.
#include "key_setting_args.h"

#include "../../platform/installation_key.h"
#include "../common/request.h"

key_ring_result load_key_ring(const arguments& args) {
    key_sources sources = key_sources_from_environment();
    sources.key_file_options.assign(args.key_files.begin(), args.key_files.end());
    sources.find_installation_file = installation_key_file;
    return load_key_ring(sources);
}
