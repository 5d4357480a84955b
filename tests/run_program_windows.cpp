// SPDX-License-Identifier: MIT
// run_program on Windows: pwcode.exe, found beside the test program, is
// started with CreateProcessW as a Windows user's shell starts it: the
// arguments (UTF-8 here) become one UTF-16 command line, quoted by the
// rules the C runtime splits it by, and the standard streams are pipes.
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

// A program that has not ended by then is ended, and its run reported as
// killed (status 128 + 9, as for SIGKILL on POSIX), so that no test hangs.
constexpr DWORD time_limit_ms = 60'000;
constexpr int killed_status = 128 + 9;

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("run_program: an argument or variable is not UTF-8");
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a quote, where each is doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring program_path() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) throw std::runtime_error("run_program: cannot find the test program's path");
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"pwcode.exe";
}

bool same_name(const std::wstring& entry, const wchar_t* name) {
    std::size_t n = wcslen(name);
    return entry.size() > n && entry[n] == L'=' &&
           CompareStringOrdinal(entry.c_str(), static_cast<int>(n), name, static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// The test's own environment without PWCODE_KEY and PWCODE_KEY_FILE, then
// the run's additions, as one block of NUL-terminated entries.
std::wstring environment_block(const program_run& run) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
            std::wstring entry(p);
            if (same_name(entry, L"PWCODE_KEY") || same_name(entry, L"PWCODE_KEY_FILE")) continue;
            entries.push_back(std::move(entry));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : run.env) entries.push_back(wide(name) + L"=" + wide(value));
    std::wstring out;
    for (const auto& e : entries) out += e + L'\0';
    out += L'\0';
    return out;
}

// A handle closed when it goes out of scope.
struct handle {
    HANDLE h = nullptr;
    handle() = default;
    explicit handle(HANDLE x) : h(x) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }
    void reset() {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
};

// A pipe whose end in the child is inherited and whose end here is not.
void make_pipe(handle& read_end, handle& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) throw std::runtime_error("run_program: CreatePipe");
    read_end.h = r;
    write_end.h = w;
    SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
}

void drain(HANDLE from, std::string& into) {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

program_result run_program(const program_run& run) {
    if (run.uid >= 0) throw std::runtime_error("run_program: running as another user is POSIX only");

    handle in_read, in_write, out_read, out_write, err_read, err_write, out_file;
    make_pipe(in_read, in_write, true);
    make_pipe(out_read, out_write, false);
    make_pipe(err_read, err_write, false);
    if (!run.stdout_path.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE h = CreateFileW(wide(run.stdout_path).c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        out_file.h = h == INVALID_HANDLE_VALUE ? nullptr : h;
        if (out_file.h == nullptr) throw std::runtime_error("run_program: cannot create " + run.stdout_path);
    }

    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = run.close_stdin ? nullptr : in_read.h;
    start.hStdOutput = run.close_stdout ? nullptr : out_file.h != nullptr ? out_file.h : out_write.h;
    start.hStdError = err_write.h;

    std::wstring exe = program_path();
    std::wstring line;
    append_quoted(line, exe);
    for (const auto& a : run.args) {
        line += L' ';
        append_quoted(line, wide(a));
    }
    std::wstring env = environment_block(run);
    std::wstring cwd = wide(run.cwd);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                        env.data(), cwd.empty() ? nullptr : cwd.c_str(), &start, &process))
        throw std::runtime_error("run_program: cannot start pwcode.exe (error " + std::to_string(GetLastError()) + ")");
    handle child(process.hProcess);
    handle thread(process.hThread);
    // Only the child holds its ends now, so that the pipes end with it.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    out_file.reset();

    // Standard input is fed and both outputs drained at once, so that
    // neither side blocks on a full pipe.
    program_result result;
    std::thread feed([&] {
        std::size_t fed = 0;
        while (fed < run.input.size()) {
            DWORD n = 0;
            auto chunk = static_cast<DWORD>(std::min<std::size_t>(run.input.size() - fed, 65536));
            if (!WriteFile(in_write.h, run.input.data() + fed, chunk, &n, nullptr)) break;
            fed += n;
        }
        in_write.reset();
    });
    std::thread output([&] { drain(out_read.h, result.out); });
    std::thread errors([&] { drain(err_read.h, result.err); });

    DWORD waited = WaitForSingleObject(child.h, time_limit_ms);
    bool ended = waited == WAIT_OBJECT_0;
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(child.h, killed_status);
        WaitForSingleObject(child.h, INFINITE);
    }
    feed.join();
    output.join();
    errors.join();
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT)
        throw std::runtime_error("run_program: cannot wait for pwcode.exe");
    GetExitCodeProcess(child.h, &code);
    result.status = ended ? static_cast<int>(code) : killed_status;
    return result;
}
