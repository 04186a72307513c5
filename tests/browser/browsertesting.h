/*
 * Gives the browser tests files on disk and the rows a query finds in them. A test fills a DataDir
 * with write() and passes its paths to rowsOf(), which opens the file and runs the query; columns
 * are looked up by caption through columnCaptioned(). The directory and its files are removed when
 * the DataDir goes out of scope.
 */
#pragma once

// What the browser tests share: a data directory with a players and a teams file.

#include "browser/rosterdata.h"
#include "support/fixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace velmaro::testing {

struct DataDir {
    QTemporaryDir dir;

    QString players() const { return dir.filePath(QStringLiteral("players.db1")); }
    QString teams() const { return dir.filePath(QStringLiteral("tmdata.db1")); }

    // The record type picks the file: players go to players.db1, teams to tmdata.db1.
    void write(const std::vector<PlayerRecord>& records, int partialTail = 0) const {
        writeFileBytes(players(), dataFile(records, partialTail));
    }
    void write(const std::vector<TeamRecord>& records, int partialTail = 0) const {
        writeFileBytes(teams(), dataFile(records, partialTail));
    }
};

// The record numbers a query gives over the file at `path`.
inline std::vector<std::uint32_t> rowsOf(const QString& path, RecordKind kind,
                                         const browser::Query& query,
                                         std::size_t distinctTexts = browser::kDistinctTexts,
                                         const QString& teamsPath = {}) {
    browser::ReadOnlyFile file;
    if (!file.open(path.toStdString())) {
        return {};
    }
    browser::Progress progress;
    const auto columns = browser::columnsOf(kind);
    // Without a teams path the query runs with a null index.
    auto teams = teamsPath.isEmpty() ? nullptr : browser::TeamIndex::build(teamsPath.toStdString());
    auto result = browser::runQuery(file, kind, wholeRecords(kind, file.size()), columns, query,
                                    teams, progress, distinctTexts);
    // A cancelled run gives an empty result, so both levels are checked before use. An empty list
    // can therefore mean a failure as well as no match.
    if (!result || !*result) {
        return {};
    }
    const auto& numbers = (*result)->numbers;
    return {numbers.begin(), numbers.end()};
}

// The index of the column with a caption.
inline int columnCaptioned(RecordKind kind, const std::string& caption) {
    const auto columns = browser::columnsOf(kind);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].caption == caption) {
            return int(c);
        }
    }
    // qFatal ends the program, so a misspelt caption stops the test run and the return is not
    // reached.
    qFatal("no column %s", caption.c_str());
    return -1;
}

} // namespace velmaro::testing
