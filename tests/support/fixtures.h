#pragma once

// Small data files for tests, and helpers to look at what the editor wrote.

#include "records/records.h"
#include "support/samples.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

namespace velmaro::testing {

// The bytes of the file at `path`; empty when it can not be read.
QByteArray fileBytes(const QString& path);
// Writes `bytes` as the whole file at `path`; false when that failed.
bool writeFileBytes(const QString& path, const QByteArray& bytes);

// The data files (players.db1, tmdata.db1) that this process holds open, as canonical paths,
// sorted; read from the system's list of the process's open files.
QStringList openDataFiles();
// The canonical path of `path` (as the list above gives it).
QString canonical(const std::string& path);

template <class Record> QByteArray recordBytes(const Record& record) {
    const auto raw = record.toBytes();
    return QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
}

// A data file: a header filled with 0xEE (so that a stray write into it shows), the records, and
// `partialTail` bytes of one more record.
template <class Record>
QByteArray dataFile(const std::vector<Record>& records, int partialTail = 0) {
    QByteArray bytes(qsizetype(headerBytes(Record::kind)), char(0xEE));
    for (const Record& record : records) {
        bytes += recordBytes(record);
    }
    if (partialTail > 0) {
        bytes += QByteArray(partialTail, char(0x41));
    }
    return bytes;
}

// The bytes of record `n` within a data file's bytes.
template <class Record> QByteArray recordAt(const QByteArray& file, int n) {
    return file.mid(qsizetype(headerBytes(Record::kind) + qint64(Record::width) * n),
                    qsizetype(Record::width));
}

using testsupport::samplePlayer;
using testsupport::samplePlayers;
using testsupport::sampleTeam;
using testsupport::sampleTeams;

} // namespace velmaro::testing
