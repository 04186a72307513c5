// The platform layer on Windows. Paths are UTF-8 here and UTF-16 for the system: every call is
// the wide one (...W). Files are opened so that other handles may read, write, rename and delete
// them, as on POSIX; offsets are 64-bit throughout (OVERLAPPED), never off_t, which is 32 bits
// under MinGW.

#include "platform/fileio.h"
#include "platform/platform.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string_view>
#include <thread>

namespace velmaro::platform {

namespace {

// Classes of SetFileInformationByHandle of Windows 10 1607 that MinGW's headers name only for a
// later _WIN32_WINNT.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle fileOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? noFile : reinterpret_cast<FileHandle>(handle);
}

// UTF-16 for the system. A text that is not UTF-8 is taken in the ANSI code page: the settings
// file of the game's other tools holds its path in it.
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

// Sets the error of a call that reports through errno (the C library's) as a Windows code.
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

// Nanoseconds since 1970 of a FILETIME (100 ns since 1601).
std::int64_t nanoseconds(const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::uint64_t k1601To1970 = 116444736000000000ull;
    return (std::int64_t(ticks) - std::int64_t(k1601To1970)) * 100;
}

std::optional<FileInfo> infoOfHandle(HANDLE handle) {
    FileInfo info;
    const DWORD kind = GetFileType(handle);
    if (kind == FILE_TYPE_CHAR) {
        info.type = FileType::CharDevice;
        return info;
    }
    if (kind == FILE_TYPE_PIPE) {
        info.type = FileType::Fifo;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle, &data)) {
        return std::nullopt;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            tag.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
            info.type = FileType::Symlink;
        }
    }
    if (info.type != FileType::Symlink) {
        info.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory
                                                                       : FileType::Regular;
    }
    info.id = {data.dwVolumeSerialNumber,
               (std::uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    info.size = std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.modifiedNs = nanoseconds(data.ftLastWriteTime);
    info.links = data.nNumberOfLinks;
    // A file whose every name is removed may live on while handles to it are open.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        info.links = 0;
    }
    return info;
}

// A handle that only asks about the file at `path` (no reading or writing).
HANDLE openForInfo(const std::string& path, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLinks) {
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    return CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

std::optional<FileInfo> infoAt(const std::string& path, bool followLinks) {
    const HANDLE handle = openForInfo(path, followLinks);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FileInfo> info = infoOfHandle(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return info;
}

// A name beside `path` that no file has yet, for a file about to be removed or replaced.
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

// Renames the open file `handle` to `to`, replacing a file there, with POSIX semantics: the name
// is free at once even while other handles to a replaced file are open. Windows 10 1607 and
// later; false where the system or the file system does not know it.
bool renameHandle(HANDLE handle, const std::wstring& to) {
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(handle, kRenameInfoEx, info, DWORD(bytes)) != 0;
}

// The full path of `path` as Windows spells it (GetFullPathNameW): '/' become '\\', "." and ".."
// go.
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

// The path of an open handle as GetFinalPathNameByHandleW gives it, without the "\\?\" that it
// puts before it.
std::optional<std::string> finalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
    }
    return narrow(path);
}

// The byte far past the end of any file that the history's lock takes (see lockFile).
constexpr DWORD kLockOffsetHigh = 0x40000000;

} // namespace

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
           code == ERROR_PRIVILEGE_NOT_HELD;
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

// ---------------------------------------------------------------------------------------------
// Open files

FileHandle openFile(const std::string& path, unsigned flags, Permissions) {
    DWORD access = GENERIC_READ;
    if (flags & OpenReadWrite) {
        access = GENERIC_READ | GENERIC_WRITE;
    } else if (flags & OpenWrite) {
        access = GENERIC_WRITE;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & OpenCreate) && (flags & OpenTruncate)) {
        disposition = CREATE_ALWAYS;
    } else if (flags & OpenCreate) {
        disposition = OPEN_ALWAYS;
    } else if (flags & OpenTruncate) {
        disposition = TRUNCATE_EXISTING;
    }
    // A directory opens for reading as on POSIX (its type then says what it is).
    DWORD attributes = access == GENERIC_READ ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS
                                              : FILE_ATTRIBUTE_NORMAL;
    if (flags & OpenNoFollow) {
        // A link (or a junction) at the path is refused before anything is created or cut there,
        // and the open takes the name itself, so that a link put there in between is refused too.
        if (const DWORD there = GetFileAttributesW(wide(path).c_str());
            there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return noFile;
        }
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    const HANDLE handle = CreateFileW(wide(path).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return noFile;
    }
    if (flags & OpenNoFollow) {
        BY_HANDLE_FILE_INFORMATION opened{};
        if (!GetFileInformationByHandle(handle, &opened) ||
            (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(handle);
            SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return noFile;
        }
    }
    SetLastError(0); // OPEN_ALWAYS and CREATE_ALWAYS leave ERROR_ALREADY_EXISTS on success
    return fileOf(handle);
}

FileHandle createUniqueFile(std::string& pathTemplate) {
    const std::size_t stem = pathTemplate.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = asideName("");
        std::string path = pathTemplate;
        path.replace(stem, 6, aside.substr(aside.size() - 6));
        const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            pathTemplate = path;
            return fileOf(handle);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return noFile;
        }
    }
    return noFile;
}

int closeFile(FileHandle file) {
    if (file == noFile) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return CloseHandle(handleOf(file)) ? 0 : -1;
}

void setPermissions(FileHandle, Permissions) {
    // Windows has no mode bits: a file takes the access rules of its directory.
}

Permissions newFilePermissions(Permissions permissions) {
    return permissions;
}

std::optional<bool> ownedByUser(FileHandle file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(handleOf(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &descriptor);
    if (result == ERROR_NOT_SUPPORTED) {
        return true; // a file system without owners
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return std::nullopt;
    }
    std::optional<bool> owned = true;
    HANDLE token = nullptr;
    if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // The user, and the owner that the user's new files get (an administrator's files may
        // belong to the Administrators group).
        const auto sidOf = [&](TOKEN_INFORMATION_CLASS what) {
            DWORD size = 0;
            GetTokenInformation(token, what, nullptr, 0, &size);
            std::vector<std::uint8_t> bytes(size);
            if (size == 0 || !GetTokenInformation(token, what, bytes.data(), size, &size)) {
                bytes.clear();
            }
            return bytes;
        };
        const std::vector<std::uint8_t> user = sidOf(TokenUser);
        const std::vector<std::uint8_t> defaultOwner = sidOf(TokenOwner);
        owned = (!user.empty() &&
                 EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
                (!defaultOwner.empty() &&
                 EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(defaultOwner.data())->Owner));
        if (user.empty() && defaultOwner.empty()) {
            owned = std::nullopt;
        }
        CloseHandle(token);
    } else if (owner) {
        owned = std::nullopt;
    }
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return owned;
}

std::int64_t readAt(FileHandle file, void* data, std::size_t length, std::int64_t offset) {
    OVERLAPPED overlapped = at(offset);
    DWORD done = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(handleOf(file), data, chunk, &done, &overlapped)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return -1;
    }
    return std::int64_t(done);
}

std::int64_t read(FileHandle file, void* data, std::size_t length) {
    DWORD done = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(handleOf(file), data, chunk, &done, nullptr)) {
        // The end of a pipe whose writer is gone is the end of its data.
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return -1;
    }
    return std::int64_t(done);
}

std::int64_t write(FileHandle file, const void* data, std::size_t length) {
    DWORD done = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(length, 1u << 30));
    if (!WriteFile(handleOf(file), data, chunk, &done, nullptr)) {
        return -1;
    }
    return std::int64_t(done);
}

int flushData(FileHandle file) {
    return FlushFileBuffers(handleOf(file)) ? 0 : -1;
}

int replaceFile(const std::string& from, const std::string& to) {
    const std::wstring source = wide(from);
    const std::wstring target = fullPath(wide(to));
    // A file never takes the place of a directory (EISDIR on POSIX).
    if (const DWORD attributes = GetFileAttributesW(target.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // First as POSIX does it: the name changes over in one step even while the replaced file is
    // open elsewhere.
    const HANDLE handle = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const bool renamed = renameHandle(handle, target);
    CloseHandle(handle);
    if (renamed) {
        return 0;
    }
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION) {
        return -1;
    }
    // A replaced file that is open elsewhere keeps its name until its last handle closes, on
    // systems without the POSIX rename: it moves aside first (open files may be renamed, they
    // share deletion), then goes.
    const std::wstring aside = wide(asideName(narrow(target)));
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return -1;
    }
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        SetLastError(error);
        return -1;
    }
    DeleteFileW(aside.c_str());
    return 0;
}

int removeFile(const std::string& path) {
    const std::wstring name = wide(path);
    const HANDLE handle =
        CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // With POSIX semantics the name goes at once, whoever holds the file open.
    FILE_DISPOSITION_INFO_EX disposition{};
    disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (SetFileInformationByHandle(handle, kDispositionInfoEx, &disposition, sizeof disposition)) {
        CloseHandle(handle);
        return 0;
    }
    // Otherwise an open file keeps its name until its last handle closes, and a new file of that
    // name could not be made until then: it is renamed aside first, then deleted.
    const std::wstring aside = fullPath(wide(asideName(path)));
    const bool renamed = renameHandle(handle, aside);
    CloseHandle(handle);
    if (!renamed && !MoveFileExW(name.c_str(), aside.c_str(), 0)) {
        return DeleteFileW(name.c_str()) ? 0 : -1;
    }
    return DeleteFileW(aside.c_str()) ? 0 : -1;
}

FileHandle standardOutput() {
    return FileHandle(_get_osfhandle(1));
}

FileHandle standardError() {
    return FileHandle(_get_osfhandle(2));
}

bool lockFile(FileHandle file, Lock lock) {
    // Windows' locks keep every other handle from reading or writing the bytes locked. The lock
    // is on one byte far past any end of a file, so that it stops no read or write, as flock.
    OVERLAPPED overlapped{};
    overlapped.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(handleOf(file), lock == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1,
                      0, &overlapped) != 0;
}

void unlockFile(FileHandle file) {
    OVERLAPPED overlapped{};
    overlapped.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(handleOf(file), 0, 1, 0, &overlapped);
}

// ---------------------------------------------------------------------------------------------
// Streams

std::FILE* openStream(const std::string& path, const char* mode) {
    std::wstring wideMode;
    for (const char* c = mode; *c; ++c) {
        wideMode.push_back(wchar_t(*c));
    }
    std::FILE* stream = _wfopen(wide(path).c_str(), wideMode.c_str());
    if (!stream) {
        setErrorFromErrno();
    }
    return stream;
}

int flushStreamToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) {
        setErrorFromErrno();
        return -1;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return FlushFileBuffers(handle) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// File identity and kind

std::optional<FileInfo> pathInfo(const std::string& path) {
    return infoAt(path, true);
}

std::optional<FileInfo> linkInfo(const std::string& path) {
    return infoAt(path, false);
}

std::optional<FileInfo> fileInfo(FileHandle file) {
    return infoOfHandle(handleOf(file));
}

std::optional<std::string> readLink(const std::string& path) {
    // Where the link leads in the end, as an absolute path: enough for the one caller that
    // follows links to the file they name.
    const HANDLE handle = openForInfo(path, true);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> target = finalPath(handle);
    CloseHandle(handle);
    return target;
}

std::optional<std::string> canonicalPath(const std::string& path) {
    const HANDLE handle = openForInfo(path, true);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> canonical = finalPath(handle);
    if (!canonical) {
        canonical = narrow(fullPath(wide(path)));
    }
    CloseHandle(handle);
    return canonical;
}

// ---------------------------------------------------------------------------------------------
// Directories

int makeDirectory(const std::string& path, Permissions) {
    return CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : -1;
}

bool listDirectory(const std::string& directory, std::vector<std::string>& names) {
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(wide(joinPath(directory, "*")).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        // The root of a drive has no "." or "..": an empty one finds nothing.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            const auto info = pathInfo(directory);
            if (info && info->type == FileType::Directory) {
                return true;
            }
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else {
            // A file where the directory was: said as such whatever the system says about the
            // "\\*" after a file's name (ERROR_DIRECTORY, or ERROR_INVALID_NAME under Wine).
            const DWORD error = GetLastError();
            const auto info = pathInfo(directory);
            SetLastError(info && info->type != FileType::Directory ? ERROR_DIRECTORY : error);
        }
        return false;
    }
    do {
        const std::string name = narrow(entry.cFileName, std::wcslen(entry.cFileName));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &entry));
    const DWORD error = GetLastError();
    FindClose(find);
    SetLastError(error);
    return error == ERROR_NO_MORE_FILES;
}

bool canListDirectory(const std::string& directory) {
    const auto info = pathInfo(directory);
    if (!info) {
        return false;
    }
    if (info->type != FileType::Directory) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(wide(joinPath(directory, "*")).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    FindClose(find);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The user's places

std::optional<std::string> environment(const char* name) {
    const std::wstring key = wide(name);
    const DWORD length = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(key.c_str(), value.data(), length);
    value.resize(written);
    return narrow(value);
}

std::string homeDirectory() {
    if (auto profile = environment("USERPROFILE"); profile && !profile->empty()) {
        return *profile;
    }
    return {};
}

std::string userDataDirectory() {
    if (auto local = environment("LOCALAPPDATA"); local && isAbsolutePath(*local)) {
        return *local;
    }
    const std::string home = homeDirectory();
    return home.empty() ? home : joinPath(home, "AppData\\Local");
}

std::string userConfigDirectory() {
    if (auto roaming = environment("APPDATA"); roaming && isAbsolutePath(*roaming)) {
        return *roaming;
    }
    const std::string home = homeDirectory();
    return home.empty() ? home : joinPath(home, "AppData\\Roaming");
}

std::vector<std::string> settingsDirectories() {
    std::vector<std::string> directories{"C:\\"};
    if (const std::string config = userConfigDirectory(); !config.empty()) {
        directories.push_back(joinPath(config, "velmaro-editor") + "\\");
    }
    return directories;
}

bool isAbsolutePath(const std::string& path) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && isPathSeparator(path[2])) {
        return true;
    }
    return path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
           !isPathSeparator(path[2]);
}

char pathSeparator() {
    return '\\';
}

bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// ---------------------------------------------------------------------------------------------
// The command line and the console

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(narrow(arguments[i], std::wcslen(arguments[i])));
    }
    LocalFree(arguments);
    return result;
}

namespace {

// Text written to one standard stream that is a console: the stream writes into a pipe instead,
// and a thread shows what comes out of it with WriteConsoleW.
struct ConsoleRelay {
    int fd = -1;
    HANDLE console = INVALID_HANDLE_VALUE;
    HANDLE reader = INVALID_HANDLE_VALUE;
    int savedFd = -1;
    std::thread thread;

    void show(std::string& pending) {
        // The longest beginning of whole UTF-8 sequences; the rest waits for the next read.
        std::size_t whole = pending.size();
        for (std::size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
            const auto byte = std::uint8_t(pending[pending.size() - back]);
            if ((byte & 0xC0) == 0x80) {
                continue;
            }
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) {
                whole = pending.size() - back;
            }
            break;
        }
        const std::u16string text = utf16(pending.substr(0, whole));
        pending.erase(0, whole);
        for (std::size_t done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<std::size_t>(text.size() - done, 8192));
            if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()) + done, chunk,
                               &written, nullptr) ||
                written == 0) {
                return;
            }
            done += written;
        }
    }

    void relay() {
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending.append(buffer, got);
            show(pending);
        }
        if (!pending.empty()) {
            show(pending);
        }
    }

    bool start(int stream) {
        fd = stream;
        console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        DWORD mode = 0;
        if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
            return false;
        }
        HANDLE writer = INVALID_HANDLE_VALUE;
        if (!CreatePipe(&reader, &writer, nullptr, 0)) {
            return false;
        }
        const int writerFd = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_BINARY);
        savedFd = _dup(fd);
        if (writerFd < 0 || savedFd < 0 || _dup2(writerFd, fd) != 0) {
            CloseHandle(reader);
            reader = INVALID_HANDLE_VALUE;
            return false;
        }
        _close(writerFd);
        // _dup2 closed the handle that fd had; the console is written through the copy.
        console = reinterpret_cast<HANDLE>(_get_osfhandle(savedFd));
        thread = std::thread([this] { relay(); });
        return true;
    }

    void finish() {
        if (!thread.joinable()) {
            return;
        }
        // The pipe's last writer closes: the thread reads to its end and stops.
        _dup2(savedFd, fd);
        thread.join();
        _close(savedFd);
        CloseHandle(reader);
    }
};

ConsoleRelay relays[2];

} // namespace

// A stream that is a console is relayed (see ConsoleRelay); any other is a file or a pipe.
bool standardErrorIsTerminal() {
    return relays[1].thread.joinable();
}

bool standardOutputIsTerminal() {
    return relays[0].thread.joinable();
}

void useSystemLineEnds() {
    if (!standardOutputIsTerminal()) {
        std::fflush(stdout);
        _setmode(1, _O_TEXT);
    }
}

StandardStreams::StandardStreams() {
    _setmode(0, _O_BINARY);
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
        const int fd = i + 1;
        _setmode(fd, _O_BINARY);
        relays[i].start(fd);
    }
}

StandardStreams::~StandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (ConsoleRelay& relay : relays) {
        relay.finish();
    }
}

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
    handle = CreateFileW(wide(path).c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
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

// ---------------------------------------------------------------------------------------------
// The system's FileIo

FileHandle FileIo::open(const char* path, unsigned flags, Permissions permissions) {
    return openFile(path, flags, permissions);
}

std::int64_t FileIo::pread(FileHandle file, void* data, std::size_t length, std::int64_t offset) {
    return readAt(file, data, length, offset);
}

std::int64_t FileIo::pwrite(FileHandle file, const void* data, std::size_t length,
                            std::int64_t offset) {
    OVERLAPPED overlapped = at(offset);
    DWORD done = 0;
    const DWORD chunk = DWORD(std::min<std::size_t>(length, 1u << 30));
    if (!WriteFile(handleOf(file), data, chunk, &done, &overlapped)) {
        return -1;
    }
    return std::int64_t(done);
}

int FileIo::fdatasync(FileHandle file) {
    return flushData(file);
}

int FileIo::ftruncate(FileHandle file, std::int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end) ? 0 : -1;
}

int FileIo::rename(const char* from, const char* to) {
    return replaceFile(from, to);
}

int FileIo::unlink(const char* path) {
    return removeFile(path);
}

int FileIo::syncDirectory(const char* path) {
    // NTFS keeps the entries of a directory in its journal, and a replace is written through
    // (MOVEFILE_WRITE_THROUGH): there is nothing to flush, only a directory to be there.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return -1;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return -1;
    }
    return 0;
}

} // namespace velmaro::platform
