// SPDX-License-Identifier: MIT
// The command's key setting: its -k options, then the environment and the
// installation's key file beside the program.
#pragma once

#include "../../keys/key_setting.h"

struct arguments;

// The keys of the command line's -k files, or else of the environment
// and the installation, exactly as every command that decodes finds them.
key_ring_result load_key_ring(const arguments& args);

// The keys of the credential server: those of load_key_ring(args), read
// afresh for every request, so that a rotation reaches the server without
// a restart; where they cannot be had (a key sealed to a TPM that the
// server's sandbox does not reach, a clear key file removed), the key that
// systemd unsealed for the server at its start, the credential
// server_key_credential in $CREDENTIALS_DIRECTORY. An empty credential is
// none: the unit's default when no sealed key file exists.
key_ring_result load_server_key_ring(const arguments& args);

constexpr const char* server_key_credential = "pwcode-key";
