/*
 * Turns record bytes and history entries into the text a user reads, without keeping state or
 * touching a file. The entry's describe makes each line from recordName and the record's describe;
 * overwriteQuestion instead compares two byte images itself. Text read from records passes through
 * readableText before it is shown.
 */
#include "ui/changetext.h"

#include "records/fieldrules.h"

#include <QStringList>

#include <algorithm>

namespace velmaro::changetext {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString recordName(RecordKind kind, const std::vector<std::uint8_t>& record) {
    // Bytes of another size, an empty vector among them, give no name, since the fields are read
    // at fixed offsets.
    if (record.size() != recordWidth(kind) || kind == RecordKind::Settings) {
        return {};
    }
    if (kind == RecordKind::Team) {
        return fromStd(readableText(fieldText(*findField(kind, "lteamname"), record)));
    }
    return fromStd(readableText(fieldText(*findField(kind, "firstname"), record) + " " +
                                fieldText(*findField(kind, "lastname"), record)))
        .trimmed();
}

QString describe(RecordKind kind, const HistoryRecord& record) {
    QStringList parts;
    for (const FieldDifference& d : fieldDifferences(kind, record)) {
        // `field` can be null; such a difference is shown without quotes.
        const bool text = d.field && d.field->kind == FieldKind::Text;
        // The three texts go into one arg call, so a "%2" inside a value is not taken for a
        // placeholder.
        parts << (text ? QStringLiteral("%1: \"%2\" → \"%3\"") : QStringLiteral("%1: %2 → %3"))
                     .arg(fromStd(d.caption), fromStd(readableText(d.before)),
                          fromStd(readableText(d.after)));
    }
    if (parts.isEmpty()) {
        return QStringLiteral("no shown field changed");
    }
    return parts.join(QStringLiteral("; "));
}

QString describe(const HistoryEntry& entry) {
    QStringList lines;
    for (const HistoryRecord& r : entry.records) {
        const QString name = recordName(entry.kind, r.after);
        lines << QStringLiteral("Record %1%2: %3")
                     .arg(r.number)
                     .arg(name.isEmpty() ? QString() : QStringLiteral(" ") + name,
                          describe(entry.kind, r));
        // At most 20 records are listed: an entry of 25 ends with "and 5 more records", one of
        // exactly 20 with no extra line.
        if (lines.size() == 20 && entry.recordCount > 20) {
            lines << (entry.recordCount == 21
                          ? QStringLiteral("and 1 more record")
                          : QStringLiteral("and %L1 more records").arg(entry.recordCount - 20));
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString overwriteQuestion(std::int32_t number, const std::string& path,
                          std::span<const FieldSpec> fields, const std::vector<std::uint8_t>& shown,
                          const std::vector<std::uint8_t>& stored) {
    QStringList lines;
    bool shownFieldsDiffer = false;
    for (const FieldSpec& field : fields) {
        // Both vectors must reach to offset + width of every field, as the comparison reads that
        // far.
        if (!std::equal(shown.begin() + field.offset, shown.begin() + field.offset + field.width,
                        stored.begin() + field.offset)) {
            shownFieldsDiffer = true;
            lines << QStringLiteral("%1: \"%2\" is now \"%3\"")
                         .arg(fromStd(std::string(field.caption)),
                              fromStd(readableText(fieldText(field, shown))),
                              fromStd(readableText(fieldText(field, stored))));
        }
    }
    // The records can differ outside `fields`; the question then still has a line to show in place
    // of an empty list.
    if (!shownFieldsDiffer) {
        lines << QStringLiteral("bytes that no box shows");
    }
    return QStringLiteral("Another program has changed record %1 of %2 since it was shown "
                          "here:\n%3\n\nSave anyway and overwrite those changes?")
        .arg(number)
        .arg(fromStd(path), lines.join(QLatin1Char('\n')));
}

} // namespace velmaro::changetext
