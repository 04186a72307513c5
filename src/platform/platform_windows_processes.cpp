// The platform layer on Windows: child processes (for the tests), time and memory (see
// platform_windows.cpp).

#include "platform/platform_windows.h"

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <string_view>

namespace velmaro::platform {

using namespace windows;

// ---------------------------------------------------------------------------------------------
// Child processes

namespace {

// One argument of a command line as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == argument.size()) {
            result.append(backslashes * 2, L'\\');
            break;
        }
        if (argument[i] == L'"') {
            result.append(backslashes * 2 + 1, L'\\');
        } else {
            result.append(backslashes, L'\\');
        }
        result.push_back(argument[i]);
    }
    result.push_back(L'"');
    return result;
}

// Opens the file at `path` as a standard stream that a started program inherits: false when it
// can not be opened. An empty path opens nothing (`handle` stays INVALID_HANDLE_VALUE).
bool openStreamFile(const std::string& path, bool writing, HANDLE& handle) {
    if (path.empty()) {
        return true;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle = CreateFileW(systemPath(path).c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
}

// This process's environment block with `variables` in place of their namesakes (names compared
// without regard to case), as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view variable(entry);
        // A name may begin with '=' (the current directories of the drives, "=C:=C:\...").
        const std::wstring_view name = variable.substr(0, variable.find(L'=', 1));
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& set) {
            const std::wstring other = wide(set.first);
            return CompareStringOrdinal(name.data(), int(name.size()), other.data(),
                                        int(other.size()), TRUE) == CSTR_EQUAL;
        });
        if (!replaced) {
            block.append(variable);
            block.push_back(L'\0');
        }
    }
    if (current) {
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : variables) {
        block += wide(name) + L"=" + wide(value);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

} // namespace

ProcessId startProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const ProcessSetup& setup) {
    std::wstring commandLine = quoted(wide(program));
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(wide(argument));
    }
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE error = INVALID_HANDLE_VALUE;
    const bool opened = openStreamFile(setup.inputPath, false, input) &&
                        openStreamFile(setup.outputPath, true, output) &&
                        openStreamFile(setup.errorPath, true, error);
    const DWORD openError = GetLastError();
    const auto closeStreams = [&] {
        for (const HANDLE handle : {input, output, error}) {
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
        }
    };
    if (!opened) {
        closeStreams();
        SetLastError(openError);
        return noProcess;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const bool redirected = input != INVALID_HANDLE_VALUE || output != INVALID_HANDLE_VALUE ||
                            error != INVALID_HANDLE_VALUE;
    if (redirected) {
        const auto either = [](HANDLE handle, HANDLE otherwise) {
            return handle != INVALID_HANDLE_VALUE ? handle : otherwise;
        };
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = either(input, GetStdHandle(STD_INPUT_HANDLE));
        startup.hStdOutput = either(output, GetStdHandle(STD_OUTPUT_HANDLE));
        startup.hStdError = either(error, either(output, GetStdHandle(STD_ERROR_HANDLE)));
    }
    std::wstring environment;
    DWORD flags = 0;
    if (!setup.environment.empty()) {
        environment = environmentBlock(setup.environment);
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(
        wide(program).c_str(), commandLine.data(), nullptr, nullptr, redirected, flags,
        environment.empty() ? nullptr : environment.data(), nullptr, &startup, &process);
    const DWORD reason = GetLastError();
    closeStreams();
    if (!started) {
        SetLastError(reason);
        return noProcess;
    }
    CloseHandle(process.hThread);
    return reinterpret_cast<ProcessId>(process.hProcess);
}

void killProcess(ProcessId process) {
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    TerminateProcess(handle, 137);
    WaitForSingleObject(handle, INFINITE);
}

int waitProcess(ProcessId process) {
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    WaitForSingleObject(handle, INFINITE);
    DWORD status = 0;
    const bool known = GetExitCodeProcess(handle, &status) != 0;
    CloseHandle(handle);
    // A process ended by killProcess says 137, as a shell says of one killed by SIGKILL.
    return known && status != 137 ? int(status) : -1;
}

// ---------------------------------------------------------------------------------------------
// Time and process

bool localTime(std::time_t seconds, std::tm& parts) {
    const __time64_t time = seconds;
    return _localtime64_s(&parts, &time) == 0;
}

void ignoreFileSizeSignal() {
    // Windows has no such signal: a write past what the disk takes fails with an error.
}

// ---------------------------------------------------------------------------------------------
// Memory

void* reservePages(std::size_t bytes) {
    // Committed memory is zero and only backed by pages as it is written.
    void* data = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!data) {
        return nullptr;
    }
    return data;
}

void releasePages(void* data, std::size_t) {
    VirtualFree(data, 0, MEM_RELEASE);
}

void giveBackFreeMemory() {
    _heapmin();
}

std::optional<std::uint64_t> availableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    return std::uint64_t(status.ullAvailPhys);
}

void preferLargePages(const void*, std::size_t) {
    // Large pages need a privilege that users do not have on Windows.
}

} // namespace velmaro::platform
