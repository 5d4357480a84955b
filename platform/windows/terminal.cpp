// SPDX-License-Identifier: MIT
#include "../terminal.h"

#include <io.h>

#include <string>

#include "../../base/utf16.h"
#include "windows_text.h"

namespace {

// The console input whose echo is off, and how to turn it back on, for
// the console handler: Ctrl-C, Ctrl-Break and closing the window end the
// process from another thread.
HANDLE quiet_console = nullptr;
DWORD saved_mode = 0;

BOOL WINAPI restore_echo(DWORD) {
    if (quiet_console != nullptr) SetConsoleMode(quiet_console, saved_mode);
    return FALSE;  // then the process ends as it would have
}

HANDLE handle_of(int fd) {
    // Only for descriptors pwcode holds open (standard input): the C
    // library may end the process when asked about one it does not have.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void write_prompt(HANDLE out, bool console, std::string_view text) {
    if (console) {
        write_console(out, text);
        return;
    }
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

enum class line_status { ok, end, failed, not_unicode };

// One line from the console, as UTF-16 and then UTF-8. A console in line
// mode hands over whole lines ending in CR LF; Ctrl-Z alone on a line is
// the end of input.
line_status read_line(HANDLE in, secret_buffer& line, DWORD& error) {
    line.resize(0);
    secret_buffer units;  // UTF-16 code units, as bytes
    char16_t chunk[256];
    line_status status = line_status::ok;
    for (bool done = false; !done;) {
        DWORD got = 0;
        if (!ReadConsoleW(in, chunk, sizeof chunk / sizeof chunk[0], &got, nullptr)) {
            error = GetLastError();
            status = line_status::failed;
            break;
        }
        if (got == 0) {
            if (units.size() == 0) status = line_status::end;
            break;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (chunk[i] == u'\n') {
                done = true;
                break;
            }
            units.append({reinterpret_cast<const char*>(&chunk[i]), sizeof(char16_t)});
        }
    }
    wipe(chunk, sizeof chunk);
    std::size_t count = units.size() / sizeof(char16_t);
    const auto* text = reinterpret_cast<const char16_t*>(units.data());
    if (count > 0 && text[count - 1] == u'\r') --count;
    if (status == line_status::ok && count == 1 && text[0] == u'\x1A') status = line_status::end;
    if (status == line_status::ok && !utf16_to_utf8(text, count, line)) status = line_status::not_unicode;
    return status;
}

}  // namespace

// _isatty() says yes for the NUL device too; only a console has a mode.
bool is_terminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

input_status read_from_terminal(int fd, const char* const* prompts, std::size_t count, secret_buffer* values,
                                std::string& error, bool stop_when_empty) {
    HANDLE in = handle_of(fd);
    DWORD saved = 0;
    if (!GetConsoleMode(in, &saved)) {
        error = "cannot turn off echo on the console: " + windows_error(GetLastError());
        return input_status::failed;
    }
    // The prompts go to the console itself, whatever standard error is.
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    bool own_out = out != INVALID_HANDLE_VALUE;
    if (!own_out) out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD out_mode = 0;
    bool console_out = GetConsoleMode(out, &out_mode) != 0;

    saved_mode = saved;
    quiet_console = in;
    SetConsoleCtrlHandler(restore_echo, TRUE);
    DWORD quiet = (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    input_status status = input_status::ok;
    if (!SetConsoleMode(in, quiet)) {
        error = "cannot turn off echo on the console: " + windows_error(GetLastError());
        status = input_status::failed;
    }
    for (std::size_t i = 0; status == input_status::ok && i < count; ++i) {
        write_prompt(out, console_out, prompts[i]);
        DWORD read_error = 0;
        line_status line = read_line(in, values[i], read_error);
        write_prompt(out, console_out, "\r\n");  // the line end typed was not echoed
        if (line == line_status::end) {
            error = "no value was entered at the prompt";
            status = input_status::cancelled;
        } else if (line == line_status::not_unicode) {
            error = "the value typed holds a lone UTF-16 surrogate, which has no UTF-8 form";
            status = input_status::cancelled;
        } else if (line == line_status::failed && read_error == ERROR_OPERATION_ABORTED) {
            // Ctrl-C: the console handler ends the process meanwhile.
            error = "interrupted at the prompt";
            status = input_status::cancelled;
        } else if (line == line_status::failed) {
            error = "cannot read the console: " + windows_error(read_error);
            status = input_status::failed;
        } else if (stop_when_empty && values[i].size() == 0) {
            break;
        }
    }
    // Echo back on, on every path.
    SetConsoleMode(in, saved);
    SetConsoleCtrlHandler(restore_echo, FALSE);
    quiet_console = nullptr;
    if (own_out) CloseHandle(out);
    if (status != input_status::ok)
        for (std::size_t v = 0; v < count; ++v) values[v].resize(0);
    return status;
}
