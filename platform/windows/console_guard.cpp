// SPDX-License-Identifier: MIT
#include "console_guard.h"

#include "windows_text.h"

namespace {

SRWLOCK guarded = SRWLOCK_INIT;
bool installed = false;

// Runs on a thread of its own. Taken for good: the writer cannot start
// another guarded step, and the process ends (the default handler, next
// in line) with every temporary file marked for deletion.
BOOL WINAPI wait_for_guarded_step(DWORD) {
    AcquireSRWLockExclusive(&guarded);
    return FALSE;
}

}  // namespace

temp_guard_block::temp_guard_block() {
    if (!installed) installed = SetConsoleCtrlHandler(wait_for_guarded_step, TRUE) != 0;
    AcquireSRWLockExclusive(&guarded);
}

temp_guard_block::~temp_guard_block() { ReleaseSRWLockExclusive(&guarded); }
