// What every backend of the platform layer shares: plain C++ over the backend's own calls.

#include "platform/platform.h"

namespace velmaro::platform {

namespace {

// The code point of the UTF-8 sequence at `text[i]`, moving `i` past it; U+FFFD for bytes that
// are not UTF-8 (one byte at a time).
char32_t decode(const std::string& text, std::size_t& i) {
    // Going through std::uint8_t matters where char is signed: there a byte such as 0xE2 would
    // read as a negative number and the range tests below would miss it.
    const auto byte = [&](std::size_t at) { return std::uint8_t(text[at]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character; that is why the overlong test further down needs no case for length 2. Leads
    // above 0xF4 would pass U+10FFFF.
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
    // A sequence cut off by the end of the text costs only its lead byte; the bytes after it are
    // looked at again by the next call.
    if (i + std::size_t(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC. When a byte does not fit, `i` moves by one only, so E2 41 gives U+FFFD and then a
    // proper "A".
    for (int k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + std::size_t(k));
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Well-formed bits can still spell a forbidden value: E0 80 80 is an overlong 0, F4 90 80 80
    // is 0x110000, and ED A0 80 is the surrogate 0xD800. Letting the last through would put half a
    // pair into the UTF-16 text.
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
    // Enough for the whole result: one to three bytes become one unit, four bytes become two.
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
        // A high surrogate counts only with a low one right after it. One that stands alone, of
        // either kind, becomes U+FFFD, so the result is valid UTF-8 whatever the input.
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
    // Declared first so that it is destroyed last, after `program` has returned.
    const StandardStreams streams;
    std::vector<std::string> arguments = commandLineArguments(argc, argv);
    std::vector<char*> pointers;
    // The pointers lead into the strings of `arguments`, which must neither grow nor go away while
    // `program` runs.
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

std::size_t lastSeparator(const std::string& path) {
    // Counts one above the position because an unsigned index can not go below 0: for "/usr/bin"
    // the loop stops at i = 5 and returns 4.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::string::npos;
}

// A short read is no end by itself: with 100 bytes wanted and 60 read, the next call asks for 40
// at offset + 60. A failure gives -1 even when earlier calls have read something.
std::int64_t readFull(FileHandle file, void* data, std::size_t length, std::int64_t offset) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t n =
            readAt(file, bytes + done, length - done, offset + std::int64_t(done));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

bool writeAll(FileHandle file, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < length;) {
        const std::int64_t n = write(file, bytes + done, length - done);
        if (n < 0) {
            return false;
        }
        // A write that makes no progress would repeat for ever, so it is turned into a failure
        // with an error of its own for lastError(). Whatever was written before stays in the file.
        if (n == 0) {
            setLastError(Error::noSpace());
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace velmaro::platform
