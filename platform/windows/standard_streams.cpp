// SPDX-License-Identifier: MIT
#include "../standard_streams.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include "windows_text.h"

namespace {

bool closed_at_start[3];

// Kept from a crash report: the heap, which holds the key text and
// passwords (werapi.h's WER_FAULT_REPORTING_FLAG_NOHEAP).
constexpr DWORD report_without_heap = 1;

}  // namespace

bool prepare_process() {
    // No dialog box may wait for a click: pwcode runs in scripts.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    using set_flags = HRESULT(WINAPI*)(DWORD);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        if (auto wer_set_flags =
                reinterpret_cast<set_flags>(reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags"))))
            wer_set_flags(report_without_heap);

    bool ok = true;
    constexpr DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd < 3; ++fd) {
        // Asked of the system, not the C library, which may end the process
        // when asked about a descriptor it does not have.
        HANDLE h = GetStdHandle(standard[fd]);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            closed_at_start[fd] = true;
            int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (null < 0 || (null != fd && _dup2(null, fd) != 0)) ok = false;
            if (null >= 0 && null != fd) _close(null);
            if (!ok) continue;
            SetStdHandle(standard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
        }
        // Text mode would add a CR before every LF written and end the
        // input at the first byte 0x1A.
        _setmode(fd, _O_BINARY);
    }
    return ok;
}

bool standard_input_was_closed() { return closed_at_start[0]; }
bool standard_output_was_closed() { return closed_at_start[1]; }

void write_standard_error(std::string_view line) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        write_console(h, line);
        return;
    }
    [[maybe_unused]] int n = _write(2, line.data(), static_cast<unsigned>(line.size()));
}
