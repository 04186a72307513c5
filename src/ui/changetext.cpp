#include "ui/changetext.h"

#include "records/fieldrules.h"

#include <QStringList>

namespace velmaro::changetext {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString recordName(RecordKind kind, const std::vector<std::uint8_t>& record) {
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
        const bool text = d.field && d.field->kind == FieldKind::Text;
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
        if (lines.size() == 20 && entry.records.size() > 20) {
            lines << QStringLiteral("and %1 more records").arg(entry.records.size() - 20);
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velmaro::changetext
