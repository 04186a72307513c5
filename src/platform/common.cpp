// What every backend of the platform layer shares: plain C++ over the backend's own calls.

#include "platform/fileio.h"
#include "platform/platform.h"

#include <algorithm>

namespace velmaro::platform {

namespace {

// The code point of the UTF-8 sequence at `text[i]`, moving `i` past it; U+FFFD for bytes that
// are not UTF-8 (one byte at a time).
char32_t decode(const std::string& text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return std::uint8_t(text[at]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, so the
    // overlong test below needs lengths 3 and 4 alone.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text gives up only its lead byte, and the rest is
    // decoded afresh: E2 82 at the end yields U+FFFD twice.
    if (i + std::size_t(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + std::size_t(k));
        // Moving past the lead alone lets the byte that broke the sequence be read again: E2 41 42
        // gives U+FFFD, then "A" and "B".
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // E0 80 80 gives 0, which is under 0x800; F4 90 80 80 gives 0x110000, past the last code
    // point; ED A0 80 gives 0xD800, a surrogate.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += std::size_t(length);
    return c;
}

} // namespace

std::u16string utf16(const std::string& text) {
    std::u16string wide;
    // The byte count is enough: one to three bytes make one unit, four bytes make two.
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = decode(text, i);
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            wide.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(char16_t(c));
        }
    }
    return wide;
}

std::string utf8(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Half a pair without its partner, also at the end of the text, falls to the next branch
        // and becomes U+FFFD, so that no surrogate gets into the UTF-8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            bytes.push_back(char(c));
        } else if (c < 0x800) {
            bytes.push_back(char(0xC0 | (c >> 6)));
            bytes.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC splits into 2, 0x02 and 0x2C, which makes E2 82 AC.
            bytes.push_back(char(0xE0 | (c >> 12)));
            bytes.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(char(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(char(0xF0 | (c >> 18)));
            bytes.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return bytes;
}

int runMain(int argc, char** argv, int (*program)(int, char**)) {
    // Declared first, so it is destroyed last: the streams stay set up until `program` has
    // returned and its arguments are gone.
    const StandardStreams streams;
    std::vector<std::string> arguments = commandLineArguments(argc, argv);
    std::vector<char*> pointers;
    // The pointers lead into the strings that `arguments` owns, so the vector must not change from
    // here until `program` returns.
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return program(int(arguments.size()), pointers.data());
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || isPathSeparator(directory.back())) {
        return directory + name;
    }
    return directory + pathSeparator() + name;
}

namespace {

bool separatorIn(PathStyle style, char c) {
    // In the POSIX style a backslash is an ordinary character of a name.
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

char separatorOf(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

// The length of the root at the start of `path` (as written, separators of either kind), 0 when
// it has none. A Windows path "\\server\share" counts as rooted at its share.
std::size_t rootLength(const std::string& path, PathStyle style) {
    if (style == PathStyle::Posix) {
        return !path.empty() && path[0] == '/' ? 1 : 0;
    }
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separatorIn(style, path[2])) {
        return 3;
    }
    if (path.size() >= 3 && separatorIn(style, path[0]) && separatorIn(style, path[1]) &&
        !separatorIn(style, path[2])) {
        // \\server\share\: the server's and the share's names.
        std::size_t at = 2;
        // In "\\server\share\Game" the first pass moves `at` from 2 to 9 and the second to 15,
        // just past the share's separator. A path that ends early, such as "\\server", is all
        // root.
        for (int names = 0; names < 2 && at < path.size(); ++names) {
            while (at < path.size() && !separatorIn(style, path[at])) {
                ++at;
            }
            if (at < path.size()) {
                ++at;
            }
        }
        return at;
    }
    return 0;
}

// The root of `path` in the style's own form.
std::string normalRoot(const std::string& path, std::size_t length, PathStyle style) {
    std::string root = path.substr(0, length);
    for (char& c : root) {
        if (separatorIn(style, c)) {
            c = separatorOf(style);
        }
    }
    // "\\server\share" has 14 characters, but its normal root has 15, so callers must measure the
    // result rather than reuse `length`.
    if (root.empty() || root.back() != separatorOf(style)) {
        root.push_back(separatorOf(style));
    }
    return root;
}

} // namespace

PathStyle pathStyle() {
    return pathSeparator() == '\\' ? PathStyle::Windows : PathStyle::Posix;
}

std::string pathRoot(const std::string& path, PathStyle style) {
    const std::size_t length = rootLength(path, style);
    return length == 0 ? std::string() : normalRoot(path, length, style);
}

std::string cleanPath(const std::string& path, const std::string& base, PathStyle style) {
    std::string absolute = path;
    if (rootLength(absolute, style) == 0) {
        if (style == PathStyle::Windows && !absolute.empty() && separatorIn(style, absolute[0])) {
            // "\Game": the root of base's drive.
            const std::string baseRoot = pathRoot(base, style);
            // With the base "C:\Tools" the root "C:\" loses its separator, since `absolute` brings
            // its own: "C:" and "\Game".
            absolute = baseRoot.substr(0, baseRoot.size() - 1) + absolute;
        } else {
            absolute = joinPath(base, absolute, style);
        }
    }
    const std::size_t length = rootLength(absolute, style);
    std::string clean = normalRoot(absolute, length, style);
    const std::size_t rootSize = clean.size();
    // `at` counts in `absolute` as it was written and `rootSize` in `clean`; the two can differ by
    // the separator that normalRoot adds.
    std::size_t at = length;
    while (at < absolute.size()) {
        std::size_t end = at;
        while (end < absolute.size() && !separatorIn(style, absolute[end])) {
            ++end;
        }
        const std::string part = absolute.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (clean.size() > rootSize) {
                // Cuts the last name off with the separator before it, but never into the root:
                // "C:\a\b" is cut at 4 to "C:\a", while "C:\a" has its separator at 2 and is held
                // at 3, "C:\".
                clean.resize(std::max(clean.rfind(separatorOf(style)), rootSize));
                if (clean.size() > rootSize && clean.back() == separatorOf(style)) {
                    clean.pop_back();
                }
            }
            continue;
        }
        if (clean.size() > rootSize) {
            clean.push_back(separatorOf(style));
        }
        clean += part;
    }
    return clean;
}

std::string parentPath(const std::string& clean, PathStyle style) {
    const std::size_t rootSize = pathRoot(clean, style).size();
    if (clean.size() <= rootSize) {
        return clean;
    }
    // A separator inside the root means one name under it, and the root must keep that separator:
    // the parent of "/game" is "/", not an empty string.
    const std::size_t slash = clean.rfind(separatorOf(style));
    return slash == std::string::npos || slash < rootSize ? clean.substr(0, rootSize)
                                                          : clean.substr(0, slash);
}

std::string lastName(const std::string& clean, PathStyle style) {
    const std::size_t rootSize = pathRoot(clean, style).size();
    if (clean.size() <= rootSize) {
        return clean;
    }
    const std::size_t slash = clean.rfind(separatorOf(style));
    return slash == std::string::npos || slash < rootSize ? clean.substr(rootSize)
                                                          : clean.substr(slash + 1);
}

std::string directoryText(const std::string& clean, PathStyle style) {
    if (!clean.empty() && separatorIn(style, clean.back())) {
        return clean;
    }
    return clean + separatorOf(style);
}

std::string joinPath(const std::string& directory, const std::string& name, PathStyle style) {
    if (directory.empty() || separatorIn(style, directory.back())) {
        return directory + name;
    }
    return directory + separatorOf(style) + name;
}

std::size_t lastSeparator(const std::string& path) {
    // `i` stays one past the character looked at, so the unsigned count can stop at 0 and an empty
    // path gives npos.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::string::npos;
}

// Borrows the loop of FileIo::readFull on a local object, so a FileIo set with setFileIo does not
// see these reads.
std::int64_t readFull(FileHandle file, void* data, std::size_t length, std::int64_t offset) {
    // The system's FileIo reads with readAt, whatever FileIo is in use.
    FileIo system;
    return system.readFull(file, data, length, offset);
}

bool writeAll(FileHandle file, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < length;) {
        // One call may take fewer bytes than asked, so the next starts after those already
        // written. On a failure these stay in the file.
        const std::int64_t n = write(file, bytes + done, length - done);
        if (n < 0) {
            return false;
        }
        // Without this a write that takes nothing would repeat forever. It is no failure of the
        // call itself, so the error has to be set here.
        if (n == 0) {
            setLastError(Error::noSpace());
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace velmaro::platform
