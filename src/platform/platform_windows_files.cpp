// The platform layer on Windows: open files, their reads and writes, replacing and removing them,
// locks, streams, file identity and directories, and the system's FileIo (see
// platform_windows.cpp).

#include "platform/fileio.h"
#include "platform/platform_windows.h"

#include <aclapi.h>
#include <io.h>
#include <restartmanager.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace velmaro::platform {

using namespace windows;

namespace {

// Classes of SetFileInformationByHandle of Windows 10 1607 that MinGW's headers name only for a
// later _WIN32_WINNT.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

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
    return CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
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
        if (const DWORD there = GetFileAttributesW(systemPath(path).c_str());
            there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_CANT_RESOLVE_FILENAME);
            return noFile;
        }
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    const HANDLE handle = CreateFileW(systemPath(path).c_str(), access,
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
        const HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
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
    const std::wstring source = systemPath(from);
    // The target of a rename by handle is a full path.
    const std::wstring target = extendedPath(fullPath(wide(to)));
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // A file never takes the place of a directory (EISDIR on POSIX).
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // Nor of a file marked read-only: Windows keeps such a file from being replaced (as it keeps
    // it from being written or deleted), and so does this layer, before anything is renamed.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_FILE_READ_ONLY);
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
    const std::wstring name = systemPath(path);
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
    // A file marked read-only is not deleted (renamed aside, it could not be deleted there).
    if (const DWORD attributes = GetFileAttributesW(name.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        CloseHandle(handle);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // Otherwise an open file keeps its name until its last handle closes, and a new file of that
    // name could not be made until then: it is renamed aside first, then deleted.
    const std::wstring aside = extendedPath(fullPath(wide(asideName(path))));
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

bool lockFile(FileHandle file, Lock lock, bool wait) {
    // Windows' locks keep every other handle from reading or writing the bytes locked. The lock
    // is on one byte far past any end of a file, so that it stops no read or write, as flock.
    OVERLAPPED overlapped{};
    overlapped.OffsetHigh = kLockOffsetHigh;
    const DWORD flags = (lock == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                        (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(handleOf(file), flags, 0, 1, 0, &overlapped)) {
        return true;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        SetLastError(ERROR_LOCK_VIOLATION);
    }
    return false;
}

void unlockFile(FileHandle file) {
    OVERLAPPED overlapped{};
    overlapped.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(handleOf(file), 0, 1, 0, &overlapped);
}

std::vector<std::string> programsUsing(const std::string& path) {
    // The Restart Manager knows which processes hold a file open (Windows Vista and later).
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::string> names;
    const std::wstring file = fullPath(wide(path));
    LPCWSTR files[] = {file.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> processes;
        UINT needed = 0;
        DWORD result = ERROR_MORE_DATA;
        // The list may grow between the call that counts and the one that fills.
        for (int attempt = 0; attempt < 5 && result == ERROR_MORE_DATA; ++attempt) {
            processes.resize(needed);
            UINT count = UINT(processes.size());
            DWORD reasons = 0;
            result = RmGetList(session, &needed, &count,
                               processes.empty() ? nullptr : processes.data(), &reasons);
            processes.resize(result == ERROR_SUCCESS ? count : processes.size());
        }
        if (result == ERROR_SUCCESS) {
            for (const RM_PROCESS_INFO& process : processes) {
                const std::string name =
                    narrow(process.strAppName, std::wcslen(process.strAppName));
                if (process.Process.dwProcessId != GetCurrentProcessId() && !name.empty() &&
                    std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
        }
    }
    RmEndSession(session);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Streams

std::FILE* openStream(const std::string& path, const char* mode) {
    std::wstring wideMode;
    for (const char* c = mode; *c; ++c) {
        wideMode.push_back(wchar_t(*c));
    }
    std::FILE* stream = _wfopen(systemPath(path).c_str(), wideMode.c_str());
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
    return CreateDirectoryW(systemPath(path).c_str(), nullptr) ? 0 : -1;
}

bool listDirectory(const std::string& directory, std::vector<std::string>& names) {
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(systemPath(joinPath(directory, "*")).c_str(), &entry);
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
    const HANDLE find = FindFirstFileW(systemPath(joinPath(directory, "*")).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    FindClose(find);
    return true;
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
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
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
