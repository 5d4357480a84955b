// SPDX-License-Identifier: MIT
// Digit texts where they live, inside configuration files:
// rekey --in-place moves them to a new key text, scan lists them.
//
// A digit text is a maximal run of digits of the right length (see
// digit_runs.h) that decodes under one of the given key texts; the key
// check refuses everything else, and every byte outside the runs that are
// converted stays as it was. A run that no key can have made (a group
// above 65535) is passed over as any other number is; one that some key
// could have made but no given key decodes is named, unless a baseline
// (baseline.h) records it. A file is replaced through the output writer,
// only when one of its texts changed, and not at all when it changed on
// disk while it was being rekeyed.
#pragma once

#include <cstddef>

#include <string>
#include <string_view>

#include "../../codec/key_ring.h"
#include "../common/request.h"
#include "../common/status.h"
#include "../value/output.h"

// Runs rekey --in-place or scan; returns the exit status. ops: the
// writer's system calls, so that tests can step in between reading a file
// and replacing it.
int run_file_pass(const arguments& args, const file_ops& ops = system_file_ops());
