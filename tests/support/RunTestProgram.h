// Runs a test program (this one, or a copy of it) again with a gtest filter, for what can only
// be seen from outside a process: how it ends, what it finds beside its own file. Variable,
// when given, is set in the child's environment only.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

// The child's exit code; 99 when it could not start or did not end within TimeoutMs (it is
// then terminated).
inline DWORD RunTestProgram(const std::wstring& Exe, const std::wstring& Filter, const char* Variable = nullptr,
                            DWORD TimeoutMs = 120000) {
    std::wstring command = L"\"" + Exe + L"\" --gtest_filter=" + Filter;
    if (Variable) SetEnvironmentVariableA(Variable, "1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(Exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (Variable) SetEnvironmentVariableA(Variable, nullptr);
    if (!started) return 99;
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, TimeoutMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

// This test program itself.
inline std::wstring ThisTestProgram() {
    wchar_t exe[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
    return exe;
}

}  // namespace testsupport
