#pragma once

// What the history tests share: a history folder of each test's own, the messages the windows
// gave with the answers to their questions, and a change left unfinished as a crash leaves it.

#include "records/journal.h"
#include "support/recordfileaccess.h"
#include "ui/messages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <utility>

namespace velmaro::testing {

// Points the user's data folder (XDG_DATA_HOME; on Windows LOCALAPPDATA) at a fresh folder for as
// long as it exists, so that every test starts with no history and none is ever written among the
// user's own files.
class OwnHistoryFolder {
public:
#ifdef Q_OS_WIN
    static constexpr const char* kVariable = "LOCALAPPDATA";
#else
    static constexpr const char* kVariable = "XDG_DATA_HOME";
#endif
    OwnHistoryFolder() : previous_(qgetenv(kVariable)) {
        qputenv(kVariable, QFile::encodeName(QDir::toNativeSeparators(dir_.path())));
    }
    ~OwnHistoryFolder() {
        qputenv(kVariable, previous_);
    }
    OwnHistoryFolder(const OwnHistoryFolder&) = delete;
    OwnHistoryFolder& operator=(const OwnHistoryFolder&) = delete;

    QString historyDirectory() const {
        return dir_.filePath(QStringLiteral("velmaro-editor"));
    }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// The messages given while it exists. Each question takes the next of `answers` (No when none is
// left).
class Dialogue {
public:
    Dialogue() {
        previous_ = messages::setHandler([this](messages::Kind kind, const QString& text) {
            said << qMakePair(kind, text);
            if (kind == messages::Kind::Question) {
                questions << text;
                messages::setAnswer(!answers.empty() && answers.front());
                if (!answers.empty()) {
                    answers.pop_front();
                }
            } else {
                others << text;
            }
        });
    }
    ~Dialogue() {
        messages::setAnswer(false);
        messages::setHandler(std::move(previous_));
    }
    Dialogue(const Dialogue&) = delete;
    Dialogue& operator=(const Dialogue&) = delete;

    void clear() {
        said.clear();
        questions.clear();
        others.clear();
    }

    std::deque<bool> answers;
    QList<QPair<messages::Kind, QString>> said;
    QStringList questions;
    QStringList others; // warnings and information

private:
    messages::Handler previous_;
};

// Begins a change of record `number` of the data file at `path` in its history and writes the
// first `written` bytes of `after` into the file, then stops as a crash would: the change is
// never marked finished.
inline bool leaveChangeUnfinished(const std::string& path, RecordKind kind, std::int32_t number,
                                  const std::vector<std::uint8_t>& after, std::size_t written) {
    RecordFile file;
    if (!file.openRecordFile(path).ok()) {
        return false;
    }
    Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(path);
    const Result<std::int64_t> size = file.size();
    if (!journal || !size) {
        return false;
    }
    std::vector<std::uint8_t> before(after.size());
    const std::int64_t offset = recordOffset(kind, number);
    if (!file.readAt(offset, before.data(), before.size())) {
        return false;
    }
    Change change;
    change.kind = kind;
    change.action = "Save";
    change.writes.push_back({number, after, std::nullopt});
    const ChangeObserver::Record record{number, before.data(), after.data()};
    if (!(*journal)->begin(file, change, *size).ok() ||
        !(*journal)->add(std::span(&record, 1)).ok() ||
        !(*journal)->seal(std::max(*size, offset + std::int64_t(after.size()))).ok()) {
        return false;
    }
    const bool ok = RecordFileTestAccess::writeAt(file, offset, after.data(), written).ok();
    (void)file.closeAllFiles();
    return ok;
}

} // namespace velmaro::testing
