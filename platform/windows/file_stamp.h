// SPDX-License-Identifier: MIT
// A file's stamp from an open handle: volume serial number and file index,
// size, and the last-write and change times in 100 ns units.
#pragma once

#include "../file_stamp.h"
#include "windows_text.h"

// False when the handle cannot be asked (GetLastError() says why);
// attributes receives the file's attributes (directory, reparse point).
bool stamp_of(HANDLE file, file_stamp& stamp, DWORD& attributes);
