// SPDX-License-Identifier: MIT
// Windows has no systemd-creds: a sealed key file cannot be made or opened
// here, and says so.
#include "../machine_seal.h"

namespace {

seal_outcome unsupported() {
    seal_outcome result;
    result.fact = seal_fact::unsupported;
    result.detail = "no credential tool on Windows";
    return result;
}

}  // namespace

std::string_view seal_tool() { return "systemd-creds"; }

seal_outcome seal_secret(std::string_view, std::string_view, seal_key) { return unsupported(); }

seal_outcome unseal_secret(std::string_view, std::string_view) { return unsupported(); }
