#pragma once

// Data files and changes for the save history's tests, in plain C++ so that the helper program of
// the kill test can use them too.

#include "records/journal.h"
#include "records/layout.h"
#include "records/writeroute.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace journaltest {

using ByteList = std::vector<std::uint8_t>;

inline ByteList readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteList(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

inline void writeAll(const std::string& path, const ByteList& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One record whose bytes differ from each other and from zero, the same for the same seed.
inline ByteList pattern(velmaro::RecordKind kind, std::uint32_t seed) {
    ByteList bytes(velmaro::recordWidth(kind));
    std::uint32_t x = seed * 2654435761u + 7;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = std::uint8_t(1 + (x >> 24) % 255);
    }
    return bytes;
}

// A data file: a header of 0xEE, `count` records made by pattern(kind, seed + number), and
// `partial` bytes of one more.
inline ByteList dataFile(velmaro::RecordKind kind, int count, std::uint32_t seed, int partial = 0) {
    ByteList bytes(std::size_t(velmaro::headerBytes(kind)), 0xEE);
    for (int n = 0; n < count; ++n) {
        const ByteList r = pattern(kind, seed + std::uint32_t(n));
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    const ByteList r = pattern(kind, seed + std::uint32_t(count));
    bytes.insert(bytes.end(), r.begin(), r.begin() + partial);
    return bytes;
}

// A change writing pattern(kind, seed + number) to each of `numbers`.
inline velmaro::Change change(velmaro::RecordKind kind, const std::vector<std::int32_t>& numbers,
                              std::uint32_t seed, std::string action = "Save") {
    velmaro::Change c;
    c.kind = kind;
    c.action = std::move(action);
    for (std::int32_t n : numbers) {
        c.writes.push_back({n, pattern(kind, seed + std::uint32_t(n)), std::nullopt});
    }
    return c;
}

} // namespace journaltest
