// SPDX-License-Identifier: MIT
// The command's key setting: its -k options, then the environment and the
// installation's key file beside the program.
#pragma once

#include "../../keys/key_setting.h"

struct arguments;

// The keys of the command line's -k files, or else of the environment
// and the installation, exactly as every command that decodes finds them.
key_ring_result load_key_ring(const arguments& args);
