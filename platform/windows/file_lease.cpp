// SPDX-License-Identifier: MIT
// Windows has no read lease a writer waits for; the writer checks the
// file's identity and stamp before replacing it.
#include "../file_lease.h"

lease_status take_read_lease(int, const file_ops&) { return lease_status::unavailable; }
bool lease_broken(int) { return false; }
void drop_lease(int, const file_ops&) {}
