// SPDX-License-Identifier: MIT
// Sealing a secret to this machine and unsealing it again, through the
// system's own credential tool (systemd-creds on Linux): pwcode adds no
// cryptography of its own. This layer only runs the tool and reports what
// happened as facts; what they mean for a key, and the words for it, are
// decided above it.
#pragma once

#include <string>
#include <string_view>

#include "../base/secret_buffer.h"

// Which of the machine's keys seals: the tool's choice (a TPM when there is
// one, else the host key), the TPM only, or the host key only.
enum class seal_key { automatic, tpm2, host };

enum class seal_fact {
    done,
    unsupported,    // this platform has no such tool
    no_tool,        // the tool is not installed where this build looks for it
    not_started,    // it could not be started, or its output exceeded the bound (detail says)
    no_permission,  // it could not read the machine's key: this account may not
    other_machine,  // the machine's key does not open it, or the machine has no such key
    no_tpm,         // it needs a TPM that this machine does not offer
    wrong_name,     // sealed under another credential name
    not_sealed,     // not a sealed credential, or damaged
    tool_failed,    // it failed otherwise (detail: its exit status and first line of errors)
};

struct seal_outcome {
    seal_fact fact = seal_fact::tool_failed;
    secret_buffer output;  // done: the sealed text, or the unsealed secret
    std::string detail;    // not done: the tool's own first line of errors, or why it could not run
};

// The tool this build runs: an absolute path fixed when it was built.
std::string_view seal_tool();

// clear sealed under name, with the machine's key chosen by with.
seal_outcome seal_secret(std::string_view clear, std::string_view name, seal_key with);

// sealed (as seal_secret made it) opened, when it was sealed under name.
seal_outcome unseal_secret(std::string_view sealed, std::string_view name);
