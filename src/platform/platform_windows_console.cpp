// The platform layer on Windows: the command line as UTF-16, and the standard streams (binary;
// UTF-8 text shown in a console through its UTF-16 calls). See platform_windows.cpp.

#include "platform/platform_windows.h"

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <thread>

namespace velmaro::platform {

using namespace windows;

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

} // namespace velmaro::platform
