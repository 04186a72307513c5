#pragma once

// What the data safety tests share beside the editor harness: sample data files, and the two
// checks every save must pass: the file changed nowhere but in the saved record, and that record
// holds what the screen showed.

#include "editor/recordtext.h"
#include "records/fieldrules.h"
#include "records/layout.h"
#include "records/numbers.h"
#include "records/records.h"
#include "support/editorharness.h"
#include "support/fixtures.h"
#include "support/searcherrors.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMetaType>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <span>

Q_DECLARE_METATYPE(velmaro::RecordKind)

namespace velmaro::testing {

// A data file of clean sample records (see fixtures.h) and `partialTail` bytes of one more.
inline QByteArray sampleFile(RecordKind kind, int records, int partialTail = 0) {
    return kind == RecordKind::Player ? dataFile(samplePlayers(records), partialTail)
                                      : dataFile(sampleTeams(records), partialTail);
}

// Empty when `after` equals `before` everywhere but in the bytes of record `number`, which may
// also have made the file longer (up to that record's end, from a file that reached its start);
// otherwise what differs.
inline QString changesOutsideRecord(const QByteArray& before, const QByteArray& after,
                                    RecordKind kind, qint64 number) {
    const qint64 start = recordOffset(kind, number);
    const qint64 end = start + layoutOf(kind).width;
    if (after.size() != before.size() &&
        !(start <= before.size() && after.size() == std::max<qint64>(before.size(), end))) {
        return QStringLiteral("the file went from %1 to %2 bytes after a save of record %3")
            .arg(before.size())
            .arg(after.size())
            .arg(number);
    }
    for (qint64 i = 0; i < after.size(); ++i) {
        if (i >= start && i < end) {
            continue;
        }
        if (i >= before.size() || after[i] != before[i]) {
            return QStringLiteral("byte %1 changed outside record %2 (bytes %3 to %4)")
                .arg(i)
                .arg(number)
                .arg(start)
                .arg(end - 1);
        }
    }
    return {};
}

// Empty when the record's bytes hold what the screen's boxes show, field by field, and its
// bytes that no box shows are those of `stored` (the record as it was before the save);
// otherwise the first field that differs. A text longer than its field is held as its first
// characters up to the width.
inline QString recordDiffersFromScreen(QWidget* screen, std::span<const FieldSpec> fields,
                                       const QByteArray& record, const QByteArray& stored) {
    std::vector<bool> shown(std::size_t(record.size()), false);
    const auto byteAt = [&](qsizetype i) { return std::uint8_t(record[i]); };
    QByteArray storedWhole = stored.left(record.size());
    storedWhole.append(QByteArray(record.size() - storedWhole.size(), '\0'));
    const std::span<const std::uint8_t> storedBytes(
        reinterpret_cast<const std::uint8_t*>(storedWhole.constData()),
        std::size_t(storedWhole.size()));
    for (const FieldSpec& f : fields) {
        const QString name = QString::fromUtf8(f.name.data(), qsizetype(f.name.size()));
        std::fill_n(shown.begin() + f.offset, f.width, true);
        const QByteArray bytes = record.mid(f.offset, f.width);
        // A box that still shows what the stored record shows for it keeps the stored bytes.
        const QString storedText = QString::fromStdString(fieldText(f, storedBytes));
        const bool boxShowsStored =
            f.kind == FieldKind::PositionFlag || f.kind == FieldKind::FlagByte
                ? screen->findChild<QCheckBox*>(name)->checkState() ==
                      (storedText == QLatin1String("1")   ? Qt::Checked
                       : storedText == QLatin1String("0") ? Qt::Unchecked
                                                          : Qt::PartiallyChecked)
                : screen->findChild<QLineEdit*>(name)->text() == storedText;
        if (boxShowsStored && bytes == storedWhole.mid(f.offset, f.width)) {
            continue;
        }
        QString problem;
        if (f.kind == FieldKind::PositionFlag || f.kind == FieldKind::FlagByte) {
            const auto* box = screen->findChild<QCheckBox*>(name);
            const int expected = f.kind == FieldKind::PositionFlag
                                     ? (box->isChecked() ? 2 : 0)
                                     : (box->checkState() == Qt::Checked ? 1 : 0);
            if (byteAt(f.offset) != expected) {
                problem =
                    QStringLiteral("byte %1, box wants %2").arg(byteAt(f.offset)).arg(expected);
            }
        } else {
            const QString text = screen->findChild<QLineEdit*>(name)->text();
            if (f.kind == FieldKind::Text) {
                const std::string stored = textOf(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    std::size_t(bytes.size())));
                const QString held = textFromRecordBytes(stored);
                const bool nulFilled = bytes.mid(qsizetype(stored.size())).count('\0') ==
                                       bytes.size() - qsizetype(stored.size());
                if (held != text.left(f.width) || !nulFilled) {
                    problem = QStringLiteral("holds \"%1\"").arg(held);
                }
            } else if (f.kind == FieldKind::ByteNumber) {
                const auto value = readNumberText(text.toStdString());
                if (!value || *value != byteAt(f.offset)) {
                    problem = QStringLiteral("byte %1").arg(byteAt(f.offset));
                }
            } else {
                FourBytes digits{};
                std::copy_n(bytes.constData(), 4, digits.begin());
                const std::uint64_t composed = composeFourBytes(digits);
                const auto value = readNumberText(text.toStdString());
                // A number left as shown keeps its stored bytes, also those that do not split.
                if (QString::number(composed) != text &&
                    !(value && *value >= 0 && std::uint64_t(*value) == composed)) {
                    problem = QStringLiteral("holds %1").arg(composed);
                }
            }
            if (!problem.isEmpty()) {
                problem = QStringLiteral("box \"%1\", ").arg(text) + problem;
            }
        }
        if (!problem.isEmpty()) {
            return name + QStringLiteral(": ") + problem;
        }
    }
    for (qsizetype i = 0; i < record.size(); ++i) {
        const char was = i < stored.size() ? stored[i] : '\0';
        if (!shown[std::size_t(i)] && record[i] != was) {
            return QStringLiteral("byte %1, which no box shows, went from %2 to %3")
                .arg(i)
                .arg(std::uint8_t(was))
                .arg(std::uint8_t(record[i]));
        }
    }
    return {};
}

} // namespace velmaro::testing
