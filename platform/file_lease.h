// SPDX-License-Identifier: MIT
// A read lease on a file being rewritten: the kernel refuses it while any
// process has the file open for writing, and marks it broken as soon as
// one opens it for writing, holding that opener back until the lease is
// dropped. A rewrite that sees no break until after its rename lost no
// write; one that sees a break leaves the file alone, or says that a
// write may have gone to the old file.
//
// Only Linux has leases, and only for files the caller owns (or with
// CAP_LEASE) on local file systems; elsewhere take_read_lease says
// unavailable and the writer's other checks are all there is.
#pragma once

#include "file_ops.h"

enum class lease_status {
    held,
    in_use,       // another process has the file open for writing
    unavailable,  // no lease on this file system, for this caller, or this platform
};

// fd: the file, open for reading only. ops: the system calls to make.
lease_status take_read_lease(int fd, const file_ops& ops = system_file_ops());
// Whether a writer has asked for the file since the lease was taken.
bool lease_broken(int fd);
// Lets a waiting writer go on.
void drop_lease(int fd, const file_ops& ops = system_file_ops());
