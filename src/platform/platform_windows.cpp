// The platform layer on Windows, in parts by topic: this file holds what the parts share (the
// conversions between UTF-8 and UTF-16, names beside a file) and the errors; files, locks and
// directories are in platform_windows_files.cpp, the user's places in platform_windows_places.cpp,
// the command line and the console in platform_windows_console.cpp, child processes, time and
// memory in platform_windows_processes.cpp. Paths are UTF-8 here and UTF-16 for the system: every
// call is the wide one (...W). Files are opened so that other handles may read, write, rename and
// delete them, as on POSIX; offsets are 64-bit throughout (OVERLAPPED), never off_t, which is 32
// bits under MinGW.

#include "platform/platform_windows.h"

#include <atomic>
#include <cerrno>
#include <string>

namespace velmaro::platform {

namespace windows {

std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    UINT codePage = CP_UTF8;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                     nullptr, 0);
    if (length == 0) {
        codePage = CP_ACP;
        length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    }
    std::wstring result(std::size_t(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), result.data(), length);
    return result;
}

std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) {
        return {};
    }
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), result.data(), bytes, nullptr, nullptr);
    return result;
}

std::string narrow(const std::wstring& text) {
    return narrow(text.data(), text.size());
}

void setErrorFromErrno() {
    DWORD code = ERROR_GEN_FAILURE;
    switch (errno) {
    case ENOENT:
        code = ERROR_FILE_NOT_FOUND;
        break;
    case EACCES:
    case EPERM:
        code = ERROR_ACCESS_DENIED;
        break;
    case EEXIST:
        code = ERROR_FILE_EXISTS;
        break;
    case ENOSPC:
        code = ERROR_DISK_FULL;
        break;
    case EBADF:
        code = ERROR_INVALID_HANDLE;
        break;
    case EINVAL:
        code = ERROR_INVALID_PARAMETER;
        break;
    default:
        break;
    }
    SetLastError(code);
}

OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(std::uint64_t(offset) & 0xFFFFFFFFu);
    overlapped.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    return overlapped;
}

std::wstring fullPath(const std::wstring& path) {
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return path;
    }
    std::wstring result(length, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), length, result.data(), nullptr);
    result.resize(written);
    return result;
}

std::string asideName(const std::string& path) {
    static std::atomic<std::uint32_t> counter = 0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    std::uint64_t x = std::uint64_t(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 32) ^
                      (std::uint64_t(++counter) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string name = path + ".removed-";
    for (int i = 0; i < 12; ++i) {
        name.push_back(kDigits[x & 31]);
        x >>= 5;
    }
    return name;
}

std::wstring extendedPath(const std::wstring& name) {
    // The longest path that CreateDirectoryW takes without the prefix is MAX_PATH - 12 characters.
    constexpr std::size_t kLongPath = MAX_PATH - 12;
    const auto startsWith = [](const std::wstring& text, const wchar_t* start) {
        return text.rfind(start, 0) == 0;
    };
    if (name.size() < kLongPath || startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\")) {
        return name;
    }
    // With the prefix the system reads the path as it stands: '/', "." and ".." are resolved first.
    const std::wstring full = fullPath(name);
    if (startsWith(full, L"\\\\?\\")) {
        return full;
    }
    if (startsWith(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    if (full.size() >= 3 && full[1] == L':') {
        return L"\\\\?\\" + full;
    }
    return name;
}

} // namespace windows

using namespace windows;

std::string systemPathForm(const std::string& path) {
    const std::wstring name = wide(path);
    const std::wstring form = extendedPath(name);
    return form == name ? path : narrow(form);
}

// ---------------------------------------------------------------------------------------------
// Errors

bool Error::notFound() const {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME ||
           code == ERROR_INVALID_NAME;
}

bool Error::alreadyExists() const {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

bool Error::writeRefused() const {
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ||
           code == ERROR_PRIVILEGE_NOT_HELD || code == ERROR_FILE_READ_ONLY;
}

bool Error::inUse() const {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

Error Error::noSpace() {
    return {ERROR_DISK_FULL};
}

Error Error::io() {
    return {ERROR_IO_DEVICE};
}

Error Error::badHandle() {
    return {ERROR_INVALID_HANDLE};
}

Error Error::tooManyLinks() {
    return {ERROR_CANT_RESOLVE_FILENAME};
}

Error Error::busy() {
    return {ERROR_LOCK_VIOLATION};
}

Error lastError() {
    return {int(GetLastError())};
}

Error lastErrorOr(Error fallback) {
    const DWORD code = GetLastError();
    return code != 0 ? Error{int(code)} : fallback;
}

void setLastError(Error error) {
    SetLastError(DWORD(error.code));
}

std::string reason(Error error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error.code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text) {
        // A code that this layer sets itself, where the system has no text for it (Wine).
        if (error.code == ERROR_FILE_READ_ONLY) {
            return "The file is marked read-only";
        }
        return "Error " + std::to_string(error.code);
    }
    std::string message = narrow(text, length);
    LocalFree(text);
    // Windows ends its texts with a full stop and a line break; they go in the middle of
    // sentences here.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

} // namespace velmaro::platform
