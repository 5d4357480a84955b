// SPDX-License-Identifier: MIT
// What every part of the Windows layer needs: <windows.h> without its
// min/max macros, paths and messages between UTF-8 (the program's own
// text) and UTF-16 (the system's).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

// The UTF-16 form of a UTF-8 path. A path from the command line was UTF-16
// before it was UTF-8, so it converts back exactly.
std::wstring wide_path(std::string_view path);

// The system's text for a GetLastError() code, in English where the
// system has it, without its line end.
std::string windows_error(DWORD code);

// Writes text to the console handle as UTF-16 (a console shows only that
// right); the converted copy is wiped, since the text may be a password.
bool write_console(HANDLE console, std::string_view text);
