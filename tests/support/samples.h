#pragma once

// Sample records and the data files made of them, in plain C++: for the doctest programs, which
// have no Qt, and (through support/fixtures.h) for the QtTest ones.

#include "records/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A clean player: every field comes back byte for byte from the screen.
velmaro::PlayerRecord samplePlayer(int n);
// Players 0 to count - 1.
std::vector<velmaro::PlayerRecord> samplePlayers(int count);

// A clean team.
velmaro::TeamRecord sampleTeam(int n);
// Teams 0 to count - 1.
std::vector<velmaro::TeamRecord> sampleTeams(int count);

template <class Record> std::string recordBytes(const Record& record) {
    const auto raw = record.toBytes();
    return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// A data file: a header filled with 0xEE (so that a stray write into it shows), the records, and
// `partialTail` bytes of one more record.
template <class Record>
std::string dataFile(const std::vector<Record>& records, int partialTail = 0) {
    std::string bytes(std::size_t(velmaro::headerBytes(Record::kind)), char(0xEE));
    for (const Record& record : records) {
        bytes += recordBytes(record);
    }
    bytes.append(std::size_t(partialTail), char(0x41));
    return bytes;
}

// The bytes of record `n` within a data file's bytes (fewer at the file's end).
template <class Record> std::string recordAt(const std::string& file, int n) {
    const std::size_t at =
        std::size_t(velmaro::headerBytes(Record::kind) + std::int64_t(Record::width) * n);
    return at < file.size() ? file.substr(at, Record::width) : std::string();
}

} // namespace testsupport
